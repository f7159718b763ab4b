// Types of kestrow-ts: desktop automation for Node.js.

/// <reference types="node" />

/** Options of {@link createSession}; absent options are false / 0. */
export interface SessionOptions {
  /** Creation fails unless the process may inject input (macOS: Accessibility). */
  requireInputPermission?: boolean;
  /** Creation fails unless the process may capture the screen (macOS: Screen Recording). */
  requireCapturePermission?: boolean;
  /** Selects a backend variant on Linux builds: 0 automatic, 1 X11. Only the low 8 bits count. */
  linuxBackend?: number;
}

/** What the backend could do when the session was created. */
export interface Capabilities {
  backendName: string;
  canInjectKeyboard: boolean;
  canInjectMouse: boolean;
  canTypeUnicode: boolean;
  canWarpCursor: boolean;
  canReadCursorPosition: boolean;
  supportsExtraMouseButtons: boolean;
  supportsHighResolutionScroll: boolean;
  canCaptureScreen: boolean;
  canEnumerateMonitors: boolean;
  canRecordEvents: boolean;
  requiresAccessibilityPermission: boolean;
  requiresScreenRecordingPermission: boolean;
}

/** A position in the logical space (points; fractions occur, negative left of or above the main display). */
export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  origin: Point;
  size: Size;
}

export interface Monitor {
  /** The platform's display identifier (32-bit unsigned). */
  id: number;
  name: string;
  isPrimary: boolean;
  /** In points. */
  logicalBounds: Rect;
  /** In pixels, whole numbers. */
  physicalBounds: Rect;
  /** Physical pixels per logical point. */
  scaleFactor: number;
}

/** One pixel; every channel 0 to 255. */
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

/** The key numbers, by name (USB HID usage IDs). */
export declare const Key: Readonly<{
  readonly Unknown: 0;
  readonly A: 4;
  readonly B: 5;
  readonly C: 6;
  readonly D: 7;
  readonly E: 8;
  readonly F: 9;
  readonly G: 10;
  readonly H: 11;
  readonly I: 12;
  readonly J: 13;
  readonly K: 14;
  readonly L: 15;
  readonly M: 16;
  readonly N: 17;
  readonly O: 18;
  readonly P: 19;
  readonly Q: 20;
  readonly R: 21;
  readonly S: 22;
  readonly T: 23;
  readonly U: 24;
  readonly V: 25;
  readonly W: 26;
  readonly X: 27;
  readonly Y: 28;
  readonly Z: 29;
  readonly Digit1: 30;
  readonly Digit2: 31;
  readonly Digit3: 32;
  readonly Digit4: 33;
  readonly Digit5: 34;
  readonly Digit6: 35;
  readonly Digit7: 36;
  readonly Digit8: 37;
  readonly Digit9: 38;
  readonly Digit0: 39;
  readonly Enter: 40;
  readonly Escape: 41;
  readonly Backspace: 42;
  readonly Tab: 43;
  readonly Space: 44;
  readonly Minus: 45;
  readonly Equal: 46;
  readonly LeftBracket: 47;
  readonly RightBracket: 48;
  readonly Backslash: 49;
  readonly NonUsHash: 50;
  readonly Semicolon: 51;
  readonly Quote: 52;
  readonly Grave: 53;
  readonly Comma: 54;
  readonly Period: 55;
  readonly Slash: 56;
  readonly CapsLock: 57;
  readonly F1: 58;
  readonly F2: 59;
  readonly F3: 60;
  readonly F4: 61;
  readonly F5: 62;
  readonly F6: 63;
  readonly F7: 64;
  readonly F8: 65;
  readonly F9: 66;
  readonly F10: 67;
  readonly F11: 68;
  readonly F12: 69;
  readonly PrintScreen: 70;
  readonly ScrollLock: 71;
  readonly Pause: 72;
  readonly Insert: 73;
  readonly Home: 74;
  readonly PageUp: 75;
  readonly Delete: 76;
  readonly End: 77;
  readonly PageDown: 78;
  readonly RightArrow: 79;
  readonly LeftArrow: 80;
  readonly DownArrow: 81;
  readonly UpArrow: 82;
  readonly NumLock: 83;
  readonly KeypadDivide: 84;
  readonly KeypadMultiply: 85;
  readonly KeypadMinus: 86;
  readonly KeypadPlus: 87;
  readonly KeypadEnter: 88;
  readonly Keypad1: 89;
  readonly Keypad2: 90;
  readonly Keypad3: 91;
  readonly Keypad4: 92;
  readonly Keypad5: 93;
  readonly Keypad6: 94;
  readonly Keypad7: 95;
  readonly Keypad8: 96;
  readonly Keypad9: 97;
  readonly Keypad0: 98;
  readonly KeypadDecimal: 99;
  readonly NonUsBackslash: 100;
  readonly Application: 101;
  readonly Power: 102;
  readonly KeypadEqual: 103;
  readonly F13: 104;
  readonly F14: 105;
  readonly F15: 106;
  readonly F16: 107;
  readonly F17: 108;
  readonly F18: 109;
  readonly F19: 110;
  readonly F20: 111;
  readonly F21: 112;
  readonly F22: 113;
  readonly F23: 114;
  readonly F24: 115;
  readonly Help: 117;
  readonly Menu: 118;
  readonly IntlRo: 135;
  readonly IntlYen: 137;
  readonly Lang1: 144;
  readonly Lang2: 145;
  readonly LeftControl: 224;
  readonly LeftShift: 225;
  readonly LeftAlt: 226;
  readonly LeftMeta: 227;
  readonly RightControl: 228;
  readonly RightShift: 229;
  readonly RightAlt: 230;
  readonly RightMeta: 231;
}>;
export type KeyName = keyof typeof Key;
/** A number of {@link Key}; other 16-bit values are accepted and left to the backend. */
export type KeyCode = (typeof Key)[KeyName];

export declare const MouseButton: Readonly<{ Left: 0; Right: 1; Middle: 2; Extra1: 3; Extra2: 4 }>;
export type MouseButtonCode = (typeof MouseButton)[keyof typeof MouseButton];

export declare const ButtonAction: Readonly<{ Press: 0; Release: 1 }>;
export type ButtonActionCode = (typeof ButtonAction)[keyof typeof ButtonAction];

export declare const ScrollUnit: Readonly<{ Line: 0; Pixel: 1 }>;
export type ScrollUnitCode = (typeof ScrollUnit)[keyof typeof ScrollUnit];

export interface ScrollDelta {
  horizontal: number;
  vertical: number;
  unit: ScrollUnitCode;
}

/** Recorded events, told apart by `type`. */
export interface KeyEvent {
  type: "key";
  key: number;
  down: boolean;
}
export interface MouseMoveEvent {
  type: "mouseMove";
  position: Point;
}
export interface MouseButtonEvent {
  type: "mouseButton";
  button: MouseButtonCode;
  down: boolean;
  position: Point;
}
export interface ScrollEvent {
  type: "scroll";
  delta: ScrollDelta;
  position: Point;
}
export type RecordedEvent = KeyEvent | MouseMoveEvent | MouseButtonEvent | ScrollEvent;
export type RecordedEventType = RecordedEvent["type"];

/** The `code` of an error thrown for a failure of the core or the platform. */
export type ErrorCode =
  | "Unsupported"
  | "PermissionDenied"
  | "BackendUnavailable"
  | "InvalidArgument"
  | "MonitorNotFound"
  | "WindowNotFound"
  | "UnmappableInput"
  | "CaptureFailed"
  | "EncodeFailed"
  | "IoError"
  | "PlatformError";

/**
 * What the module throws for a failure of the core or the platform: a plain
 * Error with a `code`. Misuse of the JavaScript surface (a disposed session,
 * a wrong argument type) throws an Error or TypeError without `code`.
 */
export interface KestrowError extends Error {
  code: ErrorCode;
}

/** A captured picture. It owns its pixels and outlives its session. */
export interface NativeImage {
  width(): number;
  height(): number;
  /**
   * Writes a PNG file; throws code "EncodeFailed" or "IoError", and
   * "InvalidArgument" for a path that contains a zero byte.
   */
  savePng(path: string): void;
  /** A new copy of the pixels: 4 bytes per pixel, R G B A, row by row from the top. */
  toBuffer(): Buffer;
}

/**
 * One session with the platform. Numbers are coerced as JavaScript does
 * (keys to 16 bits, buttons and units to 8 bits, capture coordinates to
 * 32-bit integers); the declared types are what callers should pass.
 */
export interface NativeSession {
  capabilities(): Capabilities;

  keyDown(key: KeyCode | number): void;
  keyUp(key: KeyCode | number): void;
  /** One Unicode scalar value. */
  typeChar(codePoint: number): void;
  typeText(text: string): void;

  /** Places the pointer, in points. */
  warpCursor(x: number, y: number): void;
  cursorPosition(): Point;
  /** `down` true presses, false releases. */
  button(button: MouseButtonCode | number, down: boolean, clickCount?: number): void;
  scroll(horizontal: number, vertical: number, unit?: ScrollUnitCode | number): void;

  /** Primary monitors first. */
  enumerateMonitors(): Monitor[];
  /** A rectangle of physical pixels. */
  captureRegion(x: number, y: number, width: number, height: number): NativeImage;
  pixel(x: number, y: number): Rgba;

  isEventTapSupported(): boolean;
  isEventTapRunning(): boolean;
  /**
   * Starts recording global input. Returns once recording runs; throws the
   * coded error (for example "PermissionDenied") when it cannot begin.
   * While recording, the Node.js event loop is kept alive.
   */
  startEventTap(onEvent: (event: RecordedEvent) => void): void;
  /** Stops recording; events already recorded are still delivered. */
  stopEventTap(): void;
  /** Stops recording and releases the session; later calls throw "Session has been disposed". */
  dispose(): void;
}

/** Creates a session; throws a {@link KestrowError} when the platform refuses. */
export declare function createSession(options?: SessionOptions): NativeSession;

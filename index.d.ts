// Types of kestrow-ts: desktop automation for Node.js.

/// <reference types="node" />

/**
 * Options of {@link createSession} and of {@link openSession}; absent options
 * are false / 0. openSession refuses options of the wrong type (TypeError)
 * and a `linuxBackend` outside 0 to 255 (RangeError).
 */
export interface SessionOptions {
  /** Creation fails unless the process may inject input (macOS: Accessibility). */
  requireInputPermission?: boolean;
  /** Creation fails unless the process may capture the screen (macOS: Screen Recording). */
  requireCapturePermission?: boolean;
  /** Selects a backend variant on Linux builds: 0 automatic, 1 X11, 2 Wayland (wlroots), 3 GNOME remote desktop, 4 the desktop portal (consent dialog), 5 GNOME remote desktop with Unicode entry for characters outside the layout. Only the low 8 bits count. */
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
/**
 * A number of {@link Key}. The promise-based calls take these only (other
 * values from 0 to 65535 are accepted at run time and left to the backend:
 * cast them); NativeSession takes any number.
 */
export type KeyCode = (typeof Key)[KeyName];

export declare const MouseButton: Readonly<{ Left: 0; Right: 1; Middle: 2; Extra1: 3; Extra2: 4 }>;
export type MouseButtonCode = (typeof MouseButton)[keyof typeof MouseButton];

/**
 * What a button does. NativeSession.button(button, down) reads these as their
 * names say; the promise-based calls take them or "press" / "release".
 */
export declare const ButtonAction: Readonly<{ Press: true; Release: false }>;
export type ButtonActionCode = (typeof ButtonAction)[keyof typeof ButtonAction];
export type ButtonActionName = "press" | "release";

/** The modifier bits of {@link Keyboard.tap}, combined with `|`. */
export declare const Modifier: Readonly<{ Shift: 1; Control: 2; Alt: 4; Meta: 8; CapsLock: 16 }>;
export type ModifierCode = (typeof Modifier)[keyof typeof Modifier];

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

/** The `code` of a failure of the core or the platform, in the core's order. */
export type CoreErrorCode =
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
  | "PlatformError"
  | "Timeout";

/**
 * The `code` of an error: a failure of the core or the platform
 * ({@link CoreErrorCode}), or a refusal of the promise-based surface:
 * "ABORT_ERR" (an aborted call), "SessionClosed" (a call to a closed
 * session, or one that close() cancelled), "AlreadyRecording" (a second
 * record()), "ERR_INVALID_ARG_TYPE" (a TypeError: an argument of the wrong
 * type) and "ERR_OUT_OF_RANGE" (a RangeError: a number outside what the call
 * takes).
 */
export type ErrorCode =
  | CoreErrorCode
  | "ABORT_ERR"
  | "SessionClosed"
  | "AlreadyRecording"
  | "ERR_INVALID_ARG_TYPE"
  | "ERR_OUT_OF_RANGE";

/**
 * What the module throws for a failure of the core or the platform: a plain
 * Error with a `code`. Misuse of the synchronous surface (a disposed session,
 * a wrong argument type) throws an Error or TypeError without `code`; the
 * promise-based surface gives every refusal a `code` ({@link ErrorCode}).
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

// ---------------------------------------------------------------------------
// The promise-based surface: openSession(). Each call queues one job on the
// session's own worker thread and returns its promise; calls run in the order
// they were made, and the JavaScript thread never waits for the platform.
// Every rejection carries a `code` (ErrorCode): failures reject with a
// KestrowError (the same names as the synchronous module's), an aborted call
// with an AbortError, a wrong argument type with a TypeError and a number
// out of range with a RangeError.

/**
 * Lets a call be stopped: one that has not started never runs, one that runs
 * stops at its next step, releasing what it held; both reject with an
 * AbortError. A call that had taken effect whole resolves.
 */
export interface AbortOptions {
  signal?: AbortSignal;
}

/** What an aborted call rejects with. */
export interface AbortError extends Error {
  name: "AbortError";
  code: "ABORT_ERR";
  /** The signal's reason. */
  cause?: unknown;
}

/** The module's capabilities plus what the window calls can do. */
export interface FullCapabilities extends Capabilities {
  canEnumerateWindows: boolean;
  canCaptureWindows: boolean;
}

/** The core's pauses of human-like typing, per character, in milliseconds. */
export interface HumanTypingOptions {
  meanDelayMs?: number;
  delayStdDevMs?: number;
  minDelayMs?: number;
  maxDelayMs?: number;
  /** The same seed gives the same pauses; 0 or absent: a fresh one. */
  seed?: number | bigint;
}

export interface TypeOptions extends AbortOptions {
  /** true for the core's default pauses. */
  humanLike?: boolean | HumanTypingOptions;
}

export interface TapOptions extends AbortOptions {
  /** Bits of {@link Modifier}, or a list of them. */
  modifiers?: number | ModifierCode[];
}

/**
 * A key by its name in {@link Key} (any case; 'Ctrl', 'Shift', 'Alt', 'Meta',
 * 'Cmd', 'Win', 'Super', 'Option' mean the left-hand modifier), or a chord of
 * names joined by '+' ('Control+Shift+T'). An unknown name is refused with a
 * TypeError that lists the close names.
 */
export type KeyNameOrChord = KeyName | (string & {});

export interface Keyboard {
  press(key: KeyCode | KeyNameOrChord, options?: AbortOptions): Promise<void>;
  release(key: KeyCode | KeyNameOrChord, options?: AbortOptions): Promise<void>;
  /** Modifiers down, the key down and up, modifiers up in reverse; a chord string presses its keys in order. */
  tap(key: KeyCode | KeyNameOrChord, options?: TapOptions): Promise<void>;
  /** Each key down in the order given, then up in reverse (released even if a later press fails). */
  hotkey(...keys: Array<KeyCode | KeyNameOrChord | AbortOptions>): Promise<void>;
  type(text: string, options?: TypeOptions): Promise<void>;
  /** A code point, or a string of exactly one character; a lone surrogate is refused ("InvalidArgument"), in text too. */
  typeChar(character: number | string, options?: AbortOptions): Promise<void>;
}

/**
 * Smooth motion: the whole duration (0 to 2^31 - 1 ms), and the number of
 * equal steps (0: one per 4 points, at most 200).
 */
export interface MotionOptions extends AbortOptions {
  durationMs?: number;
  steps?: number;
}

/** How far along the path the pointer is at each moment (0..1 in, 0..1 out). */
export type Easing =
  | "linear" | "easeInQuad" | "easeOutQuad" | "easeInOutQuad" | "easeInCubic" | "easeOutCubic"
  | "easeInOutCubic" | "easeInOutSine" | ((t: number) => number);

export interface EasedMotionOptions extends MotionOptions {
  easing?: Easing;
  /** A cubic curve instead of a straight line; the same seed gives the same curve (0: a fresh one). */
  curve?: boolean | { seed?: number; strength?: number };
}

export interface ClickAtOptions extends AbortOptions {
  /** Where to click (points); the pointer moves there first. */
  at?: Point;
  button?: MouseButtonCode;
  count?: number;
}

export interface Pointer {
  /** In points. */
  move(to: Point, options?: AbortOptions): Promise<void>;
  moveBy(dx: number, dy: number, options?: AbortOptions): Promise<void>;
  position(options?: AbortOptions): Promise<Point>;
  press(button?: MouseButtonCode, options?: AbortOptions): Promise<void>;
  release(button?: MouseButtonCode, options?: AbortOptions): Promise<void>;
  button(
    button: MouseButtonCode,
    action: ButtonActionCode | ButtonActionName,
    options?: AbortOptions & { clickCount?: number },
  ): Promise<void>;
  /** count 2 is a double click; other counts that many single clicks. */
  click(button?: MouseButtonCode, options?: AbortOptions & { count?: number }): Promise<void>;
  click(options: ClickAtOptions): Promise<void>;
  doubleClick(button?: MouseButtonCode, options?: AbortOptions): Promise<void>;
  drag(to: Point, options?: AbortOptions & { button?: MouseButtonCode }): Promise<void>;
  moveSmooth(to: Point, options?: EasedMotionOptions): Promise<void>;
  dragSmooth(to: Point, options?: MotionOptions & { button?: MouseButtonCode }): Promise<void>;
  scroll(delta: Partial<ScrollDelta>, options?: AbortOptions): Promise<void>;
  /** `amount` lines (or pixels with `unit`), 1 by default. */
  scrollUp(amount?: number, options?: AbortOptions & { unit?: ScrollUnitCode }): Promise<void>;
  scrollDown(amount?: number, options?: AbortOptions & { unit?: ScrollUnitCode }): Promise<void>;
  scrollLeft(amount?: number, options?: AbortOptions & { unit?: ScrollUnitCode }): Promise<void>;
  scrollRight(amount?: number, options?: AbortOptions & { unit?: ScrollUnitCode }): Promise<void>;
}

/** What to look for: an Image, a Buffer of PNG bytes, or the path of a PNG file. */
export type Needle = Image | Buffer | string;

export interface FindOptions extends AbortOptions {
  /**
   * 1: exact pixels. Below 1 (0.99 by default): normalised cross-correlation
   * of grey values, which survives a change of brightness or contrast and
   * does not tell apart colours of the same brightness.
   */
  confidence?: number;
  /** Where to look, in physical pixels (the screen's, or the image's). */
  region?: Region;
  /** Needle pixels with alpha below 128 are not compared; false compares every pixel. */
  mask?: boolean;
  /** findAll: at most this many, the best ones (1000 by default). */
  maxMatches?: number;
}

/** A match in physical pixels (of the screen, or of the image searched). */
export interface Match extends Region {
  /** 1 for exact pixels; otherwise the correlation, up to 1. */
  confidence: number;
}

export interface WaitOptions extends AbortOptions {
  /** Milliseconds before the coded Timeout error (10000 by default). */
  timeout?: number;
  /** Milliseconds between checks (100 by default). */
  interval?: number;
}

export interface RgbColour {
  r: number;
  g: number;
  b: number;
}

/** The clipboard's text; `selection: 'primary'` is X11's selection of the last selected text. */
export interface Clipboard {
  /** null when the clipboard holds no text. */
  readText(options?: { selection?: "clipboard" | "primary" }): Promise<string | null>;
  /**
   * The text stays on the clipboard until something else is copied; on X11
   * this process serves it, so after the process ends it is gone unless a
   * clipboard manager kept a copy.
   */
  writeText(text: string, options?: { selection?: "clipboard" | "primary" }): Promise<void>;
}

/** A rectangle of physical pixels. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * A captured picture. `data` is the image's own memory (no copy): R G B A,
 * row by row from the top, `width * 4` bytes per row, as image libraries take
 * raw input (for example `sharp(image.data, { raw: image.raw })`).
 */
export declare class Image {
  private constructor();
  readonly width: number;
  readonly height: number;
  readonly channels: 4;
  readonly data: Buffer;
  readonly raw: { width: number; height: number; channels: 4 };
  pixel(x: number, y: number): Rgba;
  /** Encodes off the JavaScript thread; `fast` takes the fast encoder. */
  toPng(options?: { fast?: boolean }): Promise<Buffer>;
  /** Encodes and writes off the JavaScript thread. */
  savePng(path: string, options?: { fast?: boolean }): Promise<void>;
  /** The best match in this image at or above the confidence, or null; searched off the JavaScript thread. */
  find(needle: Needle, options?: FindOptions): Promise<Match | null>;
  /** Every match, best first; of overlapping ones only the best. */
  findAll(needle: Needle, options?: FindOptions): Promise<Match[]>;
  /** A new image of the rectangle, which must lie inside this one. */
  crop(region: Region): Image;
}

export interface Screen {
  /** Primary monitors first. */
  monitors(): Promise<Monitor[]>;
  primaryMonitor(): Promise<Monitor>;
  /** In physical pixels. */
  virtualBounds(): Promise<Rect>;
  /** Off the screen, a region's part is opaque black. */
  capture(region: Region, options?: AbortOptions): Promise<Image>;
  captureMonitor(id: number, options?: AbortOptions): Promise<Image>;
  /** Rejects "InvalidArgument" for a point off every monitor. */
  pixel(x: number, y: number): Promise<Rgba>;
  /** The capture region (pixels) that covers a rectangle of points, such as a window's frame. */
  regionOf(rect: Rect): Promise<Region>;
  /** Frames of a monitor; its removal ends the stream with "MonitorNotFound". */
  stream(id: number, options?: StreamOptions): Promise<FrameStream>;
  /** The best match on the screen (or in `region`), or null. */
  find(needle: Needle, options?: FindOptions): Promise<Match | null>;
  findAll(needle: Needle, options?: FindOptions): Promise<Match[]>;
  /** Resolves with the match once the needle is on screen. */
  waitFor(needle: Needle, options?: FindOptions & WaitOptions): Promise<Match>;
  /** Resolves once the needle is no longer on screen. */
  waitUntilGone(needle: Needle, options?: FindOptions & WaitOptions): Promise<void>;
  /** Whether r, g and b each differ by at most `tolerance`. */
  pixelMatches(at: Point, colour: RgbColour, tolerance?: number): Promise<boolean>;
  /** Resolves with the pixel once it matches. */
  waitForPixel(at: Point, colour: RgbColour, options?: WaitOptions & { tolerance?: number }): Promise<Rgba>;
}

export interface WindowInfo {
  id: number;
  title: string;
  application: string;
  /** 0 without an owning process. */
  processId: number;
  /** In points. */
  frame: Rect;
  /** Whether it is shown (not minimized) and its frame meets a monitor. */
  onScreen: boolean;
  /** Minimized (iconified): listed, not on screen; activate() restores it. */
  minimized: boolean;
}

/**
 * One frame of a stream: `data` is the backend's own pixels, B G R A (an
 * {@link Image} is R G B A), `bytesPerRow` apart.
 */
export interface Frame {
  /** 0 for a monitor stream. */
  windowId: number;
  width: number;
  height: number;
  bytesPerRow: number;
  format: "bgra";
  data: Buffer;
  scaleFactor: number;
  contentScale: number;
  contentRect: Rect;
  /** Milliseconds of the steady clock: `process.hrtime` (not `performance.now()`) in ms. */
  captureTime: number;
  /** Frames replaced by newer ones since the one before this. */
  dropped: number;
}

export interface StreamOptions {
  /** Frames per second, 1 to 1,000. */
  frameRate?: number;
  showCursor?: boolean;
  /** Monitor streams: leave this application's windows out. */
  excludeOwnApplication?: boolean;
  /**
   * Each frame, one per turn of the event loop at most; a promise returned
   * holds later frames back (only the newest waits). What it throws (or its
   * promise rejects with) is an uncaught exception; the stream goes on.
   */
  onFrame?: (frame: Frame) => void | Promise<void>;
  /** Exactly once: the error when the window or monitor goes, null when stopped. What it throws is an uncaught exception. */
  onEnd?: (error: KestrowError | null) => void | Promise<void>;
}

/**
 * A running stream. Without onFrame, read it with `for await`; the loop ends
 * when the stream is stopped and throws the error when the window goes. A
 * running stream keeps the process alive.
 */
export declare class FrameStream implements AsyncIterable<Frame> {
  private constructor();
  /** Frames replaced by newer ones before JavaScript took them. */
  readonly dropped: number;
  readonly running: boolean;
  /** Settles once, with the end notice. */
  readonly ended: Promise<KestrowError | null>;
  /** From anywhere, also from inside onFrame; no frame is delivered after it. */
  stop(): Promise<void>;
  [Symbol.asyncIterator](): AsyncIterator<Frame>;
}

export interface Windows {
  list(): Promise<WindowInfo[]>;
  find(predicate: (window: WindowInfo) => boolean): Promise<WindowInfo | null>;
  frame(id: number): Promise<Rect>;
  /** The topmost normal window, or null. */
  topmost(): Promise<number | null>;
  activate(id: number): Promise<void>;
  stream(id: number, options?: StreamOptions): Promise<FrameStream>;
  /** The same as {@link Screen.stream}. */
  streamMonitor(id: number, options?: StreamOptions): Promise<FrameStream>;
  /** Resolves with the first window for which the predicate holds. */
  waitFor(predicate: (window: WindowInfo) => boolean, options?: WaitOptions): Promise<WindowInfo>;
  /** The window with the keyboard focus, or null. */
  active(): Promise<number | null>;
  /** The window's own top left (points), without the window manager's frame. */
  move(id: number, to: Point): Promise<void>;
  resize(id: number, size: { width: number; height: number }): Promise<void>;
  minimize(id: number): Promise<void>;
  maximize(id: number): Promise<void>;
  /** Undoes minimize and maximize. */
  restore(id: number): Promise<void>;
  /** Asks the application to close the window, as its close button does; resolves once asked. */
  close(id: number): Promise<void>;
  /** What is on screen where the window is (covering windows included), in physical pixels. */
  capture(id: number): Promise<Image>;
}

/** A recorded event with the time it was recorded. */
export type TimedEvent = RecordedEvent & {
  /** Milliseconds of the steady clock: `process.hrtime` (not `performance.now()`) in ms. */
  timestamp: number;
};

/**
 * A running recording. Without onEvent, read it with `for await`. A running
 * recording keeps the process alive; the handle of a finished one never
 * touches a newer recording.
 */
export declare class Recording implements AsyncIterable<TimedEvent> {
  private constructor();
  readonly running: boolean;
  /** Resolves once recording ended and every event was delivered. */
  readonly finished: Promise<void>;
  stop(): Promise<void>;
  [Symbol.asyncIterator](): AsyncIterator<TimedEvent>;
}

export interface ReplayOptions extends AbortOptions {
  /** 2 plays twice as fast. */
  speed?: number;
}

export declare class Session {
  private constructor();
  readonly keyboard: Keyboard;
  readonly pointer: Pointer;
  readonly screen: Screen;
  readonly windows: Windows;
  readonly clipboard: Clipboard;
  capabilities(): Promise<FullCapabilities>;
  /**
   * Starts recording global input, synchronously (no promise): recording
   * runs when it returns. Throws the coded error when it cannot begin,
   * "AlreadyRecording" while one runs, "SessionClosed" after close().
   */
  record(options?: { onEvent?: (event: TimedEvent) => void }): Recording;
  /**
   * Every event is checked before the first plays; keys and buttons still
   * held at the end, an abort or a failure are released.
   */
  replay(events: readonly TimedEvent[], options?: ReplayOptions): Promise<void>;
  /**
   * Cancels the calls that have not started and stops the running one at its
   * next step (they reject with "SessionClosed"), ends recording and streams,
   * then the session; later calls reject with "SessionClosed". Closing again
   * gives the same promise.
   */
  close(): Promise<void>;
}

/** Opens a session on a worker thread of its own. */
export declare function openSession(options?: SessionOptions): Promise<Session>;

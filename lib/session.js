'use strict';
// The promise-based surface over the native module's promise surface. Every call queues one
// job on the session's own worker thread and returns its promise: calls run
// in the order they were made, and the JavaScript thread never waits for the
// platform. This file checks arguments and shapes results; the native module
// does the work.

const MouseButton = Object.freeze({ Left: 0, Right: 1, Middle: 2, Extra1: 3, Extra2: 4 });

// true/false, so that the module's own button(button, down) reads them the
// way their names say; the promise-based calls take these or 'press'/'release'.
const ButtonAction = Object.freeze({ Press: true, Release: false });

const ScrollUnit = Object.freeze({ Line: 0, Pixel: 1 });

// Bits of the modifier set of keyboard.tap.
const Modifier = Object.freeze({ Shift: 0x01, Control: 0x02, Alt: 0x04, Meta: 0x08, CapsLock: 0x10 });

let lastTicket = 0;
function nextTicket() {
  lastTicket = lastTicket >= 0xfffffffe ? 1 : lastTicket + 1;
  return lastTicket;
}

function abortErrorFor(signal) {
  const error = new Error('The operation was aborted');
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  error.cause = signal.reason;
  return error;
}

function checkSignal(signal) {
  if (signal === undefined || signal === null) return undefined;
  if (typeof signal !== 'object' || typeof signal.aborted !== 'boolean' || typeof signal.addEventListener !== 'function') {
    throw new TypeError('signal must be an AbortSignal');
  }
  return signal;
}

function integer(value, name) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw new TypeError(`${name} must be an integer`);
  return value;
}

function number(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number`);
  return value;
}

function point(value, name) {
  if (value === null || typeof value !== 'object') throw new TypeError(`${name} must be a point {x, y}`);
  return { x: number(value.x, `${name}.x`), y: number(value.y, `${name}.y`) };
}

function options(value, name) {
  if (value === undefined) return {};
  if (value === null || typeof value !== 'object') throw new TypeError(`${name} must be an object`);
  return value;
}

function buttonOf(value) {
  if (value === undefined) return MouseButton.Left;
  return integer(value, 'button');
}

function pressOf(action) {
  if (action === ButtonAction.Press || action === 'press') return true;
  if (action === ButtonAction.Release || action === 'release') return false;
  throw new TypeError("action must be ButtonAction.Press, ButtonAction.Release, 'press' or 'release'");
}

function modifiersOf(value) {
  if (value === undefined) return 0;
  if (Array.isArray(value)) return value.reduce((set, each) => set | integer(each, 'modifier'), 0);
  return integer(value, 'modifiers');
}

// The optional numbers of a smooth motion, as the core takes them.
function motionOf(opts) {
  const durationMs = opts.durationMs === undefined ? undefined : number(opts.durationMs, 'durationMs');
  const steps = opts.steps === undefined ? undefined : integer(opts.steps, 'steps');
  return [durationMs, steps];
}

class Image {
  constructor(native, codec) {
    this.width = native.width;
    this.height = native.height;
    this.channels = native.channels;
    // The image's own pixels, R G B A row by row from the top: no copy.
    this.data = native.data;
    Object.defineProperty(this, '_handle', { value: native.handle });
    Object.defineProperty(this, '_codec', { value: codec });
  }

  // Raw pixel description in the form image libraries take ({ raw: ... }).
  get raw() {
    return { width: this.width, height: this.height, channels: this.channels };
  }

  pixel(x, y) {
    integer(x, 'x');
    integer(y, 'y');
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) throw new RangeError('pixel coordinate out of range');
    const at = (y * this.width + x) * 4;
    return { r: this.data[at], g: this.data[at + 1], b: this.data[at + 2], a: this.data[at + 3] };
  }

  // Encodes off the JavaScript thread; { fast: true } takes the fast encoder
  // (the same pixels, larger and different bytes, several times quicker).
  async toPng({ fast = false } = {}) {
    return this._codec.encodePng(this._handle, fast === true);
  }

  // Encodes and writes off the JavaScript thread.
  async savePng(path, { fast = false } = {}) {
    if (typeof path !== 'string') throw new TypeError('savePng(path: string) expected');
    return this._codec.savePng(this._handle, path, fast === true);
  }
}

// Runs one native job; with a signal, an abort cancels it.
function run(native, method, args, signal) {
  signal = checkSignal(signal);
  if (signal && signal.aborted) return Promise.reject(abortErrorFor(signal));
  const ticket = signal ? nextTicket() : 0;
  const promise = native[method](ticket, ...args);
  if (!signal) return promise;
  const onAbort = () => native.abort(ticket);
  signal.addEventListener('abort', onAbort, { once: true });
  return promise.then(
    (value) => {
      signal.removeEventListener('abort', onAbort);
      return value;
    },
    (error) => {
      signal.removeEventListener('abort', onAbort);
      if (error && error.name === 'AbortError') error.cause = signal.reason;
      throw error;
    },
  );
}

class Keyboard {
  constructor(native) {
    Object.defineProperty(this, '_native', { value: native });
  }

  async press(key, { signal } = {}) {
    return run(this._native, 'keyPress', [integer(key, 'key')], signal);
  }

  async release(key, { signal } = {}) {
    return run(this._native, 'keyRelease', [integer(key, 'key')], signal);
  }

  // Modifiers down, the key down and up, modifiers up in reverse.
  async tap(key, opts) {
    const { modifiers, signal } = options(opts, 'options');
    return run(this._native, 'keyTap', [integer(key, 'key'), modifiersOf(modifiers)], signal);
  }

  // humanLike: true for the core's pauses, or an object of them
  // ({ meanDelayMs, delayStdDevMs, minDelayMs, maxDelayMs, seed }).
  async type(text, opts) {
    if (typeof text !== 'string') throw new TypeError('text must be a string');
    const { humanLike, signal } = options(opts, 'options');
    const human = humanLike === true ? {} : humanLike || undefined;
    if (human !== undefined && typeof human !== 'object') {
      throw new TypeError('humanLike must be true or an object');
    }
    return run(this._native, 'typeText', [text, human], signal);
  }

  // One character: a code point, or a string of exactly one.
  async typeChar(character, { signal } = {}) {
    let codePoint = character;
    if (typeof character === 'string') {
      codePoint = character.codePointAt(0);
      if (codePoint === undefined || String.fromCodePoint(codePoint) !== character) {
        throw new TypeError('typeChar takes one character');
      }
    }
    return run(this._native, 'typeChar', [integer(codePoint, 'codePoint')], signal);
  }
}

class Pointer {
  constructor(native) {
    Object.defineProperty(this, '_native', { value: native });
  }

  async move(to, { signal } = {}) {
    const p = point(to, 'to');
    return run(this._native, 'pointerMove', [p.x, p.y], signal);
  }

  async moveBy(dx, dy, { signal } = {}) {
    return run(this._native, 'pointerMoveBy', [number(dx, 'dx'), number(dy, 'dy')], signal);
  }

  async position({ signal } = {}) {
    return run(this._native, 'pointerPosition', [], signal);
  }

  async press(button, { signal } = {}) {
    return run(this._native, 'pointerButton', [buttonOf(button), true, 1], signal);
  }

  async release(button, { signal } = {}) {
    return run(this._native, 'pointerButton', [buttonOf(button), false, 1], signal);
  }

  // action: ButtonAction.Press / ButtonAction.Release, or 'press' / 'release'.
  async button(button, action, opts) {
    const { clickCount = 1, signal } = options(opts, 'options');
    return run(this._native, 'pointerButton', [buttonOf(button), pressOf(action), integer(clickCount, 'clickCount')], signal);
  }

  // count 2 is a double click (the second click says so); others that many clicks.
  async click(button, opts) {
    const { count = 1, signal } = options(opts, 'options');
    return run(this._native, 'pointerClick', [buttonOf(button), integer(count, 'count')], signal);
  }

  async doubleClick(button, { signal } = {}) {
    return run(this._native, 'pointerClick', [buttonOf(button), 2], signal);
  }

  async drag(to, opts) {
    const p = point(to, 'to');
    const { button, signal } = options(opts, 'options');
    return run(this._native, 'pointerDrag', [p.x, p.y, buttonOf(button)], signal);
  }

  async moveSmooth(to, opts) {
    const p = point(to, 'to');
    const o = options(opts, 'options');
    return run(this._native, 'pointerMoveSmooth', [p.x, p.y, ...motionOf(o)], o.signal);
  }

  async dragSmooth(to, opts) {
    const p = point(to, 'to');
    const o = options(opts, 'options');
    return run(this._native, 'pointerDragSmooth', [p.x, p.y, buttonOf(o.button), ...motionOf(o)], o.signal);
  }

  async scroll(delta, { signal } = {}) {
    const { horizontal = 0, vertical = 0, unit = ScrollUnit.Line } = options(delta, 'delta');
    return run(this._native, 'pointerScroll', [number(horizontal, 'horizontal'), number(vertical, 'vertical'),
      integer(unit, 'unit')], signal);
  }
}

class Screen {
  constructor(native, codec) {
    Object.defineProperty(this, '_native', { value: native });
    Object.defineProperty(this, '_codec', { value: codec });
  }

  async monitors() {
    return run(this._native, 'monitors', []);
  }

  async primaryMonitor() {
    return run(this._native, 'primaryMonitor', []);
  }

  // In physical pixels.
  async virtualBounds() {
    return run(this._native, 'virtualBounds', []);
  }

  // A rectangle of physical pixels: { x, y, width, height }.
  async capture(region, { signal } = {}) {
    const { x, y, width, height } = options(region, 'region');
    const native = await run(this._native, 'capture', [integer(x, 'x'), integer(y, 'y'), integer(width, 'width'),
      integer(height, 'height')], signal);
    return new Image(native, this._codec);
  }

  async captureMonitor(id, { signal } = {}) {
    const native = await run(this._native, 'captureMonitor', [integer(id, 'id')], signal);
    return new Image(native, this._codec);
  }

  async pixel(x, y) {
    return run(this._native, 'pixel', [integer(x, 'x'), integer(y, 'y')]);
  }
}

// One stream's frames for JavaScript: to a handler, or through the async
// iterator. Only the newest frame waits while JavaScript is busy; the ones
// it replaces are counted in `dropped` (and in the next frame's `dropped`).
class FrameStream {
  constructor(onFrame) {
    this._handler = onFrame;
    this._native = null;
    this._waiting = null; // the newest frame not yet handed out
    this._busy = false; // a handler's promise is pending
    this._droppedHere = 0;
    this._pendingDrops = 0;
    this._readers = [];
    this._end = undefined; // { error } once ended
    this.ended = new Promise((resolve) => {
      this._resolveEnded = resolve;
    });
  }

  // Frames replaced before JavaScript took them, natively or here.
  get dropped() {
    return (this._native ? this._native.dropped() : 0) + this._droppedHere;
  }

  get running() {
    return this._end === undefined;
  }

  stop() {
    if (!this._native) return Promise.resolve();
    return this._native.stop();
  }

  _frame(frame) {
    if (this._end !== undefined) return;
    if (this._readers.length > 0) {
      this._readers.shift().resolve({ value: this._withDrops(frame), done: false });
      return;
    }
    if (this._handler && !this._busy) {
      this._handle(frame);
      return;
    }
    if (this._waiting) {
      this._droppedHere += 1;
      this._pendingDrops += 1 + this._waiting.dropped;
    }
    this._waiting = frame;
  }

  _withDrops(frame) {
    frame.dropped += this._pendingDrops;
    this._pendingDrops = 0;
    return frame;
  }

  _handle(frame) {
    let result;
    try {
      result = this._handler(this._withDrops(frame));
    } catch (error) {
      process.nextTick(() => {
        throw error;
      });
      return;
    }
    if (result && typeof result.then === 'function') {
      this._busy = true;
      result.then(
        () => this._handlerDone(),
        (error) => {
          this._handlerDone();
          process.nextTick(() => {
            throw error;
          });
        },
      );
    }
  }

  _handlerDone() {
    this._busy = false;
    const next = this._waiting;
    this._waiting = null;
    if (next && this._end === undefined) this._handle(next);
  }

  _ended(error) {
    if (this._end !== undefined) return;
    this._end = { error: error || null };
    this._resolveEnded(error || null);
    for (const reader of this._readers.splice(0)) {
      if (error && !this._end.thrown) {
        this._end.thrown = true;
        reader.reject(error);
      } else {
        reader.resolve({ value: undefined, done: true });
      }
    }
  }

  [Symbol.asyncIterator]() {
    return {
      next: () => {
        if (this._waiting) {
          const frame = this._waiting;
          this._waiting = null;
          return Promise.resolve({ value: this._withDrops(frame), done: false });
        }
        if (this._end !== undefined) {
          if (this._end.error && !this._end.thrown) {
            this._end.thrown = true;
            return Promise.reject(this._end.error);
          }
          return Promise.resolve({ value: undefined, done: true });
        }
        return new Promise((resolve, reject) => this._readers.push({ resolve, reject }));
      },
      return: async () => {
        await this.stop();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

class Windows {
  constructor(native, codec) {
    Object.defineProperty(this, '_native', { value: native });
    Object.defineProperty(this, '_codec', { value: codec });
  }

  // [{ id, title, application, processId, frame, onScreen }]
  async list() {
    return run(this._native, 'windows', []);
  }

  // The first window for which `predicate(window)` holds, or null.
  async find(predicate) {
    if (typeof predicate !== 'function') throw new TypeError('predicate must be a function');
    return (await this.list()).find(predicate) || null;
  }

  async frame(id) {
    return run(this._native, 'windowFrame', [integer(id, 'id')]);
  }

  // The id of the topmost normal window, or null.
  async topmost() {
    return run(this._native, 'topmostWindow', []);
  }

  async activate(id) {
    return run(this._native, 'activateWindow', [integer(id, 'id')]);
  }

  async stream(id, opts) {
    return this._stream('window', integer(id, 'id'), options(opts, 'options'));
  }

  async streamMonitor(id, opts) {
    return this._stream('monitor', integer(id, 'id'), options(opts, 'options'));
  }

  async _stream(kind, id, opts) {
    const { frameRate, showCursor, excludeOwnApplication = false, onFrame, onEnd } = opts;
    if (onFrame !== undefined && typeof onFrame !== 'function') throw new TypeError('onFrame must be a function');
    if (onEnd !== undefined && typeof onEnd !== 'function') throw new TypeError('onEnd must be a function');
    if (frameRate !== undefined) number(frameRate, 'frameRate');
    const stream = new FrameStream(onFrame);
    if (onEnd) stream.ended.then(onEnd);
    stream._native = await this._native.startStream(0, kind, id, frameRate, showCursor, excludeOwnApplication,
      (frame) => stream._frame(frame), (error) => stream._ended(error));
    return stream;
  }
}

// A running recording: events to onEvent, or through the async iterator.
class Recording {
  constructor(native, onEvent) {
    Object.defineProperty(this, '_native', { value: native });
    this._onEvent = onEvent;
    this._queue = [];
    this._readers = [];
    this._finished = false;
    this.finished = new Promise((resolve) => {
      this._resolveFinished = resolve;
    });
  }

  get running() {
    return this._native.isRecording();
  }

  // Resolves once recording has ended and every recorded event was delivered.
  stop() {
    this._native.stopRecording();
    return this.finished;
  }

  _event(event) {
    if (this._onEvent) {
      this._onEvent(event);
    } else if (this._readers.length > 0) {
      this._readers.shift()({ value: event, done: false });
    } else {
      this._queue.push(event);
    }
  }

  _finish() {
    this._finished = true;
    for (const reader of this._readers.splice(0)) reader({ value: undefined, done: true });
    this._resolveFinished();
  }

  [Symbol.asyncIterator]() {
    return {
      next: () => {
        if (this._queue.length > 0) return Promise.resolve({ value: this._queue.shift(), done: false });
        if (this._finished) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => this._readers.push(resolve));
      },
      return: async () => {
        await this.stop();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

class Session {
  constructor(native, codec) {
    Object.defineProperty(this, '_native', { value: native });
    this.keyboard = new Keyboard(native);
    this.pointer = new Pointer(native);
    this.screen = new Screen(native, codec);
    this.windows = new Windows(native, codec);
    Object.freeze(this);
  }

  async capabilities() {
    return run(this._native, 'capabilities', []);
  }

  // Starts recording global input; each event carries `timestamp` (ms).
  record(opts) {
    const { onEvent } = options(opts, 'options');
    if (onEvent !== undefined && typeof onEvent !== 'function') throw new TypeError('onEvent must be a function');
    const recording = new Recording(this._native, onEvent);
    this._native.startRecording((event) => recording._event(event), () => recording._finish());
    return recording;
  }

  // Plays recorded events with their timing (divided by `speed`); keys and
  // buttons still held at the end, an abort or a failure are released.
  async replay(events, opts) {
    if (!Array.isArray(events)) throw new TypeError('events must be an array');
    const { speed = 1, signal } = options(opts, 'options');
    return run(this._native, 'replay', [events, number(speed, 'speed')], signal);
  }

  // Ends recording and streams, then the session; later calls reject.
  close() {
    return this._native.close();
  }
}

require('./conveniences.js').install({ Keyboard, Pointer, Screen, Image, Windows, Session, run });

// The API over one native module (the product's, or a test flavour's).
function bind(asyncNative) {
  const codec = { encodePng: asyncNative.encodePng, savePng: asyncNative.savePng, findImage: asyncNative.findImage,
    cropImage: asyncNative.cropImage };
  async function openSession(sessionOptions) {
    const native = await asyncNative.openSession(sessionOptions);
    return new Session(native, codec);
  }
  return { openSession };
}

module.exports = { bind, MouseButton, ButtonAction, ScrollUnit, Modifier, Image, Session, FrameStream, Recording };

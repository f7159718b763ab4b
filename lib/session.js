'use strict';
// The promise-based surface over the native module's promise surface. Every call queues one
// job on the session's own worker thread and returns its promise: calls run
// in the order they were made, and the JavaScript thread never waits for the
// platform. This file shapes calls and results (the checks of their arguments
// are in lib/arguments.js); the native module does the work.

const {
  MouseButton, ButtonAction, ScrollUnit, Modifier, INT32_MAX, EVENT_STRIDE, REPLAY_CHUNK,
  typeError, rangeError, codedError, abortErrorFor, checkSignal, integer, integerIn, int32, uint32, number,
  boolean, point, options, keyOf, buttonOf, pressOf, modifiersOf, unitOf, motionOf, humanLikeOf, wellFormed,
  sessionOptionsOf, frameRateOf, packEvents,
} = require('./arguments.js');

let lastTicket = 0;
function nextTicket() {
  lastTicket = lastTicket >= 0xfffffffe ? 1 : lastTicket + 1;
  return lastTicket;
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
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) throw rangeError('pixel coordinate out of range');
    const at = (y * this.width + x) * 4;
    return { r: this.data[at], g: this.data[at + 1], b: this.data[at + 2], a: this.data[at + 3] };
  }

  // Encodes off the JavaScript thread; { fast: true } takes the fast encoder
  // (the same pixels, larger and different bytes, several times quicker).
  async toPng(opts) {
    const { fast = false } = options(opts, 'options');
    return this._codec.encodePng(this._handle, fast === true);
  }

  // Encodes and writes off the JavaScript thread.
  async savePng(path, opts) {
    if (typeof path !== 'string') throw typeError('savePng(path: string) expected');
    const { fast = false } = options(opts, 'options');
    return this._codec.savePng(this._handle, path, fast === true);
  }
}

// The calls in flight under each signal, and the one listener that aborts
// them: however many calls share a signal, it carries one listener, removed
// when the last of them settles.
const callsBySignal = new WeakMap();

function watch(signal, native, ticket) {
  let watched = callsBySignal.get(signal);
  if (!watched) {
    const calls = new Set();
    const onAbort = () => {
      for (const call of calls) call.native.abort(call.ticket);
    };
    watched = { calls, onAbort };
    callsBySignal.set(signal, watched);
    signal.addEventListener('abort', onAbort, { once: true });
  }
  const call = { native, ticket };
  watched.calls.add(call);
  return () => {
    watched.calls.delete(call);
    if (watched.calls.size === 0 && callsBySignal.get(signal) === watched) {
      callsBySignal.delete(signal);
      signal.removeEventListener('abort', watched.onAbort);
    }
  };
}

// While a session prepares a call off the JavaScript thread (a long replay),
// calls made meanwhile wait here and are passed on in their order once it
// is queued: calls run in the order they were made.
const heldBack = new WeakMap();

function whenQueued(native, start) {
  const held = heldBack.get(native);
  if (!held) return start();
  return new Promise((resolve) => held.push(() => resolve(start())));
}

function holdBack(native) {
  const held = [];
  heldBack.set(native, held);
  return () => {
    heldBack.delete(native);
    for (const start of held) start();
  };
}

// Runs one native job; with a signal, an abort cancels it.
function run(native, method, args, signal) {
  signal = checkSignal(signal);
  return whenQueued(native, () => start(native, method, args, signal));
}

function start(native, method, args, signal) {
  if (stateOf(native).closing) return Promise.reject(sessionClosed());
  if (signal && signal.aborted) return Promise.reject(abortErrorFor(signal));
  const ticket = signal ? nextTicket() : 0;
  const promise = native[method](ticket, ...args);
  if (!signal) return promise;
  const unwatch = watch(signal, native, ticket);
  return promise.then(
    (value) => {
      unwatch();
      return value;
    },
    (error) => {
      unwatch();
      if (error && error.name === 'AbortError') error.cause = signal.reason;
      throw error;
    },
  );
}

// The `signal` of an options argument.
const signalOf = (opts) => options(opts, 'options').signal;

class Keyboard {
  constructor(native) {
    Object.defineProperty(this, '_native', { value: native });
  }

  async press(key, opts) {
    return run(this._native, 'keyPress', [keyOf(key)], signalOf(opts));
  }

  async release(key, opts) {
    return run(this._native, 'keyRelease', [keyOf(key)], signalOf(opts));
  }

  // Modifiers down, the key down and up, modifiers up in reverse.
  async tap(key, opts) {
    const { modifiers, signal } = options(opts, 'options');
    return run(this._native, 'keyTap', [keyOf(key), modifiersOf(modifiers)], signal);
  }

  // humanLike: true for the core's pauses, or an object of them
  // ({ meanDelayMs, delayStdDevMs, minDelayMs, maxDelayMs, seed }).
  async type(text, opts) {
    if (typeof text !== 'string') throw typeError('text must be a string');
    const { humanLike, signal } = options(opts, 'options');
    return run(this._native, 'typeText', [wellFormed(text), humanLikeOf(humanLike)], signal);
  }

  // One character: a code point, or a string of exactly one.
  async typeChar(character, opts) {
    let codePoint = character;
    if (typeof character === 'string') {
      codePoint = character.codePointAt(0);
      if (codePoint === undefined || String.fromCodePoint(codePoint) !== character) {
        throw typeError('typeChar takes one character');
      }
    }
    return run(this._native, 'typeChar', [integerIn(codePoint, 'codePoint', 0, 0x10ffff)], signalOf(opts));
  }
}

class Pointer {
  constructor(native) {
    Object.defineProperty(this, '_native', { value: native });
  }

  async move(to, opts) {
    const p = point(to, 'to');
    return run(this._native, 'pointerMove', [p.x, p.y], signalOf(opts));
  }

  async moveBy(dx, dy, opts) {
    return run(this._native, 'pointerMoveBy', [number(dx, 'dx'), number(dy, 'dy')], signalOf(opts));
  }

  async position(opts) {
    return run(this._native, 'pointerPosition', [], signalOf(opts));
  }

  async press(button, opts) {
    return run(this._native, 'pointerButton', [buttonOf(button), true, 1], signalOf(opts));
  }

  async release(button, opts) {
    return run(this._native, 'pointerButton', [buttonOf(button), false, 1], signalOf(opts));
  }

  // action: ButtonAction.Press / ButtonAction.Release, or 'press' / 'release'.
  async button(button, action, opts) {
    const { clickCount = 1, signal } = options(opts, 'options');
    return run(this._native, 'pointerButton', [buttonOf(button), pressOf(action),
      integerIn(clickCount, 'clickCount', 1, INT32_MAX)], signal);
  }

  // count 2 is a double click (the second click says so); others that many clicks.
  async click(button, opts) {
    const { count = 1, signal } = options(opts, 'options');
    return run(this._native, 'pointerClick', [buttonOf(button), integerIn(count, 'count', 1, INT32_MAX)], signal);
  }

  async doubleClick(button, opts) {
    return run(this._native, 'pointerClick', [buttonOf(button), 2], signalOf(opts));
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

  async scroll(delta, opts) {
    const { horizontal = 0, vertical = 0, unit = ScrollUnit.Line } = options(delta, 'delta');
    return run(this._native, 'pointerScroll', [number(horizontal, 'horizontal'), number(vertical, 'vertical'),
      unitOf(unit)], signalOf(opts));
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
  async capture(region, opts) {
    if (region === null || typeof region !== 'object') throw typeError('region must be an object {x, y, width, height}');
    const { x, y, width, height } = region;
    const native = await run(this._native, 'capture', [int32(x, 'x'), int32(y, 'y'), int32(width, 'width'),
      int32(height, 'height')], signalOf(opts));
    return new Image(native, this._codec);
  }

  async captureMonitor(id, opts) {
    const native = await run(this._native, 'captureMonitor', [uint32(id, 'id')], signalOf(opts));
    return new Image(native, this._codec);
  }

  // One pixel, refused off the screen as a capture of it is.
  async pixel(x, y) {
    return run(this._native, 'pixel', [int32(x, 'x'), int32(y, 'y')]);
  }

  // The region of pixels that covers a rectangle of points (a window's
  // frame): through the monitor its origin lies on, else the primary one.
  async regionOf(rect) {
    if (rect === null || typeof rect !== 'object' || rect.origin === null || typeof rect.origin !== 'object' ||
        rect.size === null || typeof rect.size !== 'object') {
      throw typeError('rect must be {origin: {x, y}, size: {width, height}}');
    }
    const { origin: { x, y }, size: { width, height } } = rect;
    for (const [value, name] of [[x, 'origin.x'], [y, 'origin.y'], [width, 'size.width'], [height, 'size.height']]) {
      if (typeof value !== 'number' || !Number.isFinite(value)) throw typeError(`rect.${name} must be a finite number`);
    }
    const monitors = await this.monitors();
    const contains = ({ logicalBounds: b }) => x >= b.origin.x && y >= b.origin.y &&
      x < b.origin.x + b.size.width && y < b.origin.y + b.size.height;
    const monitor = monitors.find(contains) || monitors.find((m) => m.isPrimary) || monitors[0];
    const { logicalBounds: logical, physicalBounds: physical, scaleFactor: scale } = monitor;
    const left = Math.floor(physical.origin.x + (x - logical.origin.x) * scale);
    const top = Math.floor(physical.origin.y + (y - logical.origin.y) * scale);
    const right = Math.ceil(physical.origin.x + (x + width - logical.origin.x) * scale);
    const bottom = Math.ceil(physical.origin.y + (y + height - logical.origin.y) * scale);
    return { x: left, y: top, width: right - left, height: bottom - top };
  }

  // Frames of a monitor, as windows.stream gives them of a window.
  async stream(id, opts) {
    return startStream(this._native, 'monitor', uint32(id, 'id'), options(opts, 'options'));
  }
}

// What the library knows of each native session: closed or not, and which
// recording is its newest.
const states = new WeakMap();

function stateOf(native) {
  let state = states.get(native);
  if (!state) {
    state = { closing: null, recording: null };
    states.set(native, state);
  }
  return state;
}

function sessionClosed() {
  return codedError('SessionClosed', 'Session has been closed');
}

// An exception of a handler the library calls (onFrame, onEnd): thrown, or
// the rejection of the promise it returned. Either is an uncaught exception
// of the process, as an exception of any event handler is; the stream goes
// on (or ends) as it would have.
function callHandler(handler, argument, then) {
  let result;
  try {
    result = handler(argument);
  } catch (error) {
    process.nextTick(() => {
      throw error;
    });
    if (then) then();
    return;
  }
  if (result && typeof result.then === 'function') {
    result.then(
      () => then && then(),
      (error) => {
        if (then) then();
        process.nextTick(() => {
          throw error;
        });
      },
    );
  } else if (then) {
    then();
  }
}

// Runs `fn` after the event loop has passed its timers at least once: the
// first turn may still be the one that delivered the last frame (its poll
// phase comes before its check phase), the second is a new one.
function afterATurn(fn) {
  setImmediate(() => setImmediate(fn));
}

// One stream's frames for JavaScript: to a handler, or through the async
// iterator. Frames are taken from the native stream only when the handler
// is free (or a reader waits): the native stream keeps the newest one, and
// the ones it replaces are counted in `dropped` (and in the next frame's
// `dropped`). A handler runs once per turn of the event loop at most.
class FrameStream {
  constructor(onFrame) {
    this._handler = onFrame;
    this._native = null;
    this._readers = [];
    this._stopping = false; // stop() was called: no frame after it
    this._end = undefined; // { error } once ended
    this.ended = new Promise((resolve) => {
      this._resolveEnded = resolve;
    });
  }

  // Frames replaced before JavaScript took them.
  get dropped() {
    return this._native ? this._native.dropped() : 0;
  }

  get running() {
    return this._end === undefined;
  }

  // No frame is delivered once this was called; resolves after the end notice.
  stop() {
    this._stopping = true;
    if (!this._native) return Promise.resolve();
    return this._native.stop();
  }

  _started(native) {
    this._native = native;
    if (this._handler) this._want();
  }

  // Asks the native stream for its frame: one waiting comes at once, else
  // the next one comes through _frame.
  _want() {
    if (this._stopping || this._end !== undefined) return;
    const frame = this._native.request();
    if (frame) this._frame(frame);
  }

  _frame(frame) {
    if (this._stopping || this._end !== undefined) return;
    if (this._handler) {
      callHandler(this._handler, frame, () => afterATurn(() => this._want()));
      return;
    }
    const reader = this._readers.shift();
    if (reader) reader.resolve({ value: frame, done: false });
    if (this._readers.length > 0) afterATurn(() => this._want());
  }

  _ended(error) {
    if (this._end !== undefined) return;
    this._end = { error: error || null };
    this._resolveEnded(error || null);
    for (const reader of this._readers.splice(0)) this._settleAtEnd(reader);
  }

  _settleAtEnd(reader) {
    if (this._end.error && !this._end.thrown && !this._stopping) {
      this._end.thrown = true;
      reader.reject(this._end.error);
    } else {
      reader.resolve({ value: undefined, done: true });
    }
  }

  [Symbol.asyncIterator]() {
    return {
      next: () => new Promise((resolve, reject) => {
        const reader = { resolve, reject };
        if (this._end !== undefined) {
          this._settleAtEnd(reader);
          return;
        }
        this._readers.push(reader);
        // A turn of the event loop first: a loop whose body never waits
        // would otherwise take frame after frame without one.
        if (this._readers.length === 1 && this._native) afterATurn(() => this._want());
      }),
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

async function startStream(native, kind, id, opts) {
  const { frameRate, showCursor, excludeOwnApplication = false, onFrame, onEnd } = opts;
  if (onFrame !== undefined && typeof onFrame !== 'function') throw typeError('onFrame must be a function');
  if (onEnd !== undefined && typeof onEnd !== 'function') throw typeError('onEnd must be a function');
  const rate = frameRateOf(frameRate);
  if (showCursor !== undefined) boolean(showCursor, 'showCursor');
  boolean(excludeOwnApplication, 'excludeOwnApplication');
  const stream = new FrameStream(onFrame);
  if (onEnd) stream.ended.then((error) => callHandler(onEnd, error));
  const started = await whenQueued(native, () => {
    if (stateOf(native).closing) return Promise.reject(sessionClosed());
    return native.startStream(0, kind, id, rate, showCursor, excludeOwnApplication,
      (frame) => stream._frame(frame), (error) => stream._ended(error));
  });
  stream._started(started);
  return stream;
}

class Windows {
  constructor(native, codec) {
    Object.defineProperty(this, '_native', { value: native });
    Object.defineProperty(this, '_codec', { value: codec });
  }

  // [{ id, title, application, processId, frame, onScreen, minimized }]
  async list() {
    return run(this._native, 'windows', []);
  }

  // The first window for which `predicate(window)` holds, or null.
  async find(predicate) {
    if (typeof predicate !== 'function') throw typeError('predicate must be a function');
    return (await this.list()).find(predicate) || null;
  }

  async frame(id) {
    return run(this._native, 'windowFrame', [uint32(id, 'id')]);
  }

  // The id of the topmost normal window, or null.
  async topmost() {
    return run(this._native, 'topmostWindow', []);
  }

  async activate(id) {
    return run(this._native, 'activateWindow', [uint32(id, 'id')]);
  }

  async stream(id, opts) {
    return startStream(this._native, 'window', uint32(id, 'id'), options(opts, 'options'));
  }

  // The same as screen.stream(id, options).
  async streamMonitor(id, opts) {
    return startStream(this._native, 'monitor', uint32(id, 'id'), options(opts, 'options'));
  }
}

// A running recording: events to onEvent, or through the async iterator.
// A session records once at a time; the handle of a finished recording
// never touches a newer one.
class Recording {
  constructor(native, onEvent) {
    Object.defineProperty(this, '_native', { value: native });
    this._onEvent = onEvent;
    this._queue = [];
    this._readers = [];
    this._stopping = false;
    this._finished = false;
    this.finished = new Promise((resolve) => {
      this._resolveFinished = resolve;
    });
  }

  get running() {
    return !this._stopping && !this._finished && stateOf(this._native).recording === this &&
      this._native.isRecording();
  }

  // Resolves once recording has ended and every recorded event was delivered.
  stop() {
    if (!this._stopping && !this._finished && stateOf(this._native).recording === this) {
      this._stopping = true;
      this._native.stopRecording();
    }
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
    const state = stateOf(this._native);
    if (state.recording === this) state.recording = null;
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

  // Starts recording global input, synchronously: the recording runs when
  // this returns. Each event carries `timestamp` (ms).
  record(opts) {
    const { onEvent } = options(opts, 'options');
    if (onEvent !== undefined && typeof onEvent !== 'function') throw typeError('onEvent must be a function');
    const state = stateOf(this._native);
    if (state.closing) throw sessionClosed();
    if (state.recording && !state.recording._stopping) {
      throw codedError('AlreadyRecording', 'A recording of this session is running');
    }
    const recording = new Recording(this._native, onEvent);
    this._native.startRecording((event) => recording._event(event), () => recording._finish());
    state.recording = recording;
    return recording;
  }

  // Plays recorded events with their timing (divided by `speed`); keys and
  // buttons still held at the end, an abort or a failure are released.
  // Every event is checked before the first one plays.
  async replay(events, opts) {
    if (!Array.isArray(events)) throw typeError('events must be an array');
    const { speed = 1, signal } = options(opts, 'options');
    number(speed, 'speed');
    if (!(speed > 0) || !Number.isFinite(speed)) throw rangeError(`speed must be a positive finite number (got ${speed})`);
    checkSignal(signal);
    const native = this._native;
    const packed = new Float64Array(events.length * EVENT_STRIDE);
    if (events.length <= REPLAY_CHUNK) {
      packEvents(events, packed, 0, events.length);
      return run(native, 'replay', [packed, speed], signal);
    }
    return whenQueued(native, async () => {
      const release = holdBack(native);
      try {
        for (let from = 0; from < events.length; from += REPLAY_CHUNK) {
          if (from > 0) await new Promise((resolve) => setImmediate(resolve));
          if (signal && signal.aborted) throw abortErrorFor(signal);
          packEvents(events, packed, from, Math.min(events.length, from + REPLAY_CHUNK));
        }
        return start(native, 'replay', [packed, speed], signal);
      } finally {
        release();
      }
    });
  }

  // Ends recording and streams, then the session; later calls reject with
  // code 'SessionClosed'. Closing again gives the same promise.
  close() {
    const state = stateOf(this._native);
    if (!state.closing) state.closing = whenQueued(this._native, () => this._native.close());
    return state.closing;
  }
}

require('./conveniences.js').install({ Keyboard, Pointer, Screen, Image, Windows, Session, run });

// The API over one native module (the product's, or a test flavour's).
function bind(asyncNative) {
  const codec = { encodePng: asyncNative.encodePng, savePng: asyncNative.savePng, findImage: asyncNative.findImage,
    cropImage: asyncNative.cropImage };
  async function openSession(sessionOptions) {
    const native = await asyncNative.openSession(sessionOptionsOf(sessionOptions));
    return new Session(native, codec);
  }
  return { openSession };
}

module.exports = { bind, MouseButton, ButtonAction, ScrollUnit, Modifier, Image, Session, FrameStream, Recording };

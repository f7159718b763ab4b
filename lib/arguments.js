'use strict';
// The argument checks of the promise-based surface (lib/session.js) and the
// library's own errors: numbers out of range are refused, never wrapped, and
// every refusal carries a `code`.

const MouseButton = Object.freeze({ Left: 0, Right: 1, Middle: 2, Extra1: 3, Extra2: 4 });

// true/false, so that the module's own button(button, down) reads them the
// way their names say; the promise-based calls take these or 'press'/'release'.
const ButtonAction = Object.freeze({ Press: true, Release: false });

const ScrollUnit = Object.freeze({ Line: 0, Pixel: 1 });

// Bits of the modifier set of keyboard.tap.
const Modifier = Object.freeze({ Shift: 0x01, Control: 0x02, Alt: 0x04, Meta: 0x08, CapsLock: 0x10 });

// The library's own errors carry a `code` as the native ones do: Node's
// codes for a wrong type or a number out of range, and names of the
// library's states for calls it cannot take.
function typeError(message) {
  const error = new TypeError(message);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function rangeError(message) {
  const error = new RangeError(message);
  error.code = 'ERR_OUT_OF_RANGE';
  return error;
}

function codedError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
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
    throw typeError('signal must be an AbortSignal');
  }
  return signal;
}

function integer(value, name) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw typeError(`${name} must be an integer`);
  return value;
}

// An integer from `min` to `max`; others are refused rather than wrapped.
function integerIn(value, name, min, max) {
  integer(value, name);
  if (value < min || value > max) throw rangeError(`${name} must be from ${min} to ${max} (got ${value})`);
  return value;
}

const INT32_MIN = -0x80000000;
const INT32_MAX = 0x7fffffff;
const UINT32_MAX = 0xffffffff;
const int32 = (value, name) => integerIn(value, name, INT32_MIN, INT32_MAX);
const uint32 = (value, name) => integerIn(value, name, 0, UINT32_MAX);

function number(value, name) {
  if (typeof value !== 'number') throw typeError(`${name} must be a number`);
  return value;
}

// Milliseconds of a pause or a motion: finite, not negative, and no longer
// than a timer can wait (2^31 - 1 ms, about 24.8 days).
function milliseconds(value, name) {
  number(value, name);
  if (!Number.isFinite(value) || value < 0 || value > INT32_MAX) {
    throw rangeError(`${name} must be a number of milliseconds from 0 to ${INT32_MAX} (got ${value})`);
  }
  return value;
}

function boolean(value, name) {
  if (typeof value !== 'boolean') throw typeError(`${name} must be a boolean`);
  return value;
}

function point(value, name) {
  if (value === null || typeof value !== 'object') throw typeError(`${name} must be a point {x, y}`);
  return { x: number(value.x, `${name}.x`), y: number(value.y, `${name}.y`) };
}

// An options argument: an object, or undefined for none.
function options(value, name) {
  if (value === undefined) return {};
  if (value === null || typeof value !== 'object') throw typeError(`${name} must be an object`);
  return value;
}

function keyOf(value) {
  return integerIn(value, 'key', 0, 0xffff);
}

function buttonOf(value) {
  if (value === undefined) return MouseButton.Left;
  return integerIn(value, 'button', 0, 0xff);
}

function pressOf(action) {
  if (action === ButtonAction.Press || action === 'press') return true;
  if (action === ButtonAction.Release || action === 'release') return false;
  throw typeError("action must be ButtonAction.Press, ButtonAction.Release, 'press' or 'release'");
}

const MODIFIER_BITS = Object.values(Modifier).reduce((set, bit) => set | bit, 0);

function modifiersOf(value) {
  if (value === undefined) return 0;
  const set = Array.isArray(value) ? value.reduce((bits, each) => bits | integer(each, 'modifier'), 0)
    : integer(value, 'modifiers');
  if (set < 0 || (set & ~MODIFIER_BITS) !== 0) {
    throw rangeError(`modifiers must be Modifier bits (0x${MODIFIER_BITS.toString(16)} at most; got ${value})`);
  }
  return set;
}

function unitOf(value) {
  if (value === ScrollUnit.Line || value === ScrollUnit.Pixel) return value;
  integer(value, 'unit');
  throw rangeError(`unit must be ScrollUnit.Line (0) or ScrollUnit.Pixel (1) (got ${value})`);
}

// The optional numbers of a smooth motion, as the core takes them.
function motionOf(opts) {
  const durationMs = opts.durationMs === undefined ? undefined : milliseconds(opts.durationMs, 'durationMs');
  const steps = opts.steps === undefined ? undefined : integerIn(opts.steps, 'steps', 0, INT32_MAX);
  return [durationMs, steps];
}

// humanLike: true for the core's pauses, or an object of them.
function humanLikeOf(humanLike) {
  if (humanLike === undefined || humanLike === false) return undefined;
  if (humanLike === true) return {};
  if (humanLike === null || typeof humanLike !== 'object') throw typeError('humanLike must be true or an object');
  const human = {};
  for (const name of ['meanDelayMs', 'delayStdDevMs', 'minDelayMs', 'maxDelayMs']) {
    if (humanLike[name] !== undefined) human[name] = milliseconds(humanLike[name], `humanLike.${name}`);
  }
  const { seed } = humanLike;
  if (typeof seed === 'bigint') {
    if (seed < 0n || seed > 0xffffffffffffffffn) throw rangeError(`humanLike.seed must be from 0 to 2^64 - 1 (got ${seed})`);
    human.seed = seed;
  } else if (seed !== undefined) {
    integerIn(seed, 'humanLike.seed', 0, Number.MAX_SAFE_INTEGER);
    human.seed = seed;
  }
  return human;
}

// Strings are UTF-16; a surrogate half without its partner is no character.
// One rule for every typing call: such text is refused before anything is
// typed, as typeChar refuses the code point of a surrogate.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function wellFormed(text) {
  const at = text.search(LONE_SURROGATE);
  if (at >= 0) {
    throw codedError('InvalidArgument',
      `Invalid argument: text holds a lone surrogate (U+${text.charCodeAt(at).toString(16).toUpperCase()} at index ${at})`);
  }
  return text;
}

// The options of openSession, checked here so that a typo is no silent default.
function sessionOptionsOf(value) {
  if (value === undefined) return undefined;
  if (value === null || typeof value !== 'object') throw typeError('options must be an object');
  const checked = {};
  for (const name of ['requireInputPermission', 'requireCapturePermission']) {
    if (value[name] !== undefined) checked[name] = boolean(value[name], name);
  }
  if (value.linuxBackend !== undefined) checked.linuxBackend = integerIn(value.linuxBackend, 'linuxBackend', 0, 0xff);
  return checked;
}

// The rates a stream takes, as the backends document them.
const FRAME_RATE_MIN = 1;
const FRAME_RATE_MAX = 1000;

function frameRateOf(value) {
  if (value === undefined) return undefined;
  number(value, 'frameRate');
  if (!(value >= FRAME_RATE_MIN && value <= FRAME_RATE_MAX)) {
    throw rangeError(`frameRate must be from ${FRAME_RATE_MIN} to ${FRAME_RATE_MAX} frames per second (got ${value})`);
  }
  return value;
}

// Replayed events cross to the native module packed, seven numbers each:
// kind, timestamp, then the kind's own (key: key, down; mouseMove: x, y;
// mouseButton: button, down, x, y; scroll: horizontal, vertical, unit, x, y).
const EVENT_STRIDE = 7;
// Events packed per turn of the event loop: a long replay is checked and
// packed over several turns, so that the JavaScript thread stays free.
const REPLAY_CHUNK = 10000;

function finitePoint(p, name, field) {
  if (p === null || typeof p !== 'object' || !Number.isFinite(p.x) || !Number.isFinite(p.y)) {
    throw typeError(`${name}.${field} must be a point {x, y} of finite numbers`);
  }
  return p;
}

function packEvents(events, packed, from, to) {
  for (let i = from; i < to; i += 1) {
    const event = events[i];
    const name = `events[${i}]`;
    if (event === null || typeof event !== 'object') throw typeError(`${name} must be a recorded event`);
    const { timestamp } = event;
    if (typeof timestamp !== 'number' || !Number.isFinite(timestamp)) {
      throw typeError(`${name}.timestamp must be a finite number`);
    }
    const at = i * EVENT_STRIDE;
    packed[at + 1] = timestamp;
    const where = (p, field) => finitePoint(p, name, field);
    switch (event.type) {
      case 'key':
        packed[at] = 0;
        packed[at + 2] = integerIn(event.key, `${name}.key`, 0, 0xffff);
        packed[at + 3] = boolean(event.down, `${name}.down`) ? 1 : 0;
        break;
      case 'mouseMove': {
        const p = where(event.position, 'position');
        packed[at] = 1;
        packed[at + 2] = p.x;
        packed[at + 3] = p.y;
        break;
      }
      case 'mouseButton': {
        const p = where(event.position, 'position');
        packed[at] = 2;
        packed[at + 2] = integerIn(event.button, `${name}.button`, 0, 0xff);
        packed[at + 3] = boolean(event.down, `${name}.down`) ? 1 : 0;
        packed[at + 4] = p.x;
        packed[at + 5] = p.y;
        break;
      }
      case 'scroll': {
        const { delta } = event;
        if (delta === null || typeof delta !== 'object' || !Number.isFinite(delta.horizontal) ||
            !Number.isFinite(delta.vertical)) {
          throw typeError(`${name}.delta must be {horizontal, vertical, unit} of finite numbers`);
        }
        const p = where(event.position, 'position');
        packed[at] = 3;
        packed[at + 2] = delta.horizontal;
        packed[at + 3] = delta.vertical;
        packed[at + 4] = unitOf(delta.unit);
        packed[at + 5] = p.x;
        packed[at + 6] = p.y;
        break;
      }
      default:
        throw typeError(`${name}.type must be 'key', 'mouseMove', 'mouseButton' or 'scroll'`);
    }
  }
}

module.exports = {
  MouseButton, ButtonAction, ScrollUnit, Modifier, INT32_MAX, EVENT_STRIDE, REPLAY_CHUNK,
  typeError, rangeError, codedError, abortErrorFor, checkSignal, integer, integerIn, int32, uint32, number,
  boolean, point, options, keyOf, buttonOf, pressOf, modifiersOf, unitOf, motionOf, humanLikeOf, wellFormed,
  sessionOptionsOf, frameRateOf, packEvents,
};

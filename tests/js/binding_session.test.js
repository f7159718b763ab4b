'use strict';
// Module entry, NativeSession construction and lifecycle, capabilities and
// the translation of core errors. The module shape and the guard run on both
// flavours; options, capabilities and the error catalogue need the fake's
// scripted backend (which logs every call the binding makes).
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { fake } = require('./helpers/flavours');
const { tapFlavours } = require('./helpers/taps');

const flavour = fake();
const { native, control } = flavour;

const METHODS = [
  'capabilities', 'keyDown', 'keyUp', 'typeChar', 'typeText', 'warpCursor', 'cursorPosition', 'button',
  'scroll', 'enumerateMonitors', 'captureRegion', 'pixel', 'isEventTapSupported', 'isEventTapRunning',
  'startEventTap', 'stopEventTap', 'dispose',
];

const CODE_NAMES = [
  'Unsupported', 'PermissionDenied', 'BackendUnavailable', 'InvalidArgument', 'MonitorNotFound',
  'WindowNotFound', 'UnmappableInput', 'CaptureFailed', 'EncodeFailed', 'IoError', 'PlatformError',
];

for (const each of tapFlavours()) {
  const { native: eachNative, control: eachControl } = each;

  describe(`[${each.name}] module and classes`, { skip: each.skip }, () => {
    beforeEach(() => eachControl.reset());

    it('exports createSession and nothing else', () => {
      assert.deepEqual(Reflect.ownKeys(eachNative), ['createSession']);
      assert.equal(typeof eachNative.createSession, 'function');
    });

    it('gives NativeSession exactly its 17 methods, in order, fixed on the prototype', () => {
      const session = eachNative.createSession();
      const proto = Object.getPrototypeOf(session);
      assert.equal(proto.constructor.name, 'NativeSession');
      assert.deepEqual(Reflect.ownKeys(proto).filter((k) => k !== 'constructor'), METHODS);
      for (const name of METHODS) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        assert.equal(typeof d.value, 'function', name);
        assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
      }
      const plainFunctionKeys = ['length', 'name', 'prototype', 'arguments', 'caller'];
      assert.deepEqual(Reflect.ownKeys(proto.constructor).filter((k) => !plainFunctionKeys.includes(k)), [], 'no statics');
      session.dispose();
    });

    it('refuses to call the class function without new', () => {
      const Session = Object.getPrototypeOf(eachNative.createSession()).constructor;
      assert.throws(() => Session({}), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" });
      const made = new Session({});
      assert.equal(Object.getPrototypeOf(made), Session.prototype);
      made.dispose();
    });
  });

  describe(`[${each.name}] dispose and the session guard`, { skip: each.skip }, () => {
    beforeEach(() => eachControl.reset());

    it('destroys the backend; a second dispose does nothing', () => {
      const before = each.backendFootprint();
      const session = eachNative.createSession();
      const live = each.backendFootprint();
      assert.ok(live > before, 'the backend holds resources while the session lives');
      assert.equal(session.dispose(), undefined);
      assert.equal(each.backendFootprint(), before, `footprint ${before} -> ${live} -> back`);
      assert.equal(session.dispose(), undefined);
    });

    it('makes every guarded method throw a plain uncoded Error, and leaves the unguarded ones quiet', () => {
      const session = eachNative.createSession();
      session.dispose();
      const guarded = [
        ['capabilities'], ['keyDown', 4], ['keyUp', 4], ['typeChar', 65], ['typeText', 'a'], ['warpCursor', 1, 2],
        ['cursorPosition'], ['button', 0, true, 1], ['scroll', 0, 1, 0], ['enumerateMonitors'],
        ['captureRegion', 0, 0, 1, 1], ['pixel', 0, 0], ['isEventTapSupported'], ['startEventTap', () => {}],
      ];
      for (const [name, ...args] of guarded) {
        const error = catchError(() => session[name](...args));
        assert.equal(error?.message, 'Session has been disposed', name);
        assert.equal(Object.getPrototypeOf(error), Error.prototype, name);
        assert.equal('code' in error, false, name);
      }
      assert.equal(session.isEventTapRunning(), false);
      assert.equal(session.stopEventTap(), undefined);
      assert.equal(each.backendUntouched(), true, 'nothing reached the backend');
    });

    it('coerces arguments before the guard: their side effects and exceptions come first', () => {
      const session = eachNative.createSession();
      session.dispose();
      const order = [];
      const arg = (name) => ({ valueOf() { order.push(name); return 1; } });
      assert.throws(() => session.button(arg('button'), true, arg('count')), { message: 'Session has been disposed' });
      assert.throws(() => session.captureRegion(arg('x'), arg('y'), arg('w'), arg('h')), { message: 'Session has been disposed' });
      assert.deepEqual(order, ['button', 'count', 'x', 'y', 'w', 'h']);
      assert.throws(() => session.keyDown({ valueOf() { throw new RangeError('from valueOf'); } }),
        { name: 'RangeError', message: 'from valueOf' });
      assert.throws(() => session.typeText(42), (e) => e.message !== 'Session has been disposed');
    });

    it('returns a fresh capabilities object on every call', () => {
      const session = eachNative.createSession();
      const first = session.capabilities();
      first.backendName = 'changed';
      assert.notEqual(session.capabilities(), first);
      assert.notEqual(session.capabilities().backendName, 'changed');
      session.dispose();
    });
  });
}

describe('[fake] createSession options', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  const defaults = { requireInputPermission: false, requireCapturePermission: false, linuxBackend: 0 };
  const cases = [
    ['no argument', []],
    ['undefined', [undefined]],
    ['null', [null]],
    ['a number', [42]],
    ['a string', ['x']],
    ['true', [true]],
  ];
  for (const [label, args] of cases) {
    it(`reads ${label} as no options`, () => {
      native.createSession(...args);
      assert.deepEqual(control.lastOptions(), defaults);
    });
  }

  const coercions = [
    [{ requireInputPermission: 'no' }, { requireInputPermission: true }],
    [{ requireInputPermission: 0 }, { requireInputPermission: false }],
    [{ requireInputPermission: '' }, { requireInputPermission: false }],
    [{ requireCapturePermission: {} }, { requireCapturePermission: true }],
    [{ linuxBackend: 257 }, { linuxBackend: 1 }],
    [{ linuxBackend: -1 }, { linuxBackend: 255 }],
    [{ linuxBackend: '3' }, { linuxBackend: 3 }],
    [{ linuxBackend: undefined }, { linuxBackend: 0 }],
    [{ linuxBackend: 3.9 }, { linuxBackend: 3 }],
    [{ linuxBackend: NaN }, { linuxBackend: 0 }],
    [{ linuxBackend: 2 ** 32 + 1 }, { linuxBackend: 1 }],
    [{ linuxBackend: { valueOf: () => 513 } }, { linuxBackend: 1 }],
  ];
  for (const [options, expected] of coercions) {
    it(`coerces ${JSON.stringify(options, (k, v) => (v === undefined ? 'undefined' : typeof v === 'object' && k ? String(v.valueOf()) : v))}`, () => {
      native.createSession(options);
      assert.deepEqual(control.lastOptions(), { ...defaults, ...expected });
    });
  }

  it('reads the options of new NativeSession(options) as createSession does', () => {
    const Session = Object.getPrototypeOf(native.createSession()).constructor;
    new Session({ linuxBackend: 7 }, { linuxBackend: 9 });
    assert.equal(control.lastOptions().linuxBackend, 7);
  });

  it('counts inherited options and accepts a function as the options object', () => {
    native.createSession(Object.create({ requireCapturePermission: true }));
    assert.equal(control.lastOptions().requireCapturePermission, true);
    const fn = () => {};
    fn.linuxBackend = 1;
    native.createSession(fn);
    assert.equal(control.lastOptions().linuxBackend, 1);
  });

  it('reads the options in order, each tested for presence first, and stops at a throwing getter', () => {
    const seen = [];
    const options = new Proxy({ requireInputPermission: 1, requireCapturePermission: 1, linuxBackend: 1 }, {
      has(target, key) { seen.push(`has ${String(key)}`); return key in target; },
      get(target, key) {
        seen.push(`get ${String(key)}`);
        if (key === 'requireCapturePermission') throw new RangeError('getter says no');
        return target[key];
      },
    });
    assert.throws(() => native.createSession(options), { name: 'RangeError', message: 'getter says no' });
    assert.deepEqual(seen, ['has requireInputPermission', 'get requireInputPermission',
      'has requireCapturePermission', 'get requireCapturePermission']);
    assert.equal(control.lastOptions(), null, 'no backend was asked for');
  });

  it('runs no getter of an option that the presence test denies', () => {
    const read = [];
    const options = new Proxy({ linuxBackend: 2 }, {
      has: (target, key) => key !== 'linuxBackend' && key in target,
      get: (target, key) => { read.push(key); return target[key]; },
    });
    native.createSession(options);
    assert.deepEqual(read, []);
    assert.equal(control.lastOptions().linuxBackend, 0);
  });

  it('turns a failed creation into a coded plain Error thrown by createSession, leaving no backend', () => {
    const live = control.liveBackends();
    control.failCreate(1, 'Permission denied: Accessibility is required for input injection');
    const error = catchError(() => native.createSession({ requireInputPermission: true }));
    assert.equal(Object.getPrototypeOf(error), Error.prototype);
    assert.equal(error.message, 'Permission denied: Accessibility is required for input injection');
    assert.deepEqual(Object.getOwnPropertyDescriptor(error, 'code'),
      { value: 'PermissionDenied', writable: true, enumerable: true, configurable: true });
    assert.equal(control.liveBackends(), live);
  });
});

describe('[fake] capabilities', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('has the thirteen keys in order, a whole name with a NUL inside, and never the window flags', () => {
    control.setCapabilities({
      backendName: 'fake\0backend', canInjectKeyboard: true, canInjectMouse: false, canTypeUnicode: true,
      canWarpCursor: false, canReadCursorPosition: true, supportsExtraMouseButtons: false,
      supportsHighResolutionScroll: true, canCaptureScreen: false, canEnumerateMonitors: true,
      canEnumerateWindows: true, canCaptureWindows: true, canRecordEvents: false,
      requiresAccessibilityPermission: true, requiresScreenRecordingPermission: false,
    });
    const caps = native.createSession().capabilities();
    assert.deepEqual(Object.keys(caps), [
      'backendName', 'canInjectKeyboard', 'canInjectMouse', 'canTypeUnicode', 'canWarpCursor',
      'canReadCursorPosition', 'supportsExtraMouseButtons', 'supportsHighResolutionScroll', 'canCaptureScreen',
      'canEnumerateMonitors', 'canRecordEvents', 'requiresAccessibilityPermission',
      'requiresScreenRecordingPermission',
    ]);
    assert.equal(Object.getPrototypeOf(caps), Object.prototype);
    assert.deepEqual(caps, {
      backendName: 'fake\0backend', canInjectKeyboard: true, canInjectMouse: false, canTypeUnicode: true,
      canWarpCursor: false, canReadCursorPosition: true, supportsExtraMouseButtons: false,
      supportsHighResolutionScroll: true, canCaptureScreen: false, canEnumerateMonitors: true,
      canRecordEvents: false, requiresAccessibilityPermission: true, requiresScreenRecordingPermission: false,
    });
  });

  it('returns a fresh object from the creation-time copy on every call', () => {
    const session = native.createSession();
    const first = session.capabilities();
    first.backendName = 'changed';
    control.setCapabilities({ backendName: 'later' });
    assert.notEqual(session.capabilities(), first);
    assert.equal(session.capabilities().backendName, 'kestrow fake');
  });
});

describe('[fake] core errors in JavaScript', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('carries every code by name and the message byte for byte', () => {
    const session = native.createSession();
    CODE_NAMES.forEach((name, code) => {
      control.failNext('keyDown', code, `message ${code}\0tail`);
      const error = catchError(() => session.keyDown(4));
      assert.equal(Object.getPrototypeOf(error), Error.prototype, name);
      assert.equal(error.message, `message ${code}\0tail`);
      assert.equal(error.code, name);
    });
  });

  it('throws a capture failure from the backend as code CaptureFailed, not a TypeError', () => {
    const session = native.createSession();
    control.failNext('capture', 7, 'Screen capture failed: captured image is empty');
    assert.throws(() => session.captureRegion(0, 0, 4, 4), (e) => e.constructor === Error &&
      e.message === 'Screen capture failed: captured image is empty' && e.code === 'CaptureFailed');
  });
});

function catchError(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  return undefined;
}

// The backend interfaces promise errors as values, but an allocation can
// still fail inside one (or inside the binding). Such an exception must
// become a coded error of the call, never end the process at the boundary.
describe('[fake] native exceptions become coded errors', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  const CALLS = [
    ['create', () => native.createSession()],
    ['keyDown', (s) => s.keyDown(4)],
    ['typeUnicode', (s) => s.typeText('a')],
    ['warp', (s) => s.warpCursor(1, 2)],
    ['position', (s) => s.cursorPosition()],
    ['monitors', (s) => s.enumerateMonitors()],
    ['capture', (s) => s.captureRegion(0, 0, 2, 2)],
    ['tapStart', (s) => s.startEventTap(() => {})],
  ];

  for (const [kind, message] of [['bad_alloc', 'out of memory'], ['runtime', 'fake backend fault']]) {
    it(`turns ${kind} into PlatformError "${message}" in each kind of call`, () => {
      for (const [prefix, call] of CALLS) {
        const session = prefix === 'create' ? null : native.createSession();
        control.throwNext(prefix, kind);
        assert.throws(() => call(session), (e) => e.constructor === Error && e.code === 'PlatformError' &&
          e.message === message, prefix);
        if (session) {
          assert.equal(session.isEventTapRunning(), false, prefix);
          session.keyUp(4); // the session still works afterwards
          session.dispose();
        }
      }
    });
  }
});

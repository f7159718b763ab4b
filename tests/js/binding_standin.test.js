'use strict';
// The test flavour end to end: the binding over the macOS backend and the
// stand-in, checked by what the stand-in saw (posted events, capture
// requests) rather than by "no error".
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { standin } = require('./helpers/flavours');

const flavour = standin();
const { native, control } = flavour;
const T = flavour.skip ? {} : control.EventType;
const KEY_A = 0x00; // macOS key code of the A key
const KEY_B = 0x0b;

const ACCESSIBILITY_REQUIRED = 'Permission denied: Accessibility is required for input injection; ' +
  'grant it in System Settings > Privacy & Security > Accessibility';
const SCREEN_RECORDING_REQUIRED = 'Permission denied: Screen Recording is required for capture; ' +
  'grant it in System Settings > Privacy & Security > Screen Recording';

// The posted events of one call on a fresh session, reduced to what the
// binding decides (type, key code, click state, button number, scroll).
function postedBy(call) {
  const session = native.createSession();
  control.clearPosted();
  call(session);
  const posted = control.posted();
  session.dispose();
  return posted;
}

describe('[standin] creation and permissions', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  const cases = [
    // [trusted, capture access, options, expected error message or null]
    [false, false, {}, null],
    [false, false, { requireInputPermission: true, requireCapturePermission: true }, ACCESSIBILITY_REQUIRED],
    [false, true, { requireInputPermission: 'yes' }, ACCESSIBILITY_REQUIRED],
    [true, false, { requireCapturePermission: 1 }, SCREEN_RECORDING_REQUIRED],
    [true, false, Object.create({ requireCapturePermission: true }), SCREEN_RECORDING_REQUIRED],
    [false, true, { requireCapturePermission: true, requireInputPermission: 0 }, null],
    [true, true, { requireInputPermission: true, requireCapturePermission: true, linuxBackend: 3 }, null],
  ];
  for (const [trusted, capture, options, expected] of cases) {
    const label = `trusted ${trusted}, capture ${capture}, ${JSON.stringify(options)}${Object.getPrototypeOf(options) !== Object.prototype ? ' (inherited)' : ''}`;
    it(`${label}: ${expected ? 'refused' : 'created'}`, () => {
      control.setAccessibilityTrusted(trusted);
      control.setScreenCaptureAccess(capture);
      if (expected) {
        assert.throws(() => native.createSession(options), (e) => e.constructor === Error &&
          e.code === 'PermissionDenied' && e.message === expected);
        return;
      }
      const caps = native.createSession(options).capabilities();
      assert.equal(caps.backendName, 'macOS Quartz');
      assert.deepEqual(
        [caps.canInjectKeyboard, caps.canInjectMouse, caps.canTypeUnicode, caps.canWarpCursor, caps.canRecordEvents],
        Array(5).fill(trusted));
      assert.equal(caps.canCaptureScreen, capture);
      assert.deepEqual([caps.canReadCursorPosition, caps.supportsExtraMouseButtons, caps.supportsHighResolutionScroll,
        caps.canEnumerateMonitors, caps.requiresAccessibilityPermission, caps.requiresScreenRecordingPermission],
      Array(6).fill(true));
      assert.equal(Object.keys(caps).length, 13);
    });
  }
});

describe('[standin] input reaches the platform as posted events', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  const pick = (e) => ({ type: e.type, keyCode: e.keyCode });
  const cases = [
    ['keyDown(65540)', (s) => s.keyDown(65540), (p) => assert.deepEqual(p.map(pick), [{ type: T.KeyDown, keyCode: KEY_A }])],
    ['keyDown("4")', (s) => s.keyDown('4'), (p) => assert.deepEqual(p.map(pick), [{ type: T.KeyDown, keyCode: KEY_A }])],
    ['keyUp(4.9)', (s) => s.keyUp(4.9), (p) => assert.deepEqual(p.map(pick), [{ type: T.KeyUp, keyCode: KEY_A }])],
    ['typeText("ab")', (s) => s.typeText('ab'), (p) => assert.deepEqual(p.map(pick), [
      { type: T.KeyDown, keyCode: KEY_A }, { type: T.KeyUp, keyCode: KEY_A },
      { type: T.KeyDown, keyCode: KEY_B }, { type: T.KeyUp, keyCode: KEY_B }])],
    ['typeText("")', (s) => s.typeText(''), (p) => assert.deepEqual(p, [])],
    ['warpCursor(100.5, 200.25)', (s) => s.warpCursor(100.5, 200.25), (p) => {
      assert.deepEqual(p.map((e) => [e.type, e.x, e.y]), [[T.MouseMoved, 100.5, 200.25]]);
    }],
    ['button(0, true)', (s) => s.button(0, true), (p) => {
      assert.deepEqual(p.map((e) => [e.type, e.clickState]), [[T.LeftMouseDown, 0]]);
    }],
    ['button(0, "")', (s) => s.button(0, ''), (p) => assert.deepEqual(p.map((e) => [e.type, e.clickState]), [[T.LeftMouseUp, 0]])],
    ['button(256, true, 2)', (s) => s.button(256, true, 2), (p) => {
      assert.deepEqual(p.map((e) => [e.type, e.clickState]), [[T.LeftMouseDown, 2]]);
    }],
    ['button(4, 1, 1)', (s) => s.button(4, 1, 1), (p) => {
      assert.deepEqual(p.map((e) => [e.type, e.buttonNumber, e.clickState]), [[T.OtherMouseDown, 4, 1]]);
    }],
    ['scroll(0, -3)', (s) => s.scroll(0, -3), (p) => {
      assert.deepEqual(p.map((e) => [e.type, e.scrollUnits, e.wheels]), [[T.ScrollWheel, control.ScrollEventUnit.Line, [-3, 0]]]);
    }],
    ['scroll(1, 2, 257)', (s) => s.scroll(1, 2, 257), (p) => {
      // One to the right is -1 on the platform's second wheel, whose positive amounts scroll left.
      assert.deepEqual(p.map((e) => [e.type, e.scrollUnits, e.wheels]), [[T.ScrollWheel, control.ScrollEventUnit.Pixel, [2, -1]]]);
    }],
  ];
  for (const [label, call, check] of cases) {
    it(label, () => check(postedBy(call)));
  }

  const refusals = [
    ['keyDown()', (s) => s.keyDown(), { code: 'UnmappableInput', message: 'Cannot map input: Unknown' }],
    ['typeChar(-1)', (s) => s.typeChar(-1), { code: 'InvalidArgument', message: 'Invalid argument: not a valid Unicode scalar value' }],
    ['typeChar(0xD800)', (s) => s.typeChar(0xd800), { code: 'InvalidArgument', message: 'Invalid argument: not a valid Unicode scalar value' }],
    ['typeText(42)', (s) => s.typeText(42), (e) => !('code' in e)],
  ];
  for (const [label, call, expected] of refusals) {
    it(`${label} is refused and posts nothing`, () => {
      assert.deepEqual(postedBy((s) => assert.throws(() => call(s), expected)), []);
    });
  }

  it('reads back the pointer that warpCursor moved, as {x, y}', () => {
    // A display left of the main one holds the point (the system keeps the
    // pointer on the displays).
    control.setDisplays([
      { id: 1, x: 0, y: 0, width: 1512, height: 982, scale: 2, isMain: true },
      { id: 2, x: -1000, y: 0, width: 1000, height: 800, scale: 1, isMain: false },
    ]);
    const session = native.createSession();
    session.warpCursor(-300.5, 12.25);
    const position = session.cursorPosition();
    assert.deepEqual(Object.keys(position), ['x', 'y']);
    assert.deepEqual(position, { x: -300.5, y: 12.25 });
    assert.deepEqual(control.pointer(), { x: -300.5, y: 12.25 });
  });
});

describe('[standin] screen', { skip: flavour.skip }, () => {
  beforeEach(() => {
    control.reset();
    control.setDisplays([
      { id: 1, x: 0, y: 0, width: 40, height: 30, scale: 1, isMain: true },
      { id: 4294967295, x: -400, y: -300, width: 400, height: 300, scale: 2, isMain: false },
    ]);
  });

  // The stand-in's desktop starts as r = x, g = y, b = display id, opaque.
  const mainDesktop = (x, y, w, h) => Buffer.from(Array.from({ length: w * h }, (_, i) => {
    const px = x + (i % w);
    const py = y + Math.floor(i / w);
    return [px & 0xff, py & 0xff, 1, 255];
  }).flat());

  it('lists the monitors primary first with every key in order and exact bounds', () => {
    const monitors = native.createSession().enumerateMonitors();
    assert.deepEqual(monitors.map((m) => m.id), [1, 4294967295]);
    assert.deepEqual(Object.keys(monitors[1]), ['id', 'name', 'isPrimary', 'logicalBounds', 'physicalBounds', 'scaleFactor']);
    const { logicalBounds, physicalBounds, isPrimary, scaleFactor } = monitors[1];
    assert.deepEqual({ logicalBounds, physicalBounds, isPrimary, scaleFactor }, {
      logicalBounds: { origin: { x: -400, y: -300 }, size: { width: 400, height: 300 } },
      physicalBounds: { origin: { x: -800, y: -600 }, size: { width: 800, height: 600 } },
      isPrimary: false,
      scaleFactor: 2,
    });
    assert.equal(typeof monitors[0].name, 'string');
  });

  it('captures a region of the desktop pixel for pixel', () => {
    control.setDesktopPixel(1, 1, 2, 200, 100, 50);
    const image = native.createSession().captureRegion(0, 0, 2, 3);
    assert.deepEqual([image.width(), image.height()], [2, 3]);
    const expected = mainDesktop(0, 0, 2, 3);
    expected.set([200, 100, 50, 255], (2 * 2 + 1) * 4);
    assert.deepEqual(image.toBuffer(), expected);
  });

  it('truncates captureRegion(10.7, -5.2, 1, 1) to the region at (10, -5)', () => {
    native.createSession().captureRegion(10.7, -5.2, 1, 1);
    assert.deepEqual(control.captureRequests().composited.map(({ x, y, width, height }) => [x, y, width, height]),
      [[10, -5, 1, 1]]);
  });

  it('refuses an empty region before asking the platform', () => {
    assert.throws(() => native.createSession().captureRegion(0, 0), {
      code: 'InvalidArgument', message: 'Invalid argument: capture region must have positive size',
    });
    assert.deepEqual(control.captureRequests(), { displays: [], composited: [] });
  });

  it('reports an empty platform image as CaptureFailed with the exact message', () => {
    control.nextCaptureReturnsEmptyImage();
    assert.throws(() => native.createSession().captureRegion(0, 0, 2, 2), (e) => e.constructor === Error &&
      e.code === 'CaptureFailed' && e.message === 'Screen capture failed: captured image is empty');
  });

  it('reads one pixel as {r, g, b, a}', () => {
    const colour = native.createSession().pixel(5, 7);
    assert.deepEqual(Object.keys(colour), ['r', 'g', 'b', 'a']);
    assert.deepEqual(colour, { r: 5, g: 7, b: 1, a: 255 });
  });

  it('keeps a NativeImage usable after its session was disposed and collected', () => {
    let session = native.createSession();
    const image = session.captureRegion(3, 4, 3, 2);
    session.dispose();
    session = null;
    global.gc?.();
    assert.deepEqual(image.toBuffer(), mainDesktop(3, 4, 3, 2));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-standin-'));
    try {
      image.savePng(path.join(dir, 'shot.png'));
      const png = fs.readFileSync(path.join(dir, 'shot.png'));
      assert.equal(png.toString('latin1', 1, 4), 'PNG');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [3, 2]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('[standin] what the system refuses', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('a worker thread types on the keys of the main thread\'s layout table, without asking the input-source service', async () => {
    // The service traps off the main thread; a session made here leaves a table.
    const mainSession = native.createSession();
    const { Worker } = require('node:worker_threads');
    const { once } = require('node:events');
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const native = require(${JSON.stringify(flavour.modulePath)});
      const session = native.createSession();
      session.typeText('ab');
      session.dispose();
      parentPort.postMessage('typed');
    `, { eval: true });
    const [message] = await once(worker, 'message');
    await once(worker, 'exit');
    assert.equal(message, 'typed');
    assert.deepEqual(control.posted().map((e) => [e.type, e.keyCode, e.text]), [
      [T.KeyDown, KEY_A, 'a'], [T.KeyUp, KEY_A, 'a'], [T.KeyDown, KEY_B, 'b'], [T.KeyUp, KEY_B, 'b'],
    ]);
    mainSession.dispose();
  });

  it('a recording without the listen permission throws before any tap exists, and recording works once granted', () => {
    const session = native.createSession();
    control.setListenEventAccess(false);
    assert.throws(() => session.startEventTap(() => {}), (e) => e.constructor === Error &&
      e.code === 'PermissionDenied' && e.message === 'Permission denied: Input Monitoring (event recording)');
    assert.equal(control.liveTapCount(), 0);
    assert.equal(session.isEventTapRunning(), false);
    control.setListenEventAccess(true);
    session.startEventTap(() => {});
    assert.equal(control.enabledTapCount(), 1);
    session.dispose();
    assert.equal(control.liveTapCount(), 0);
  });

  it('a capture without Screen Recording throws instead of returning the blank image the system gives', () => {
    const session = native.createSession();
    control.setScreenCaptureAccess(false);
    assert.throws(() => session.captureRegion(0, 0, 2, 2), (e) => e.constructor === Error &&
      e.code === 'PermissionDenied' && e.message === 'Permission denied: Screen Recording');
    assert.deepEqual(control.captureRequests().composited, []);
  });
});

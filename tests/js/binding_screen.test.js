'use strict';
// Monitors, capture, pixels and NativeImage on the fake flavour. The fake
// desktop's pixel (x, y) is (x mod 256, y mod 256, (x + y) mod 256, 255), so
// the bytes show exactly which region reached the backend.
const { describe, it, beforeEach, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fake } = require('./helpers/flavours');

const flavour = fake();
const { native, control } = flavour;

function desktopBytes(x, y, width, height) {
  const bytes = [];
  for (let row = 0; row < height; row += 1) {
    for (let col = 0; col < width; col += 1) {
      const px = x + col;
      const py = y + row;
      bytes.push(px & 0xff, py & 0xff, (px + py) & 0xff, 255);
    }
  }
  return Buffer.from(bytes);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-binding-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

describe('captureRegion and NativeImage', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('returns an image of the region with its pixels row by row', () => {
    const image = native.createSession().captureRegion(3, 250, 2, 3);
    assert.equal(image.width(), 2);
    assert.equal(image.height(), 3);
    assert.deepEqual(image.toBuffer(), desktopBytes(3, 250, 2, 3));
    assert.equal(image.toBuffer().length, 24);
  });

  const coercions = [
    [[10.7, -5.2, 1, 1], 'capture 10,-5 1x1'],
    [['7', null, '2', 1.99], 'capture 7,0 2x1'],
    [[2 ** 32 + 5, -(2 ** 31) - 1, 1, 1], 'capture 5,2147483647 1x1'],
  ];
  for (const [args, expected] of coercions) {
    it(`captureRegion(${args.map(String).join(', ')}) reaches the backend as ${expected}`, () => {
      native.createSession().captureRegion(...args);
      assert.equal(control.calls().at(-1), expected);
    });
  }

  it('refuses an empty region with the facade error and no backend call', () => {
    const session = native.createSession();
    for (const args of [[0, 0], [0, 0, 1, 0], [0, 0, -1, 5]]) {
      assert.throws(() => session.captureRegion(...args), {
        code: 'InvalidArgument',
        message: 'Invalid argument: capture region must have positive size',
      });
    }
    assert.equal(control.calls().some((c) => c.startsWith('capture')), false);
  });

  it('copies the pixels into a new buffer on every call', () => {
    const image = native.createSession().captureRegion(0, 0, 2, 2);
    const first = image.toBuffer();
    first.fill(9);
    const second = image.toBuffer();
    assert.notEqual(first.buffer, second.buffer);
    assert.deepEqual(second, desktopBytes(0, 0, 2, 2));
  });

  it('outlives its session: size, bytes and PNG output still work after dispose', () => {
    const session = native.createSession();
    const image = session.captureRegion(100, 200, 3, 2);
    session.dispose();
    global.gc?.();
    assert.equal(image.width(), 3);
    assert.deepEqual(image.toBuffer(), desktopBytes(100, 200, 3, 2));
    const file = path.join(tmp, 'after-dispose.png');
    assert.equal(image.savePng(file), undefined);
    const png = fs.readFileSync(file);
    assert.deepEqual(png.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    assert.equal(png.readUInt32BE(16), 3, 'IHDR width');
    assert.equal(png.readUInt32BE(20), 2, 'IHDR height');
  });

  it('savePng takes only a string path and writes nothing otherwise', () => {
    const image = native.createSession().captureRegion(0, 0, 1, 1);
    for (const args of [[], [42], [{ toString: () => path.join(tmp, 'x.png') }]]) {
      assert.throws(() => image.savePng(...args), { name: 'TypeError', message: 'savePng(path: string) expected' });
    }
    assert.deepEqual(fs.readdirSync(tmp).filter((f) => f === 'x.png'), []);
  });

  it('savePng reports an unwritable path as IoError', () => {
    const image = native.createSession().captureRegion(0, 0, 1, 1);
    const error = (() => { try { image.savePng(path.join(tmp, 'missing-dir', 'x.png')); } catch (e) { return e; } })();
    assert.equal(error?.code, 'IoError');
    assert.match(error.message, /^I\/O error: /);
  });

  it('cannot be constructed from JavaScript', () => {
    const NativeImage = native.createSession().captureRegion(0, 0, 1, 1).constructor;
    assert.equal(NativeImage.name, 'NativeImage');
    for (const args of [[], [{}], [Buffer.alloc(4)]]) {
      assert.throws(() => new NativeImage(...args), (e) => e.constructor === Error &&
        e.message === 'NativeImage is not constructible directly');
    }
    assert.deepEqual(Reflect.ownKeys(NativeImage.prototype).filter((k) => k !== 'constructor'),
      ['width', 'height', 'savePng', 'toBuffer']);
  });
});

describe('pixel', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('returns {r, g, b, a} of the physical pixel', () => {
    const colour = native.createSession().pixel(5.9, '7');
    assert.deepEqual(Object.keys(colour), ['r', 'g', 'b', 'a']);
    assert.deepEqual(colour, { r: 5, g: 7, b: 12, a: 255 });
  });

  it('passes a capture failure through with its code', () => {
    const session = native.createSession();
    control.failNext('capture', 1, 'Permission denied: Screen Recording');
    assert.throws(() => session.pixel(0, 0), { code: 'PermissionDenied', message: 'Permission denied: Screen Recording' });
  });
});

describe('enumerateMonitors', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('builds every monitor with its keys in order, negative origins and unsigned ids intact', () => {
    control.setMonitors([
      { id: 4294967295, name: 'Left\0Panel', isPrimary: false, logical: [-400.5, -300, 400.5, 300],
        physical: [-800, -600, 801, 600], scale: 2 },
      { id: 1, name: 'Main', isPrimary: true, logical: [0, 0, 1440, 900], physical: [0, 0, 2880, 1800], scale: 2 },
    ]);
    const monitors = native.createSession().enumerateMonitors();
    assert.ok(Array.isArray(monitors));
    assert.deepEqual(monitors.map((m) => m.name), ['Main', 'Left\0Panel'], 'primary first');
    const left = monitors[1];
    assert.deepEqual(Object.keys(left), ['id', 'name', 'isPrimary', 'logicalBounds', 'physicalBounds', 'scaleFactor']);
    for (const bounds of [left.logicalBounds, left.physicalBounds]) {
      assert.deepEqual(Object.keys(bounds), ['origin', 'size']);
      assert.deepEqual(Object.keys(bounds.origin), ['x', 'y']);
      assert.deepEqual(Object.keys(bounds.size), ['width', 'height']);
    }
    assert.deepEqual(left, {
      id: 4294967295, name: 'Left\0Panel', isPrimary: false,
      logicalBounds: { origin: { x: -400.5, y: -300 }, size: { width: 400.5, height: 300 } },
      physicalBounds: { origin: { x: -800, y: -600 }, size: { width: 801, height: 600 } },
      scaleFactor: 2,
    });
  });

  it('gives an empty array for no monitors', () => {
    control.setMonitors([]);
    assert.deepEqual(native.createSession().enumerateMonitors(), []);
  });
});

describe('NativeImage and foreign externals', { skip: flavour.skip }, () => {
  it('refuses an external that the module did not make, without reading it', () => {
    const NativeImage = native.createSession().captureRegion(0, 0, 1, 1).constructor;
    assert.throws(() => new NativeImage(control.foreignExternal()), (e) => e.constructor === Error &&
      e.message === 'NativeImage is not constructible directly');
    global.gc?.();
  });
});

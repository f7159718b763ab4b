'use strict';
// Screen capture through the product module on private Xvfb servers of 24,
// 16 and 30 bits: colours painted by another client (the observer) come back
// at odd origins, off-screen parts are opaque black, large captures (read in
// bands) agree with small ones, and the pixels of dropped images are given
// back while a program keeps capturing.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, startObserver, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);
const tick = () => new Promise((resolve) => setImmediate(resolve));

// Channels narrower than 8 bits (16-bit servers) cannot hold every value.
const servers = [
  { depth: 24, tolerance: 0 },
  { depth: 16, tolerance: 8 },
  { depth: 30, tolerance: 1 },
];
const stripes = [0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x8040c0];
const rgbOf = (hex) => [hex >> 16, (hex >> 8) & 0xff, hex & 0xff];

function pixelAt(image, x, y) {
  const bytes = image.toBuffer();
  const at = (y * image.width() + x) * 4;
  return [...bytes.subarray(at, at + 4)];
}

function assertColour(got, hex, tolerance, what) {
  const want = rgbOf(hex);
  const off = want.some((v, i) => Math.abs(v - got[i]) > tolerance);
  assert.ok(!off && got[3] === 255, `${what}: got ${got.join(',')}, want ${want.join(',')},255`);
}

for (const { depth, tolerance } of servers) {
  describe(`capture through the product module at ${depth} bits`, { skip }, () => {
    let server;
    let observer;
    let session;

    before(async () => {
      server = await startXvfb({ screen: `1280x1024x${depth}` });
      process.env.DISPLAY = server.display;
      observer = await startObserver(server.display, '1280x1024+0+0');
      // The observer window starts black; a line of one-pixel stripes from x 101.
      for (let i = 0; i < stripes.length; i++) await observer.fill(101 + i, 57, 1, 3, stripes[i]);
      // Two-pixel corners for the off-screen cases, and lines every 97 rows
      // for the large capture.
      await observer.fill(0, 0, 2, 2, 0xffffff);
      await observer.fill(1278, 1022, 2, 2, 0x00ff00);
      for (let y = 100; y < 1024; y += 97) await observer.fill(0, y, 1280, 1, stripes[(y / 97) % 3 | 0]);
      session = require(modulePath).createSession();
    });

    after(async () => {
      if (session) session.dispose();
      if (observer) await observer.close();
      if (server) await server.stop();
    });

    it('returns the painted colours at an odd origin, every pixel opaque', () => {
      const image = session.captureRegion(100, 56, 7, 5);
      assert.equal(image.width(), 7);
      assert.equal(image.height(), 5);
      assert.equal(image.toBuffer().length, 7 * 5 * 4);
      for (let i = 0; i < stripes.length; i++) {
        assertColour(pixelAt(image, 1 + i, 1), stripes[i], tolerance, `stripe ${i}`);
        assertColour(pixelAt(image, 1 + i, 3), stripes[i], tolerance, `stripe ${i}, lower row`);
      }
      assertColour(pixelAt(image, 0, 0), 0, 0, 'left of the stripes');
      assertColour(pixelAt(image, 6, 4), 0, 0, 'right of the stripes');
      const buffer = image.toBuffer();
      for (let i = 3; i < buffer.length; i += 4) assert.equal(buffer[i], 255, `alpha of pixel ${(i - 3) / 4}`);
    });

    it('fills what lies off the screen with opaque black', () => {
      const corner = session.captureRegion(-3, -2, 5, 4);
      assertColour(pixelAt(corner, 0, 0), 0, 0, 'above and left of the screen');
      assertColour(pixelAt(corner, 2, 1), 0, 0, 'above the screen');
      assertColour(pixelAt(corner, 3, 2), 0xffffff, 0, 'the top-left corner');
      const far = session.captureRegion(1278, 1022, 4, 4);
      assertColour(pixelAt(far, 1, 1), 0x00ff00, tolerance, 'the bottom-right corner');
      assertColour(pixelAt(far, 2, 1), 0, 0, 'right of the screen');
      assertColour(pixelAt(far, 1, 2), 0, 0, 'below the screen');
      const off = session.captureRegion(5000, -700, 3, 2).toBuffer();
      assert.deepEqual([...off], [0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]);
    });

    it('reads a large region, hanging over every edge, exactly as small ones and pixel() read it', () => {
      const whole = session.captureRegion(-3, -2, 1287, 1029);
      const bytes = whole.toBuffer();
      assert.equal(bytes.length, 1287 * 1029 * 4);
      for (const [x, y, w, h] of [[0, 0, 9, 9], [100, 56, 7, 5], [600, 390, 40, 200], [1270, 1015, 10, 9]]) {
        const part = session.captureRegion(x, y, w, h).toBuffer();
        for (let row = 0; row < h; row++) {
          const at = ((y + 2 + row) * 1287 + x + 3) * 4;
          assert.deepEqual(part.subarray(row * w * 4, (row + 1) * w * 4), bytes.subarray(at, at + w * 4),
            `row ${row} of ${w}x${h} at ${x},${y}`);
        }
      }
      for (let y = 100; y < 1024; y += 97) {
        const colour = session.pixel(640, y);
        assert.deepEqual([colour.r, colour.g, colour.b, colour.a], pixelAt(whole, 643, y + 2), `line at y ${y}`);
        assertColour(pixelAt(whole, 643, y + 2), stripes[(y / 97) % 3 | 0], tolerance, `line at y ${y}`);
        assertColour(pixelAt(whole, 643, y + 3), 0, 0, `below the line at y ${y}`);
      }
    });

    if (depth === 24) {
      it('gives the pixels of dropped images back while captures go on', async () => {
        // 100 full-screen images are 500 MB of pixels; the engine learns of
        // them and collects, so the process stays far below that.
        await tick();
        const start = process.memoryUsage().rss;
        let peak = start;
        for (let i = 0; i < 100; i++) {
          session.captureRegion(0, 0, 1280, 1024);
          await tick();
          peak = Math.max(peak, process.memoryUsage().rss);
        }
        assert.ok(peak - start < 250e6, `the process grew by ${((peak - start) / 1e6).toFixed(0)} MB`);
      });
    }
  });
}

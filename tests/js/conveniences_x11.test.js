'use strict';
// The conveniences of the promise surface on a private Xvfb with openbox:
// needles painted by the observer (a separate X client) at known places are
// found, found again when they appear and reported gone when painted over;
// hotkeys arrive at the observer in order; window control is read back by
// xwininfo and xprop; the clipboard by xclip.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { buildDir } = require('./helpers/flavours');
const { canRun } = require('./helpers/x11');
const { startOpenboxDesktop } = require('./helpers/openbox_desktop');

const modulePath = path.join(buildDir, 'kestrow_ts_native.node');
const has = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`)
  || (!has('openbox') && 'openbox is not installed') || (!has('xclip') && 'xclip is not installed');
const { useKeyTable } = require('../../lib/conveniences.js');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A PNG of RGBA rows (a minimal encoder: one IDAT, filter 0), so that
// needles are built here, independently of the module's own encoder.
function png(width, height, pixelAt) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const [r, g, b, a = 255] = pixelAt(x, y);
      raw.set([r, g, b, a], y * (width * 4 + 1) + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The needle: three bars on white, 48x32, painted by the observer as fills.
const bars = [[0, 0, 48, 32, 0xffffff], [4, 4, 10, 24, 0xcc2020], [19, 8, 10, 20, 0x20a040], [34, 2, 10, 28, 0x2040c0]];
const needlePng = png(48, 32, (x, y) => {
  let colour = 0;
  for (const [bx, by, bw, bh, rgb] of bars) if (x >= bx && x < bx + bw && y >= by && y < by + bh) colour = rgb;
  return [colour >> 16, (colour >> 8) & 0xff, colour & 0xff];
});

describe('conveniences on X11 under openbox', { skip }, () => {
  let desktop;
  let server;
  let observer;
  let session;
  let origin; // the observer window's top left on the screen
  let windowId;
  const display = () => server.display;
  const run = (command) => spawnSync('sh', ['-c', command], { env: { ...process.env, DISPLAY: display() }, encoding: 'utf8' });

  const paintNeedle = async (x, y) => {
    for (const [bx, by, bw, bh, rgb] of bars) await observer.fill(x + bx, y + by, bw, bh, rgb);
    await observer.sync();
  };

  before(async () => {
    desktop = await startOpenboxDesktop(modulePath, { beforeSession: () => useKeyTable(require('../../lib/key_table.js').Key) });
    ({ server, session, observer } = desktop);
    const found = await desktop.observerWindow();
    windowId = found.id;
    origin = found.frame.origin;
    await observer.fill(0, 0, 600, 400, 0x808080);
  });

  after(async () => {
    if (desktop) await desktop.close();
  });

  it('finds painted needles where they are, every copy once, and nothing that is not there', async () => {
    await paintNeedle(40, 50);
    await paintNeedle(300, 220);
    // A copy with its last bar painted over: close, not the same.
    await paintNeedle(420, 40);
    await observer.fill(420 + 34, 40 + 2, 10, 28, 0xffffff);
    await observer.sync();
    const at = (x, y) => ({ x: origin.x + x, y: origin.y + y });

    const best = await session.screen.find(needlePng, { confidence: 1 });
    assert.deepEqual({ x: best.x, y: best.y, width: best.width, height: best.height }, { ...at(40, 50), width: 48, height: 32 });
    const exact = await session.screen.findAll(needlePng, { confidence: 1 });
    assert.deepEqual(exact.map((m) => [m.x, m.y]).sort(), [at(40, 50), at(300, 220)].map((p) => [p.x, p.y]).sort());
    const loose = await session.screen.findAll(needlePng, { confidence: 0.5 });
    assert.ok(loose.some((m) => m.x === origin.x + 420 && m.y === origin.y + 40), JSON.stringify(loose));
    assert.equal((await session.screen.findAll(needlePng, { confidence: 0.97 })).length, 2);

    // In a region, in screen coordinates; in a captured image, in its own.
    const inRegion = await session.screen.find(needlePng, { confidence: 0.95, region: { ...at(250, 180), width: 200, height: 120 } });
    assert.deepEqual([inRegion.x, inRegion.y], [at(300, 220).x, at(300, 220).y]);
    const shot = await session.screen.capture({ ...at(0, 0), width: 600, height: 400 });
    const inImage = await shot.find(needlePng, { confidence: 1 });
    assert.deepEqual([inImage.x, inImage.y], [40, 50]);
    const piece = shot.crop({ x: 300, y: 220, width: 48, height: 32 });
    assert.equal((await shot.findAll(piece, { confidence: 1 })).length, 2);

    // Nothing on the screen has an 8-pixel checkerboard.
    const absent = png(48, 32, (x, y) => (((x >> 3) + (y >> 3)) % 2 ? [250, 0, 250] : [0, 250, 250]));
    assert.equal(await session.screen.find(absent, { confidence: 0.9 }), null);
  });

  it('waits for a needle to appear and to go, and times out with a code', async () => {
    await observer.fill(0, 0, 600, 400, 0x808080);
    await observer.sync();
    const appearing = session.screen.waitFor(needlePng, { confidence: 0.95, timeout: 5000 });
    await sleep(200);
    await paintNeedle(200, 100);
    const seen = await appearing;
    assert.deepEqual([seen.x, seen.y], [origin.x + 200, origin.y + 100]);
    const going = session.screen.waitUntilGone(needlePng, { confidence: 0.95, timeout: 5000 });
    await sleep(200);
    await observer.fill(200, 100, 48, 32, 0x808080);
    await observer.sync();
    await going;
    await assert.rejects(session.screen.waitFor(needlePng, { confidence: 0.95, timeout: 300 }), { code: 'Timeout' });
    const controller = new AbortController();
    const aborted = session.screen.waitFor(needlePng, { timeout: 5000, signal: controller.signal });
    setTimeout(() => controller.abort(), 100);
    await assert.rejects(aborted, { name: 'AbortError' });

    const spot = { x: origin.x + 10, y: origin.y + 10 };
    assert.equal(await session.screen.pixelMatches(spot, { r: 0x80, g: 0x80, b: 0x80 }), true);
    assert.equal(await session.screen.pixelMatches(spot, { r: 0x84, g: 0x80, b: 0x80 }, 3), false);
    const pixel = session.screen.waitForPixel(spot, { r: 0x10, g: 0x20, b: 0x30 }, { tolerance: 2, timeout: 5000 });
    await sleep(100);
    await observer.fill(0, 0, 50, 50, 0x112030);
    assert.deepEqual(await pixel, { r: 0x11, g: 0x20, b: 0x30, a: 255 });
    const listed = await session.windows.waitFor((w) => w.id === windowId, { timeout: 2000 });
    assert.equal(listed.id, windowId);
    await assert.rejects(session.windows.waitFor(() => false, { timeout: 200 }), { code: 'Timeout' });
  });

  it('refuses what cannot be searched', async () => {
    await assert.rejects(session.screen.find(needlePng, { confidence: 0 }), RangeError);
    await assert.rejects(session.screen.find(Buffer.from('not a png')), { code: 'InvalidArgument' });
    await assert.rejects(session.screen.find(42), TypeError);
    await assert.rejects(session.keyboard.tap('Contrl+T'), { message: /close names: LeftControl, RightControl/ });
  });

  it('clicks where asked, scrolls by direction, and eases along a seeded curve to the exact end', async () => {
    await session.windows.activate(windowId);
    await session.pointer.click({ at: { x: origin.x + 30, y: origin.y + 40 }, button: 0 });
    await session.pointer.scrollDown(2);
    await session.pointer.position();
    // A click on a window the manager has not focused yet reaches it late
    // (the manager takes it first, then lets it through).
    let lines = [];
    for (const deadline = Date.now() + 3000; Date.now() < deadline; await sleep(20)) {
      lines = lines.concat(await observer.sync());
      if (lines.filter((line) => line.startsWith('button up 5 ')).length === 2) break;
    }
    assert.ok(lines.includes(`button down 1 ${origin.x + 30} ${origin.y + 40}`), lines.join('\n'));
    assert.equal(lines.filter((line) => line.startsWith('button down 5 ')).length, 2);

    const from = { x: origin.x + 50, y: origin.y + 200 };
    const to = { x: origin.x + 450, y: origin.y + 200 };
    const path = async () => {
      await session.pointer.move(from);
      await session.pointer.position();
      await observer.sync();
      await session.pointer.moveSmooth(to, { durationMs: 40, steps: 20, easing: 'easeInOutQuad', curve: { seed: 7 } });
      await session.pointer.position();
      return (await observer.sync()).filter((line) => line.startsWith('motion ') && line !== `motion ${from.x} ${from.y}`);
    };
    const first = await path();
    const second = await path();
    assert.deepEqual(second, first, 'the same seed draws the same curve');
    assert.equal(first[first.length - 1], `motion ${to.x} ${to.y}`);
    assert.ok(first.some((line) => Math.abs(Number(line.split(' ')[2]) - from.y) > 5), 'the path bends off the line');
  });

  it('presses a chord in order and lets go in reverse, as the observer sees it', async () => {
    await session.windows.activate(windowId);
    await observer.sync();
    await session.keyboard.tap('Control+Shift+T');
    await session.keyboard.hotkey('Control', 'F');
    await session.pointer.position();
    const keys = (await observer.sync()).filter((line) => line.startsWith('key ')).map((line) => line.split(' '));
    // Each chord: its keys down in order (Control_L, Shift_L, T; Control_L, f), then the same keycodes up in reverse.
    const chords = [keys.slice(0, 6), keys.slice(6)];
    assert.equal(keys.length, 10, keys.join('\n'));
    for (const [chord, keysyms] of [[chords[0], ['0xffe3', '0xffe1', '0x54']], [chords[1], ['0xffe3', '0x66']]]) {
      const downs = chord.slice(0, keysyms.length);
      const ups = chord.slice(keysyms.length);
      assert.deepEqual(downs.map((k) => [k[1], k[3]]), keysyms.map((sym) => ['down', sym]));
      assert.deepEqual(ups.map((k) => [k[1], k[2]]), downs.map((k) => ['up', k[2]]).reverse());
    }
  });

  it('moves, resizes, maximizes, restores, minimizes and captures a window, as xwininfo and xprop see it', async () => {
    const info = () => run(`xwininfo -id ${windowId}`).stdout;
    const field = (text, name) => Number(text.match(new RegExp(`${name}: +(-?\\d+)`))[1]);
    await session.windows.move(windowId, { x: 150, y: 120 });
    await session.windows.resize(windowId, { width: 500, height: 300 });
    let seen = info();
    assert.deepEqual([field(seen, 'Absolute upper-left X'), field(seen, 'Absolute upper-left Y'), field(seen, 'Width'),
      field(seen, 'Height')], [150, 120, 500, 300]);
    await session.windows.maximize(windowId);
    assert.match(run(`xprop -id ${windowId} _NET_WM_STATE`).stdout, /MAXIMIZED_VERT.*MAXIMIZED_HORZ|MAXIMIZED_HORZ.*MAXIMIZED_VERT/);
    await session.windows.restore(windowId);
    assert.equal(field(info(), 'Width'), 500);
    await session.windows.minimize(windowId);
    assert.match(run(`xprop -id ${windowId} WM_STATE`).stdout, /Iconic/);
    await assert.rejects(session.windows.capture(windowId), { code: 'CaptureFailed' });
    await session.windows.restore(windowId);
    await session.windows.activate(windowId);
    assert.equal(await session.windows.active(), windowId);
    await observer.fill(0, 0, 500, 300, 0x336699);
    await observer.sync();
    // The server repaints the window soon after it is mapped again.
    let picture = null;
    const deadline = Date.now() + 3000;
    do {
      picture = await session.windows.capture(windowId);
      if (picture.pixel(250, 150).b === 0x99) break;
      await sleep(50);
    } while (Date.now() < deadline);
    assert.deepEqual([picture.width, picture.height], [500, 300]);
    assert.deepEqual(picture.pixel(250, 150), { r: 0x33, g: 0x66, b: 0x99, a: 255 });
    await assert.rejects(session.windows.move(0x7fffff, { x: 0, y: 0 }), { code: 'WindowNotFound' });
  });

  it('writes the clipboard for xclip to paste, and reads what xclip copied', async () => {
    const text = 'copied by kestrow: é ✓ 😀';
    await session.clipboard.writeText(text);
    await session.clipboard.writeText('primary text', { selection: 'primary' });
    assert.equal(run('xclip -o -selection clipboard').stdout, text);
    assert.equal(run('xclip -o -selection primary').stdout, 'primary text');
    run("printf 'from xclip: \\303\\251' | xclip -i -loops 1 -selection clipboard >/dev/null 2>&1");
    // xclip takes the selection in the background, a moment after it returns.
    let pasted = null;
    for (const deadline = Date.now() + 3000; Date.now() < deadline && pasted !== 'from xclip: é'; await sleep(20)) {
      pasted = await session.clipboard.readText();
    }
    assert.equal(pasted, 'from xclip: é');
    assert.equal(await session.clipboard.readText({ selection: 'primary' }), 'primary text');
  });
});

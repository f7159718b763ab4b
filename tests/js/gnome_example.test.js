'use strict';
// The README's example, as printed there, under a private headless GNOME
// (scripts/with-mutter.sh, German keyboard layout so that its text is on the
// layout): it types into a GTK3 Wayland window, clicks it, and captures what
// the window painted.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const root = path.resolve(__dirname, '..', '..');
const hasMutter = spawnSync('sh', ['-c', 'command -v mutter && command -v pipewire'], { encoding: 'utf8' }).status === 0;

function readmeExample() {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const match = /```js\n(\/\/ example\.mjs[\s\S]*?)```/.exec(readme);
  assert.ok(match, 'README.md has the example');
  return match[1];
}

// The pixel at (x, y) of an 8-bit RGB, RGBA or palette PNG (what LodePNG
// picks for the picture), as RGBA.
function pngPixel(file, x, y) {
  const png = fs.readFileSync(file);
  const width = png.readUInt32BE(16);
  const channels = { 2: 3, 3: 1, 6: 4 }[png[25]];
  assert.ok(png[24] === 8 && channels, `an 8-bit RGB, RGBA or palette PNG, not depth ${png[24]} type ${png[25]}`);
  const chunks = [];
  let palette = null;
  let alphas = Buffer.alloc(0);
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    if (type === 'PLTE') palette = png.subarray(at + 8, at + 8 + length);
    if (type === 'tRNS') alphas = png.subarray(at + 8, at + 8 + length);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let row;
  for (let r = 0; r <= y; r += 1) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a); const pb = Math.abs(p - b); const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = (line[i] + add) & 0xff;
    }
    previous = row;
  }
  const height = png.readUInt32BE(20);
  if (channels === 1) {
    const index = row[x];
    return { width, height, rgba: [...palette.subarray(index * 3, index * 3 + 3), index < alphas.length ? alphas[index] : 255] };
  }
  return { width, height, rgba: [...row.subarray(x * channels, x * channels + 3), channels === 4 ? row[x * 4 + 3] : 255] };
}

describe('the README example under headless GNOME', { skip: !hasMutter && 'mutter or pipewire is not installed' }, () => {
  it('types, clicks and captures', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-readme-'));
    try {
      fs.chmodSync(dir, 0o777);  // the session runs as the ordinary user of with-mutter.sh
      fs.writeFileSync(path.join(dir, 'example.mjs'), readmeExample());
      fs.copyFileSync(path.join(__dirname, 'helpers', 'gnome_example_driver.mjs'), path.join(dir, 'driver.mjs'));
      fs.mkdirSync(path.join(dir, 'node_modules'));
      fs.symlinkSync(root, path.join(dir, 'node_modules', 'kestrow-ts'));
      const run = spawnSync('sh', [path.join(root, 'scripts', 'with-mutter.sh'), process.execPath, 'driver.mjs',
        path.join(__dirname, '..', 'remote_desktop', 'observer.py')],
      { cwd: dir, encoding: 'utf8', env: { ...process.env, MUTTER_XKB_LAYOUT: 'de' }, timeout: 60000 });
      const last = run.stdout.trim().split('\n').pop();
      const result = JSON.parse(last || '{}');
      assert.equal(result.error, null, run.stderr);
      assert.equal(result.text, 'Hello, wörld €');
      assert.deepEqual(result.buttons, ['button 1 200 150 1']);
      // The observer paints rgb(51, 102, 153) beside its text view.
      const shot = pngPixel(path.join(dir, 'shot.png'), 600, 400);
      assert.deepEqual([shot.width, shot.height], [640, 480]);
      assert.deepEqual(shot.rgba, [51, 102, 153, 255]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

'use strict';
// The X11 backend as a client of XWayland, the X server of a Wayland
// desktop (headless sway from scripts/with-sway.sh): typing reaches X
// windows, also after a Wayland virtual keyboard (wtype) set a keymap of its
// own (one without a modifier map), off-keymap characters included, and
// capture, which would be black, is refused and said to be unavailable.
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { productModulePath, root } = require('./helpers/flavours');
const { canRun, observerPath } = require('./helpers/x11');

const modulePath = productModulePath();
const withSway = path.join(root, 'scripts', 'with-sway.sh');
const tools = ['sway', 'Xwayland', 'wtype'].filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`) ||
  (tools.length > 0 && `not installed: ${tools.join(', ')}`);

// Runs inside sway: the observer window, then the session; prints one JSON
// line of what happened.
const inside = `
const { spawn, spawnSync } = require('node:child_process');
const readline = require('node:readline');
const observer = spawn(${JSON.stringify(observerPath)}, ['--geometry', '800x600+0+0'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = [];
readline.createInterface({ input: observer.stdout }).on('line', (line) => lines.push(line));
const until = async (test) => { for (let i = 0; i < 400 && !lines.some(test); i += 1) await new Promise((r) => setTimeout(r, 25)); };
const typed = () => lines.filter((l) => l.startsWith('key down') && !l.endsWith(' -'))
  .map((l) => String.fromCodePoint(...l.split(' ')[4].split(',').map((u) => parseInt(u.slice(2), 16)))).join('');
const sync = async () => { lines.length = 0; observer.stdin.write('sync\\n'); await until((l) => l === 'synced'); };
(async () => {
  const result = {};
  await until((l) => l.startsWith('ready'));
  // X11 by name: on a Wayland session the automatic choice is Wayland.
  const s = require(${JSON.stringify(modulePath)}).createSession({ linuxBackend: 1 });
  result.capabilities = s.capabilities();
  await sync();
  s.typeText('a€λ😀');
  await sync();
  result.beforeWtype = typed();
  result.wtype = spawnSync('wtype', ['q']).status;
  await new Promise((r) => setTimeout(r, 300));
  await sync();
  s.typeText('Hi €λ');
  await sync();
  result.afterWtype = typed();
  try { s.captureRegion(0, 0, 10, 10); result.capture = 'captured'; } catch (e) { result.capture = e.code + ' ' + e.message; }
  s.dispose();
  observer.stdin.end('quit\\n');
  process.stdout.write(JSON.stringify(result) + '\\n');
})().catch((e) => { process.stdout.write(JSON.stringify({ failed: String(e && e.stack) }) + '\\n'); process.exit(1); });
`;

describe('X11 under XWayland (headless sway)', { skip }, () => {
  let result;
  before(() => {
    const run = spawnSync('sh', [withSway, '--xwayland', process.execPath, '-e', inside], { encoding: 'utf8', timeout: 60000 });
    const line = run.stdout.trim().split('\n').pop();
    assert.ok(line && line.startsWith('{'), `no result from the run under sway (status ${run.status}, signal ${run.signal}): ${run.stderr}`);
    result = JSON.parse(line);
    assert.equal(result.failed, undefined, result.failed);
  });

  it('types every character into an X window, off-keymap ones through the core protocol', () => {
    assert.equal(result.beforeWtype, 'a€λ😀');
  });

  it('survives a keymap set by a Wayland virtual keyboard and keeps typing exactly', () => {
    assert.equal(result.wtype, 0);
    assert.equal(result.afterWtype, 'Hi €λ');
  });

  it('refuses capture, which would be black, and says so in the capabilities', () => {
    assert.equal(result.capabilities.backendName, 'Linux X11 (XWayland)');
    assert.equal(result.capabilities.canCaptureScreen, false);
    assert.match(result.capture, /^Unsupported .*XWayland/);
  });
});

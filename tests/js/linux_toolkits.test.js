'use strict';
// What real applications receive: GTK 3, GTK 4 and Qt 5 windows
// (tests/toolkit/receiver.py, decoding with the toolkits' own keymap code)
// and xterm. Toolkits lag behind a fast typist (GTK takes about 2 s for
// 2,000 keystrokes), so a borrowed keycode given back too early loses its
// characters; Qt reads keymap and state late, so a keymap change next to a
// latched keystroke changes characters.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const python = '/usr/bin/python3';
const receiverScript = path.resolve(__dirname, '..', 'toolkit', 'receiver.py');
const has = (code) => spawnSync(python, ['-c', code]).status === 0;
const toolkits = {
  gtk3: has("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"),
  gtk4: has("import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk"),
  qt5: has('import PyQt5.QtWidgets'),
  xterm: spawnSync('sh', ['-c', 'command -v xterm']).status === 0,
};
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);
const missing = (name) => !toolkits[name] && `${name} is not installed (scripts/setup-deps.sh)`;

// 1,900 ASCII characters, then four that no key carries: the keycodes are
// given back while GTK is still reading the ASCII part.
const tail = `${'abcdefghij'.repeat(190)}€Жλ😀`;
// 1,000 characters, one in 5 off the keymap: 96 different ones, more than
// the borrowed keycodes carry at once (72 on Xvfb), so slots are rebound
// while the receiver is still behind.
const off = Array.from({ length: 96 }, (_, i) => String.fromCodePoint(0x410 + i));
const long = Array.from({ length: 1000 }, (_, i) => (i % 5 === 0 ? off[(i / 5) % off.length] : 'abcdefghijklmnopqrstuvwxyz'[i % 26])).join('');
// On us,ru with the ru group locked: Latin capitals need the us group and a
// latched Shift, Cyrillic is on the current group, '€' is bound.
const mixed = 'The quick brown fox. Съешь же ещё этих мягких французских булок, да выпей чаю. Eat 3.14 "quotes", €5; '.repeat(20);

function startReceiver(display, toolkit, widget) {
  const child = spawn(python, ['-u', receiverScript, toolkit, widget], {
    env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', GTK_A11Y: 'none' }, stdio: ['pipe', 'pipe', 'ignore'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const queue = [];
  let waiter = null;
  lines.on('line', (line) => { if (waiter) { const w = waiter; waiter = null; w(line); } else queue.push(line); });
  const next = (what) => new Promise((resolve, reject) => {
    if (queue.length > 0) { resolve(queue.shift()); return; }
    const timer = setTimeout(() => reject(new Error(`${toolkit} gave no ${what}`)), 20000);
    waiter = (line) => { clearTimeout(timer); resolve(line); };
  });
  return {
    ready: () => next('ready'),
    text: async () => { child.stdin.write('text\n'); return JSON.parse((await next('text')).slice(5)); },
    close: () => new Promise((resolve) => { child.once('exit', resolve); child.stdin.end('quit\n'); setTimeout(() => child.kill(), 2000); }),
  };
}

// Polls until the widget holds as many characters as were typed (or 30 s).
async function received(receiver, expected) {
  const want = [...expected].length;
  let got = '';
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    got = await receiver.text();
    if ([...got].length >= want) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return got;
}

// The typist: its own process, which ends (or not) as `end` says.
function typeFrom(display, text, end) {
  const source = `
    const s = require(${JSON.stringify(modulePath)}).createSession();
    s.typeText(${JSON.stringify(text)});
    ${end === 'dispose' ? 's.dispose();' : 'setTimeout(() => {}, 4000);'}`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', source], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    child.once('exit', (status) => resolve(status));
  });
}

const cases = [
  { toolkit: 'gtk3', widget: 'entry', text: tail, end: 'alive' },
  { toolkit: 'gtk3', widget: 'text', text: long, end: 'dispose' },
  { toolkit: 'gtk4', widget: 'entry', text: tail, end: 'alive' },
  { toolkit: 'qt5', widget: 'entry', text: long, end: 'dispose' },
  { toolkit: 'qt5', widget: 'text', text: tail, end: 'alive' },
  { toolkit: 'qt5', widget: 'entry', text: mixed, end: 'dispose', layout: 'us,ru', group: 1 },
  { toolkit: 'gtk3', widget: 'entry', text: mixed, end: 'dispose', layout: 'us,ru', group: 1 },
];

describe('text typed into real toolkit windows', { skip }, () => {
  for (const c of cases) {
    const name = `${c.toolkit} ${c.widget} gets every character of a ${[...c.text].length}-character text` +
      `${c.layout ? ` on ${c.layout} (group ${c.group + 1} current)` : ''}, the typist ${c.end === 'alive' ? 'staying' : 'ending at once'}`;
    it(name, { skip: missing(c.toolkit) }, async () => {
      const server = await startXvfb();
      let receiver;
      try {
        const env = { ...process.env, DISPLAY: server.display };
        if (c.layout) {
          spawnSync('setxkbmap', [c.layout], { env });
          spawnSync(python, ['-c', `import ctypes; x = ctypes.CDLL('libX11.so.6'); x.XOpenDisplay.restype = ctypes.c_void_p;
d = ctypes.c_void_p(x.XOpenDisplay(None)); x.XkbLockGroup(d, 0x100, ${c.group}); x.XSync(d, 0)`], { env });
        }
        receiver = startReceiver(server.display, c.toolkit, c.widget);
        assert.equal(await receiver.ready(), 'ready');
        assert.equal(await typeFrom(server.display, c.text, c.end), 0);
        const got = await received(receiver, c.text);
        const wrong = [...c.text].map((ch, i) => (ch === [...got][i] ? null : `${i}:${ch}>${[...got][i]}`)).filter(Boolean);
        // What arrived around the first difference tells lost, extra and moved characters apart.
        const first = wrong.length > 0 ? Number(wrong[0].split(':')[0]) : 0;
        const around = (s) => JSON.stringify([...s].slice(Math.max(0, first - 8), first + 24).join(''));
        assert.deepEqual(wrong.slice(0, 10), [], `${wrong.length} characters wrong or missing; ` +
          `${[...got].length} of ${[...c.text].length} arrived; from ${Math.max(0, first - 8)} got ${around(got)}, ` +
          `expected ${around(c.text)}`);
        assert.equal(got, c.text);
      } finally {
        if (receiver) await receiver.close();
        await server.stop();
      }
    });
  }
});

describe('text typed into xterm', { skip: skip || missing('xterm') }, () => {
  let server;
  let dir;
  before(async () => {
    server = await startXvfb();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-xterm-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('gets every character, off-keymap ones included, through the terminal', async () => {
    const text = 'Hello, xterm: €uro, Жук, λ, ñ, ß and 😀 done.'.repeat(4);
    const bytes = Buffer.byteLength(text);
    const out = path.join(dir, 'received');
    // Raw mode: every byte the terminal sends reaches the reader as it is.
    const reader = `import os, sys, tty
tty.setraw(0)
open(${JSON.stringify(`${out}.ready`)}, 'w').close()
data = b''
while len(data) < ${bytes}:
    data += os.read(0, ${bytes} - len(data))
open(${JSON.stringify(out)}, 'wb').write(data)`;
    const env = { ...process.env, DISPLAY: server.display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
    const xterm = spawn('xterm', ['-u8', '-geometry', '80x24+0+0', '-e', python, '-c', reader], { env, stdio: 'ignore' });
    try {
      const deadline = Date.now() + 20000;
      while (!fs.existsSync(`${out}.ready`) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      // No window manager: the keyboard follows the pointer.
      const source = `const s = require(${JSON.stringify(modulePath)}).createSession();
        s.warpCursor(100, 100); s.typeText(${JSON.stringify(text)}); s.dispose();`;
      assert.equal(spawnSync(process.execPath, ['-e', source], { env, stdio: 'inherit' }).status, 0);
      while (!fs.existsSync(out) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.equal(fs.readFileSync(out, 'utf8'), text);
    } finally {
      xterm.kill();
    }
  });
});

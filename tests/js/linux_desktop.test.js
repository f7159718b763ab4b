'use strict';
// The desktop around the typist: other clients keep being served while a
// process types (also when it is stopped with Ctrl-Z mid-text), a text
// changes the keymap a fixed number of times whatever its length, and a
// window manager (openbox) that grabs its key bindings again on every
// keymap change still maps a new window at once.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, canRun, observerPath } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);
const has = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A typist process running `source` after creating session `s`.
function typist(display, source) {
  return spawn(process.execPath, ['-e', `const s = require(${JSON.stringify(modulePath)}).createSession(); ${source}`],
    { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
}

async function withServer(fn) {
  const server = await startXvfb();
  try {
    return await fn(server.display);
  } finally {
    await server.stop();
  }
}

describe('other clients beside a typist', { skip }, () => {
  it('are served while the typist is stopped at any moment of its work', async () => withServer(async (display) => {
    // Sessions come and go, and every text needs characters bound that the
    // last one did not: a stop lands in a claim, a keymap change, a run, a
    // give-back or a session's start as often as anywhere.
    const child = typist(display, `s.dispose(); process.stdout.write('typing\\n');
      for (let i = 0; ; i += 1) {
        const t = require(${JSON.stringify(modulePath)}).createSession();
        for (let j = 0; j < 4; j += 1, i += 1) {
          let text = '';
          for (let k = 0; k < 6; k += 1) text += String.fromCodePoint(0x4e00 + ((i * 6 + k) % 3000));
          t.typeText(text);
        }
        t.dispose();
      }`);
    try {
      await new Promise((resolve) => child.stdout.once('data', resolve));
      for (let stop = 0; stop < 30; stop += 1) {
        await pause(10 + Math.floor(Math.random() * 60));
        child.kill('SIGSTOP');
        await pause(20);
        // A round trip of another client: it hangs while a grab is held.
        const probe = spawnSync('xprop', ['-root', '-len', '0', 'WM_NAME'], { env: { ...process.env, DISPLAY: display }, timeout: 2000 });
        child.kill('SIGCONT');
        assert.equal(probe.error, undefined, `stop ${stop + 1}: another client got no answer while the typist was stopped`);
      }
    } finally {
      child.kill('SIGKILL');
    }
  }));

  it('see the keymap changed as often for a long text as for one character', { skip: !has('xev') && 'xev is not installed' },
    async () => withServer(async (display) => {
      // A client that reads the keymap without XKB is told of each change.
      const changes = async (text) => {
        const xev = spawn('xev', ['-root', '-event', 'focus'], {
          env: { ...process.env, DISPLAY: display, XKB_DISABLE: '1' }, stdio: ['ignore', 'pipe', 'ignore'],
        });
        let out = '';
        xev.stdout.on('data', (chunk) => { out += chunk; });
        await pause(300);
        const child = typist(display, `s.typeText(${JSON.stringify(text)}); s.dispose();`);
        await new Promise((resolve) => child.once('exit', resolve));
        await pause(300);
        xev.kill();
        return (out.match(/MappingNotify/g) || []).length;
      };
      const one = await changes('€');
      const pangram = await changes('Съешь же ещё этих мягких французских булок, да выпей чаю');
      assert.ok(one > 0, 'the change was seen');
      // (The server adds a whole-keyboard notification at the first change
      // it sees, which the pangram, coming second, does not get.)
      assert.ok(pangram <= one, `${pangram} notifications for the pangram, ${one} for "€"`);
    }));

  it('include a window manager that maps a window at once a second after a text',
    { skip: !has('openbox') && 'openbox is not installed' }, async () => withServer(async (display) => {
      const env = { ...process.env, DISPLAY: display };
      const openbox = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
      // From start to mapped and focused: the window manager handles its map request.
      const mapWindow = () => new Promise((resolve, reject) => {
        const startedAt = Date.now();
        const window = spawn(observerPath, ['--geometry', '200x200+500+500'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
        const timer = setTimeout(() => { window.kill(); reject(new Error('the window never came up')); }, 20000);
        readline.createInterface({ input: window.stdout }).on('line', (line) => {
          if (!line.startsWith('ready')) return;
          clearTimeout(timer);
          window.stdin.end('quit\n');
          resolve(Date.now() - startedAt);
        });
      });
      try {
        await pause(500);
        const before = await mapWindow();
        const letters = Array.from({ length: 40 }, (_, i) => String.fromCodePoint(0x430 + i)).join('');
        const child = typist(display, `s.typeText(${JSON.stringify(`${letters} ${letters.toUpperCase()}`)});
          setTimeout(() => process.exit(0), 3000); process.stdout.write('typed\\n');`);
        await new Promise((resolve) => child.stdout.once('data', resolve));
        await pause(1000);
        const after = await mapWindow();
        // Seconds late when every character's binding made openbox grab
        // its keys again; the target (within 100 ms) is held in bench/linux.
        assert.ok(after < before + 1000, `mapped in ${after} ms after typing, ${before} ms before`);
        await new Promise((resolve) => child.once('exit', resolve));
      } finally {
        openbox.kill();
      }
    }));
});

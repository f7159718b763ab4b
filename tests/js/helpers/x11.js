'use strict';
// A private Xvfb and the observer client for the Linux tests of the product
// module. Each test file gets a server of its own, so that keymap changes and
// held keys of one file never reach another.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { buildDir } = require('./flavours');

const observerPath = path.join(buildDir, 'kestrow_observer');

function hasXvfb() {
  return spawnSync('sh', ['-c', 'command -v Xvfb'], { encoding: 'utf8' }).status === 0;
}

const withXvfb = path.resolve(__dirname, '..', '..', '..', 'scripts', 'with-xvfb.sh');

// A private Xvfb from scripts/with-xvfb.sh (a free display of its own
// choosing); resolves with { display, pid, stop }; stop() ends it by its
// process id. `screen` is WxHxD, `args` go to Xvfb.
function startXvfb({ screen = '1920x1080x24', args = [] } = {}) {
  return new Promise((resolve, reject) => {
    const server = spawn('sh', [withXvfb, '--server', '--screen', screen, ...args],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let number = '';
    const timer = setTimeout(() => { server.kill('SIGKILL'); reject(new Error('Xvfb did not start')); }, 20000);
    server.stdout.on('data', (chunk) => {
      number += chunk.toString();
      if (!number.includes('\n')) return;
      clearTimeout(timer);
      const display = `:${number.trim()}`;
      resolve({
        display,
        pid: server.pid,
        stop: () => new Promise((done) => {
          if (server.exitCode !== null || server.signalCode !== null) { done(); return; }
          server.once('exit', () => done());
          server.kill('SIGTERM');
        }),
      });
    });
    server.once('exit', () => { clearTimeout(timer); if (!number.includes('\n')) reject(new Error('Xvfb did not start')); });
    server.once('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

// The observer window on `display`: commands answered in order, and every
// event line it printed in between handed back with the answer.
async function startObserver(display, geometry = '1000x800+0+0') {
  const child = spawn(observerPath, ['--geometry', geometry], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const pending = [];
  let buffered = [];
  let waiter = null;
  lines.on('line', (line) => {
    if (waiter && line === waiter.answer) {
      const { resolve } = waiter;
      waiter = null;
      const events = buffered;
      buffered = [];
      resolve(events);
    } else {
      buffered.push(line);
    }
  });
  const expect = (answer) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`observer gave no "${answer}"`)), 10000);
    waiter = { answer, resolve: (events) => { clearTimeout(timer); resolve(events); } };
    pending.push(answer);
  });
  // "ready <window>" comes by itself; wait for it like an answer.
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('observer did not come up')), 10000);
    const onLine = (line) => {
      if (!line.startsWith('ready')) return;
      clearTimeout(timer);
      lines.off('line', onLine);
      buffered = [];
      resolve();
    };
    lines.on('line', onLine);
  });
  const command = (text, answer) => {
    const done = expect(answer);
    child.stdin.write(`${text}\n`);
    return done;
  };
  return {
    sync: () => command('sync', 'synced'),
    // What the server holds down now: { keys: [keycodes], buttons: mask }.
    state: async () => {
      const done = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('observer gave no state')), 10000);
        const onLine = (line) => {
          if (!line.startsWith('held ')) return;
          clearTimeout(timer);
          lines.off('line', onLine);
          const [, keys, buttons] = line.split(' ');
          resolve({ keys: keys === '-' ? [] : keys.split(',').map(Number), buttons: Number(buttons) });
        };
        lines.on('line', onLine);
      });
      child.stdin.write('state\n');
      return done;
    },
    fill: (x, y, w, h, rgb) => command(`fill ${x} ${y} ${w} ${h} ${rgb.toString(16).padStart(6, '0')}`, 'filled'),
    close: () => new Promise((resolve) => {
      child.once('exit', () => resolve());
      child.stdin.end('quit\n');
    }),
  };
}

// Characters of the key presses among observer lines, as code points.
function typedCodePoints(lines) {
  const out = [];
  for (const line of lines) {
    const [kind, action, , , text] = line.split(' ');
    if (kind !== 'key' || action !== 'down' || text === '-') continue;
    for (const unit of text.split(',')) out.push(parseInt(unit.slice(2), 16));
  }
  return out;
}

const canRun = () => {
  if (process.platform !== 'linux') return 'not a Linux host';
  if (!hasXvfb()) return 'Xvfb is not installed';
  if (!fs.existsSync(observerPath)) return `${observerPath} is not built`;
  return false;
};

module.exports = { startXvfb, startObserver, typedCodePoints, canRun, observerPath };

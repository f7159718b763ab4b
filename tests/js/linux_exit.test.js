'use strict';
// Whatever way a process using the module ends, the X server is left as it
// was: nothing held down, every borrowed keycode given back. Checked by
// clients that are not the process under test (the observer, xmodmap, xprop)
// after it is gone.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawn, spawnSync } = require('node:child_process');
const { productModulePath, packageIndexPath } = require('./helpers/flavours');
const { startXvfb, startObserver, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);

// Holds Shift and the middle button, borrows a keycode for "€", and makes
// sure the server has taken all of it before saying so.
const holdEverything = `
  const s = require(${JSON.stringify(modulePath)}).createSession();
  s.keyDown(225);
  s.button(2, true);
  s.typeText('\\u20ac');
  s.cursorPosition();
`;

// A process that holds input and then ends as `action` says; resolves with
// its exit status and signal. `signal` is sent once it printed `signalAfter`.
function runHolder({ action, signal, signalAfter = 'ready', display, delayMs = 0 }) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', action], {
      env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    let sent = false;
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`no exit: ${out} ${err}`)); }, 30000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (signal && !sent && out.includes(`${signalAfter}\n`)) {
        sent = true;
        setTimeout(() => child.kill(signal), delayMs);
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.once('exit', (status, signalCode) => {
      clearTimeout(timer);
      resolve({ status, signal: signalCode, out, err });
    });
  });
}

const keepAlive = "process.stdout.write('ready\\n'); setInterval(() => {}, 1000);";
const longTyping = `
  process.stdout.write('typing\\n');
  // More distinct characters than borrowed keys can carry at once: slots
  // are rebound over and over, which takes seconds.
  let long = '';
  for (let i = 0; i < 4000; i += 1) long += String.fromCodePoint(0x4e00 + (i % 150));
  s.typeText(long);
  process.stdout.write('typed everything\\n');
`;
const inWorker = `
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(${JSON.stringify(`${holdEverything}
    require('node:worker_threads').parentPort.postMessage('ready');
    setInterval(() => {}, 1000);`)}, { eval: true });
  worker.once('message', async () => { await worker.terminate(); });
`;

// A synchronous and a promise-based session in one process, made in the
// order `first` says; `holder` holds Shift, the other borrows keycodes.
const indexPath = packageIndexPath();
const bothSurfaces = (first, holder) => `
  const kestrow = require(${JSON.stringify(indexPath)});
  (async () => {
    const made = {};
    for (const kind of ${JSON.stringify(first === 'sync' ? ['sync', 'promise'] : ['promise', 'sync'])}) {
      made[kind] = kind === 'sync' ? kestrow.createSession() : await kestrow.openSession();
    }
    if (${JSON.stringify(holder)} === 'sync') {
      made.sync.keyDown(225);
      await made.promise.keyboard.type('\u20ac\u00df\u2192');
    } else {
      await made.promise.keyboard.press(225);
      made.sync.typeText('\u20ac\u00df\u2192');
    }
    await made.promise.pointer.position();
    made.sync.cursorPosition();
    ${keepAlive}
  })();
`;

const exits = [
  { name: 'SIGINT with a synchronous session made first holding Shift beside a promise-based one',
    action: bothSurfaces('sync', 'sync'), signal: 'SIGINT' },
  { name: 'SIGINT with a promise-based session made first holding Shift beside a synchronous one',
    action: bothSurfaces('promise', 'promise'), signal: 'SIGINT' },
  { name: 'the script ends', action: holdEverything, status: 0 },
  { name: 'process.exit()', action: `${holdEverything} process.exit(3);`, status: 3 },
  { name: 'an uncaught exception', action: `${holdEverything} throw new Error('boom');`, status: 1 },
  { name: 'an unhandled rejection', action: `${holdEverything} Promise.reject(new Error('boom'));`, status: 1 },
  { name: 'SIGINT', action: holdEverything + keepAlive, signal: 'SIGINT' },
  { name: 'SIGTERM', action: holdEverything + keepAlive, signal: 'SIGTERM' },
  { name: 'SIGHUP', action: holdEverything + keepAlive, signal: 'SIGHUP' },
  { name: 'SIGINT during a long typeText', action: holdEverything + longTyping, signal: 'SIGINT',
    signalAfter: 'typing', delayMs: 300 },
  { name: 'the worker holding the session is terminated', action: inWorker, status: 0 },
  // A listener the program had and let go of: the signal's default is
  // back, and so is the clean-up before it.
  { name: 'SIGINT after a process.once listener took the first one', signal: 'SIGINT',
    action: `${holdEverything} process.once('SIGINT', () => { setTimeout(() => process.stdout.write('ready\\n'), 300); });
      process.kill(process.pid, 'SIGINT'); setInterval(() => {}, 1000);` },
  { name: 'SIGTERM after its listener was removed with process.off', signal: 'SIGTERM',
    action: `${holdEverything} const listener = () => {}; process.on('SIGTERM', listener); process.off('SIGTERM', listener);
      setTimeout(() => process.stdout.write('ready\\n'), 300); setInterval(() => {}, 1000);` },
  // The program's own handler decides what SIGINT does; its exit cleans up.
  { name: 'SIGINT that the program handles itself', signal: 'SIGINT', handled: true, status: 0,
    action: `${holdEverything} process.on('SIGINT', () => { process.stdout.write('handled\\n'); process.exit(0); });
      ${keepAlive}` },
];

describe('X11 state after the process ends', { skip }, () => {
  let server;
  let observer;
  let keymapBefore;
  const xmodmap = () => spawnSync('xmodmap', ['-pke'], { env: { ...process.env, DISPLAY: server.display }, encoding: 'utf8' }).stdout;
  const xprop = (...args) => spawnSync('xprop', ['-root', ...args], { env: { ...process.env, DISPLAY: server.display }, encoding: 'utf8' });
  // The root window's records of borrowed keycodes, one property per keycode.
  const records = () => xprop().stdout.split('\n').filter((line) => line.startsWith('_KESTROW_'));

  before(async () => {
    server = await startXvfb();
    observer = await startObserver(server.display);
    keymapBefore = xmodmap();
  });

  after(async () => {
    if (observer) await observer.close();
    if (server) await server.stop();
  });

  for (const exit of exits) {
    it(`leaves nothing held and the keymap as it was when ${exit.name}`, async () => {
      const result = await runHolder({ ...exit, display: server.display });
      if (exit.handled) {
        assert.equal(result.status, exit.status, result.err);
        assert.match(result.out, /handled/);
      } else if (exit.signal) {
        assert.equal(result.signal, exit.signal, result.err);
        assert.ok(!result.out.includes('typed everything'), 'the signal came after the typing');
      } else {
        assert.equal(result.status, exit.status, `${result.signal} ${result.err}`);
      }
      await observer.sync();
      assert.deepEqual(await observer.state(), { keys: [], buttons: 0 });
      assert.equal(xmodmap(), keymapBefore);
      assert.deepEqual(records(), []);
    });
  }

  it('a later session restores the keycodes a killed process borrowed', async () => {
    const killed = await runHolder({ action: holdEverything + keepAlive, signal: 'SIGKILL', display: server.display });
    assert.equal(killed.signal, 'SIGKILL');
    assert.notEqual(xmodmap(), keymapBefore, 'nothing ran at SIGKILL: "€" is still bound');
    assert.match(records().join("\n"), /^_KESTROW_KEYCODE_\d+\(CARDINAL\) = /m);
    const later = await runHolder({
      action: `const s = require(${JSON.stringify(modulePath)}).createSession();
        s.keyUp(225); s.button(2, false); s.cursorPosition();`,
      display: server.display,
    });
    assert.equal(later.status, 0, later.err);
    assert.equal(xmodmap(), keymapBefore);
    assert.deepEqual(records(), []);
    assert.deepEqual(await observer.state(), { keys: [], buttons: 0 });
  });

  it('a session that is running when another process is killed gives back its keycodes', async () => {
    // The running session meets the killed one's claims when it next binds
    // characters, and gives those keys back in the same keymap change.
    const running = spawn(process.execPath, ['-e', `
      const s = require(${JSON.stringify(modulePath)}).createSession();
      s.typeText('a'); process.stdout.write('ready\\n');
      process.stdin.once('data', () => {
        s.typeText('\\u00df\\u2192'); s.keyUp(225); s.button(2, false); s.dispose(); process.stdin.destroy();
      });
    `], { env: { ...process.env, DISPLAY: server.display }, stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const exited = new Promise((resolve) => running.once('exit', resolve));
      await new Promise((resolve) => running.stdout.once('data', resolve));
      const killed = await runHolder({ action: holdEverything + keepAlive, signal: 'SIGKILL', display: server.display });
      assert.equal(killed.signal, 'SIGKILL');
      assert.notEqual(xmodmap(), keymapBefore);
      running.stdin.write('go\n');
      assert.equal(await exited, 0);
      assert.equal(xmodmap(), keymapBefore);
      assert.deepEqual(records(), []);
    } finally {
      running.kill('SIGKILL');
    }
  });

  it('a session gives back what a dead session of the previous release recorded', async () => {
    // That release kept one record of (owner window, keycode, keysym) triples.
    const free = xmodmap().split('\n').find((line) => /^keycode +\d+ =\s*$/.test(line) && !line.includes(' 8 ='));
    const keycode = Number(free.match(/\d+/)[0]);
    spawnSync('xmodmap', ['-e', `keycode ${keycode} = EuroSign`], { env: { ...process.env, DISPLAY: server.display } });
    xprop('-f', '_KESTROW_BORROWED_KEYCODES', '32c', '-set', '_KESTROW_BORROWED_KEYCODES', `${0x3fffff0},${keycode},${0x20ac}`);
    assert.notEqual(xmodmap(), keymapBefore);
    const later = await runHolder({ action: `require(${JSON.stringify(modulePath)}).createSession().cursorPosition();`, display: server.display });
    assert.equal(later.status, 0, later.err);
    assert.equal(xmodmap(), keymapBefore);
    assert.deepEqual(xprop('_KESTROW_BORROWED_KEYCODES').stdout.trim(), '_KESTROW_BORROWED_KEYCODES:  not found.');
  });
});

describe('a signal while the X server does not answer', { skip }, () => {
  it('still ends the process by that signal, soon after its clean-up gives up', async () => {
    const server = await startXvfb();
    try {
      // The session holds input, then, once the server is stopped, makes a
      // call that waits for the server's answer on the JavaScript thread.
      const action = `${holdEverything}
        process.stdout.write('ready\\n');
        process.stdin.once('data', () => { process.stdout.write('calling\\n'); setTimeout(() => s.cursorPosition(), 50); });`;
      const child = spawn(process.execPath, ['-e', action], {
        env: { ...process.env, DISPLAY: server.display }, stdio: ['pipe', 'pipe', 'pipe'],
      });
      let out = '';
      const exited = new Promise((resolve) => child.once('exit', (status, signal) => resolve({ status, signal })));
      await new Promise((resolve) => child.stdout.on('data', (chunk) => { out += chunk; if (out.includes('ready\n')) resolve(); }));
      process.kill(server.pid, 'SIGSTOP');
      child.stdin.write('go\n');
      await new Promise((resolve) => child.stdout.on('data', () => { if (out.includes('calling\n')) resolve(); }));
      await new Promise((resolve) => setTimeout(resolve, 300));
      const sentAt = Date.now();
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
      const result = await exited;
      clearTimeout(timer);
      assert.equal(result.signal, 'SIGTERM', 'the process ended by the signal it was sent');
      assert.ok(Date.now() - sentAt < 10000, `it took ${Date.now() - sentAt} ms`);
    } finally {
      try { process.kill(server.pid, 'SIGCONT'); } catch { /* gone already */ }
      await server.stop();
    }
  });
});

describe('an end while the X server does not answer', { skip }, () => {
  // Each holds what it names, then, once the server is stopped, ends.
  const ends = [
    { name: 'the script ends after borrowing a keycode', hold: holdEverything, end: 'process.stdin.destroy();' },
    { name: 'process.exit(0) after borrowing a keycode', hold: holdEverything, end: 'process.exit(0);' },
    { name: 'dispose() of a session holding nothing', hold: `const s = require(${JSON.stringify(modulePath)}).createSession(); s.cursorPosition();`,
      end: 's.dispose(); process.stdin.destroy();' },
  ];
  for (const end of ends) {
    it(`is bounded when ${end.name}`, async () => {
      const server = await startXvfb();
      try {
        const action = `${end.hold}
          process.stdout.write('ready\\n');
          process.stdin.once('data', () => { ${end.end} });`;
        const child = spawn(process.execPath, ['-e', action], {
          env: { ...process.env, DISPLAY: server.display }, stdio: ['pipe', 'pipe', 'pipe'],
        });
        let out = '';
        const exited = new Promise((resolve) => child.once('exit', (status) => resolve(status)));
        await new Promise((resolve) => child.stdout.on('data', (chunk) => { out += chunk; if (out.includes('ready\n')) resolve(); }));
        process.kill(server.pid, 'SIGSTOP');
        const startedAt = Date.now();
        child.stdin.write('go\n');
        const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
        const status = await exited;
        clearTimeout(timer);
        assert.equal(status, 0, 'it ended by itself');
        assert.ok(Date.now() - startedAt < 6000, `it took ${Date.now() - startedAt} ms`);
      } finally {
        try { process.kill(server.pid, 'SIGCONT'); } catch { /* gone already */ }
        await server.stop();
      }
    });
  }
});

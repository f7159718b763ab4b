'use strict';
// Typists side by side on one X server: two sessions of one process, two
// processes, and a session beside xdotool. Every character of each arrives,
// as itself and in its writer's order.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawn, spawnSync } = require('node:child_process');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, startObserver, typedCodePoints, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);
const hasXdotool = spawnSync('sh', ['-c', 'command -v xdotool']).status === 0;

// `count` characters cycling through `distinct` code points from `first`:
// more distinct characters than the keymap has free keycodes, so borrowed
// keys are rebound while the other typist types.
function offKeymapText(first, distinct, count) {
  let text = '';
  for (let i = 0; i < count; i += 1) text += String.fromCodePoint(first + (i % distinct));
  return text;
}
const codePoints = (text) => [...text].map((c) => c.codePointAt(0));
const inRange = (points, first, distinct) => points.filter((p) => p >= first && p < first + distinct);

function runTypist(display, text) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', `
      const s = require(${JSON.stringify(modulePath)}).createSession();
      s.typeText(${JSON.stringify(text)});
      s.cursorPosition();
    `], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.once('exit', (status) => resolve({ status, err }));
  });
}

describe('X11 typists side by side', { skip }, () => {
  let server;
  let observer;
  let native;
  const display = () => ({ ...process.env, DISPLAY: server.display });

  before(async () => {
    server = await startXvfb();
    process.env.DISPLAY = server.display;
    native = require(modulePath);
    observer = await startObserver(server.display);
  });

  after(async () => {
    if (observer) await observer.close();
    if (server) await server.stop();
  });

  it('two sessions of one process typing in turn arrive in call order', async () => {
    const first = native.createSession();
    const second = native.createSession();
    const cjk = offKeymapText(0x4e00, 30, 40);
    const hangul = offKeymapText(0xac00, 30, 40);
    let expected = '';
    for (let i = 0; i < 40; i += 1) {
      first.typeText('a');
      second.typeText('b');
      first.typeText(cjk[i]);
      second.typeText(hangul[i]);
      expected += `ab${cjk[i]}${hangul[i]}`;
    }
    first.cursorPosition();
    second.cursorPosition();
    assert.deepEqual(typedCodePoints(await observer.sync()), codePoints(expected));
    first.dispose();
    second.dispose();
  });

  it('a synchronous and a promise-based session of one process typing in turn arrive in call order', async () => {
    const { loadPromiseSurface } = require('../../lib/native.js');
    const { bind } = require('../../lib/session.js');
    const promised = await bind(loadPromiseSurface(modulePath)).openSession();
    const sync = native.createSession();
    const cjk = offKeymapText(0x4e00, 30, 40);
    const hangul = offKeymapText(0xac00, 30, 40);
    let expected = '';
    for (let i = 0; i < 40; i += 1) {
      sync.typeText(`a${cjk[i]}`);
      await promised.keyboard.type(`b${hangul[i]}`);
      sync.keyDown(225);
      await promised.keyboard.tap(5);
      sync.keyUp(225);
      await promised.keyboard.tap(4);
      expected += `a${cjk[i]}b${hangul[i]}Ba`;
    }
    await promised.pointer.position();
    sync.cursorPosition();
    assert.deepEqual(typedCodePoints(await observer.sync()), codePoints(expected));
    await promised.close();
    sync.dispose();
  });

  it('two processes typing different off-keymap characters at once each get theirs', async () => {
    const emoji = offKeymapText(0x1f600, 30, 80);
    const cjk = offKeymapText(0x4e00, 30, 80);
    const results = await Promise.all([runTypist(server.display, emoji), runTypist(server.display, cjk)]);
    for (const result of results) assert.equal(result.status, 0, result.err);
    const got = typedCodePoints(await observer.sync());
    assert.deepEqual(inRange(got, 0x1f600, 30), codePoints(emoji));
    assert.deepEqual(inRange(got, 0x4e00, 30), codePoints(cjk));
    assert.equal(got.length, 160);
  });

  it('two processes typing the same off-keymap characters at once: every one arrives as itself', async () => {
    // Each sees the other's borrowed keys in the keymap: typing on them would
    // race their owner's rebinding.
    const texts = [offKeymapText(0x4e00, 30, 120), offKeymapText(0x4e00 + 10, 30, 120)];
    const results = await Promise.all(texts.map((text) => runTypist(server.display, text)));
    for (const result of results) assert.equal(result.status, 0, result.err);
    const got = typedCodePoints(await observer.sync());
    const sorted = (points) => [...points].sort((a, b) => a - b);
    assert.deepEqual(sorted(got), sorted(codePoints(texts[0] + texts[1])));
  });

  it('a process that finds every free keycode held by another typing on gets its share and types', async () => {
    // The first binds 72 characters, as many as every free keycode of Xvfb
    // holds (it was alone), and keeps typing them for longer than a
    // character waits for a keycode; the second holds none and must be
    // counted all the same.
    const held = offKeymapText(0x4e00, 72, 72);
    const holder = spawn(process.execPath, ['-e', `
      const s = require(${JSON.stringify(modulePath)}).createSession();
      s.typeText(${JSON.stringify(held)});
      process.stdout.write('bound\\n');
      const pause = new Int32Array(new SharedArrayBuffer(4));
      let times = 1;
      for (const end = Date.now() + 6000; Date.now() < end; times += 1) {
        Atomics.wait(pause, 0, 0, 40);
        s.typeText(${JSON.stringify(held)});
      }
      s.cursorPosition();
      process.stdout.write(times + '\\n');
    `], { env: display(), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    holder.stdout.on('data', (chunk) => { out += chunk; });
    holder.stderr.on('data', (chunk) => { err += chunk; });
    const ended = new Promise((resolve) => holder.once('exit', resolve));
    while (!out.includes('bound') && holder.exitCode === null) await new Promise((r) => setTimeout(r, 20));
    const waiting = offKeymapText(0xac00, 20, 100);
    const result = await runTypist(server.display, waiting);
    assert.equal(await ended, 0, err);
    assert.equal(result.status, 0, result.err);
    const times = Number(out.trim().split('\n').pop());
    const got = typedCodePoints(await observer.sync());
    assert.deepEqual(inRange(got, 0xac00, 20), codePoints(waiting));
    assert.equal(inRange(got, 0x4e00, 72).length, times * 72);
  });

  it('a session typing beside xdotool type: every character of both', { skip: !hasXdotool && 'xdotool is not installed' }, async () => {
    // xdotool types letters of both cases and digits; the session types
    // characters the keymap lacks, on borrowed keycodes. (Characters xdotool
    // itself binds are left out: it restores its key right after the
    // keystroke, and loses some of them even when typing alone.)
    const mine = offKeymapText(0x4e00, 30, 300);
    const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
    let theirs = '';
    for (let i = 0; i < 300; i += 1) theirs += alphabet[(i * 7) % alphabet.length];
    const xdotool = new Promise((resolve) => {
      const child = spawn('xdotool', ['type', '--delay', '1', theirs], { env: display(), stdio: 'ignore' });
      child.once('exit', (status) => resolve(status));
    });
    const result = await runTypist(server.display, mine);
    assert.equal(result.status, 0, result.err);
    assert.equal(await xdotool, 0);
    const got = typedCodePoints(await observer.sync());
    assert.deepEqual(inRange(got, 0x4e00, 30), codePoints(mine));
    assert.deepEqual(got.filter((p) => p < 0x4e00), codePoints(theirs));
  });
});

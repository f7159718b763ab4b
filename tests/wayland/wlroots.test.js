'use strict';
// The product module under headless sway (sh scripts/with-sway.sh): what a
// real Wayland client (build/tests/wayland/wayland_observer) receives from
// the Wayland backend's keyboard and pointer, captures compared with what it
// painted, windows and activation, the refusals, and a compositor that goes.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const hasTool = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;

const root = path.join(__dirname, '..', '..');
const modulePath = path.join(root, 'build', 'kestrow_ts_native.node');
const observerPath = path.join(root, 'build', 'tests', 'wayland', 'wayland_observer');
const skip = !process.env.WAYLAND_DISPLAY ? 'needs a compositor: run under scripts/with-sway.sh'
  : !fs.existsSync(observerPath) ? `${observerPath} is not built` : false;

const Key = { A: 4, Backspace: 42, LeftControl: 224 };
const BTN_LEFT = 0x110;
const BTN_RIGHT = 0x111;

// One observer window: its lines, and a wait for a line that matches.
function startObserver(title, appId, colour) {
  const child = spawn(observerPath, [title, appId, colour], { stdio: ['ignore', 'pipe', 'inherit'] });
  const observer = { child, lines: [], waiters: [] };
  let partial = '';
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    for (const line of parts) {
      observer.lines.push(line);
      observer.waiters = observer.waiters.filter((w) => !(w.test(line) && (w.resolve(line), true)));
    }
  });
  observer.waitFor = (test, ms = 5000) => new Promise((resolve, reject) => {
    const found = observer.lines.find(test);
    if (found) return resolve(found);
    const timer = setTimeout(() => reject(new Error(`observer: no such line within ${ms} ms; got:\n${observer.lines.join('\n')}`)), ms);
    observer.waiters.push({ test, resolve: (line) => { clearTimeout(timer); resolve(line); } });
  });
  observer.clear = () => { observer.lines.length = 0; };
  observer.typed = () => observer.lines.filter((l) => l.startsWith('text ')).map((l) => l.slice(5)).join('');
  return observer;
}

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

// The promise surface's clipboard through data-control, read back and
// written by wl-clipboard (an independent client; a process of its own ends
// with its clipboard), and window control through the toplevel handles.
describe('the clipboard and window control under sway', { skip: skip || (!hasTool('wl-copy') && 'wl-clipboard is not installed') }, () => {
  const paste = (...args) => execFileSync('wl-paste', ['-n', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const copy = (...args) => spawnSync('wl-copy', args, { stdio: 'ignore' });
  let session;
  before(async () => {
    const { bind } = require(path.join(root, 'lib', 'session.js'));
    const surface = require(path.join(root, 'lib', 'native.js')).loadPromiseSurface(modulePath);
    session = await bind(surface).openSession();
  });
  after(() => session?.close());

  it('reads what another client copied and serves what it writes, both selections, large texts whole', async () => {
    copy('from wl-copy: é€😀');
    assert.equal(await session.clipboard.readText(), 'from wl-copy: é€😀');
    copy('--primary', 'primary from wl-copy');
    assert.equal(await session.clipboard.readText({ selection: 'primary' }), 'primary from wl-copy');
    assert.equal(await session.clipboard.readText(), 'from wl-copy: é€😀');

    await session.clipboard.writeText('from kestrow: ß→');
    assert.equal(paste(), 'from kestrow: ß→');
    assert.equal(await session.clipboard.readText(), 'from kestrow: ß→');
    await session.clipboard.writeText('selected', { selection: 'primary' });
    assert.equal(paste('--primary'), 'selected');
    assert.equal(paste(), 'from kestrow: ß→');

    const big = 'Zeile ü\n'.repeat(400000); // 3.6 MB: many writes on one pipe
    await session.clipboard.writeText(big);
    assert.equal(paste(), big);
    assert.equal(await session.clipboard.readText(), big);
  });

  it('gives null for a clipboard without text and refuses an owner that never answers', async () => {
    const image = spawnSync('wl-copy', ['--type', 'image/png'], { input: Buffer.from([0x89, 0x50, 0x4e, 0x47]), stdio: ['pipe', 'ignore', 'ignore'] });
    assert.equal(image.status, 0);
    assert.equal(await session.clipboard.readText(), null);
    // wl-copy serving from the foreground, then stopped: the paste waits a
    // bounded time, and the session goes on.
    const owner = spawn('wl-copy', ['--foreground', 'never sent'], { stdio: 'ignore' });
    try {
      for (let i = 0; i < 100 && !(paste().includes('never sent')); i++) await settle(20);
      owner.kill('SIGSTOP');
      const started = Date.now();
      await assert.rejects(session.clipboard.readText(), (e) => e.code === 'PlatformError' && /did not answer/.test(e.message));
      assert.ok(Date.now() - started < 8000);
    } finally {
      owner.kill('SIGKILL');
    }
    await session.clipboard.writeText('after the stopped owner');
    assert.equal(paste(), 'after the stopped owner');
  });

  it('keeps serving after the session closed, until the process ends', async () => {
    const script = `
      const { bind } = require(${JSON.stringify(path.join(root, 'lib', 'session.js'))});
      const surface = require(${JSON.stringify(path.join(root, 'lib', 'native.js'))}).loadPromiseSurface(${JSON.stringify(modulePath)});
      (async () => {
        const s = await bind(surface).openSession();
        await s.clipboard.writeText('served by a child');
        await s.close();
        process.stdout.write('written\\n');
        process.stdin.once('data', () => process.exit(0));
      })();`;
    const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => child.stdout.once('data', resolve));
    assert.equal(paste(), 'served by a child');
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.write('\n');
    await exited;
    assert.equal(await session.clipboard.readText(), null);
  });

  it('tells the active window, moves and resizes a floating one, closes one politely, and says what sway does not do', async () => {
    const closable = startObserver('Closable observer', 'kestrow.closable', 'c08020');
    try {
      await closable.waitFor((l) => l.startsWith('ready'));
      const window = await session.windows.waitFor((w) => w.title === 'Closable observer', { timeout: 5000 });
      await session.windows.activate(window.id);
      assert.equal(await session.windows.active(), window.id);
      for (const action of ['minimize', 'maximize']) {
        const started = Date.now();
        await assert.rejects(session.windows[action](window.id),
          (e) => e.code === 'PlatformError' && new RegExp(`did not ${action} the window`).test(e.message));
        assert.ok(Date.now() - started < 3000, action);
      }
      await assert.rejects(session.windows.move(window.id, { x: 100, y: 120 }),
        (e) => e.code === 'PlatformError' && /only floating windows/.test(e.message));
      execFileSync('swaymsg', ['[app_id=kestrow.closable] floating enable'], { stdio: 'ignore' });
      await session.windows.move(window.id, { x: 100, y: 120 });
      await session.windows.resize(window.id, { width: 500, height: 300 });
      assert.deepEqual(await session.windows.frame(window.id), { origin: { x: 100, y: 120 }, size: { width: 500, height: 300 } });
      const exited = new Promise((resolve) => closable.child.once('exit', resolve));
      await session.windows.close(window.id);
      assert.equal(await exited, 0); // the observer leaves on its toplevel's close event
      await assert.rejects(session.windows.close(window.id), (e) => e.code === 'WindowNotFound');
    } finally {
      closable.child.kill();
    }
  });
});

describe('the Wayland backend under sway', { skip }, () => {
  let native;
  let session;
  let first;
  let second;

  before(async () => {
    native = require(modulePath);
    first = startObserver('First observer', 'kestrow.first', '2080c0');
    await first.waitFor((l) => l.startsWith('ready'));
    session = native.createSession();
  });
  after(() => {
    first?.child.kill();
    second?.child.kill();
  });

  it('is chosen automatically and says what it can do', () => {
    const caps = session.capabilities();
    assert.equal(caps.backendName, 'Linux Wayland (wlroots)');
    assert.equal(caps.canInjectKeyboard && caps.canTypeUnicode && caps.canInjectMouse && caps.canCaptureScreen, true);
    assert.equal(caps.canReadCursorPosition, false);
    assert.equal(caps.canRecordEvents, false);
    assert.equal(native.createSession({ linuxBackend: 2 }).capabilities().backendName, 'Linux Wayland (wlroots)');
  });

  it('types any text exactly, the first keys included, and keys keep the full keymap after it', async () => {
    // Two rounds of text keymaps: more distinct characters than one holds.
    const many = Array.from({ length: 300 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join('');
    const text = 'Hé ü ö ß € Жук 😀 ' + many + ' end';
    first.clear();
    session.typeText(text);
    await first.waitFor((l) => l === 'text d');
    assert.equal(first.typed(), text);

    first.clear();
    session.keyDown(Key.LeftControl);
    session.keyDown(Key.A);
    session.keyUp(Key.A);
    session.keyUp(Key.LeftControl);
    session.keyDown(Key.A);
    session.keyUp(Key.A);
    await first.waitFor((l) => l === 'text a');
    // Control held while A went down (evdev 29 and 30), then a plain a.
    // (The text's last release may come after the clear.)
    const events = first.lines.filter((l) => /^(key|modifiers)/.test(l));
    assert.deepEqual(events.slice(events.indexOf('key 29 1'), events.indexOf('key 29 1') + 3), ['key 29 1', 'modifiers 4 0 0 0', 'key 30 1']);
    assert.ok(events.includes('modifiers 0 0 0 0'));
  });

  it('moves, clicks and scrolls the pointer over the window', async () => {
    first.clear();
    session.warpCursor(300, 200);
    session.button(0, true, 1);
    session.button(0, false, 1);
    session.button(1, true, 1);
    session.button(1, false, 1);
    session.scroll(0, 2, 0); // two lines up
    session.scroll(3, 0, 1); // three pixels right
    await first.waitFor((l) => l.startsWith('axis 1'));
    const lines = first.lines;
    assert.ok(lines.some((l) => l.startsWith('motion')), lines.join('\n'));
    for (const expected of [`button ${BTN_LEFT} 1`, `button ${BTN_LEFT} 0`, `button ${BTN_RIGHT} 1`, `button ${BTN_RIGHT} 0`,
      'discrete 0 -2', 'axis 1 3.00']) {
      assert.ok(lines.includes(expected), `${expected} missing from:\n${lines.join('\n')}`);
    }
    assert.deepEqual(session.cursorPosition(), { x: 300, y: 200 });
    session.warpCursor(5000, -20); // off the layout: kept at its edge
    assert.deepEqual(session.cursorPosition(), { x: 1919, y: 0 });
  });

  it('captures what the window painted, black off the outputs', () => {
    const [monitor] = session.enumerateMonitors();
    assert.equal(monitor.isPrimary, true);
    assert.deepEqual(monitor.physicalBounds, { origin: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } });
    const image = session.captureRegion(100, 100, 3, 2);
    assert.deepEqual([...image.toBuffer()], Array(6).fill([0x20, 0x80, 0xc0, 0xff]).flat());
    const edge = session.captureRegion(1918, 1078, 4, 4).toBuffer();
    assert.deepEqual([...edge.subarray(2 * 4 * 4 + 2 * 4, 2 * 4 * 4 + 3 * 4)], [0, 0, 0, 255]);
    const full = session.captureRegion(0, 0, 1920, 1080);
    assert.equal(full.width() * full.height(), 1920 * 1080);
  });

  it('lists the windows and activates one, as the window sees', async () => {
    second = startObserver('Second observer', 'kestrow.second', '00ff00');
    await second.waitFor((l) => l === 'focus in');
    const { openSession } = require(path.join(root, 'index.js'));
    const s = await openSession();
    try {
      const windows = await s.windows.list();
      const firstWindow = windows.find((w) => w.title === 'First observer');
      assert.ok(firstWindow, JSON.stringify(windows));
      assert.ok(windows.some((w) => w.title === 'Second observer'));
      // Process and frame from sway's IPC: two tiled side by side.
      assert.equal(firstWindow.application, 'kestrow.first');
      assert.equal(firstWindow.processId, first.child.pid);
      const frame = await s.windows.frame(firstWindow.id);
      assert.deepEqual(frame, firstWindow.frame);
      assert.ok(frame.size.width > 0 && frame.size.width < 1920, JSON.stringify(frame));
      first.clear();
      await s.windows.activate(firstWindow.id);
      await first.waitFor((l) => l === 'focus in');
    } finally {
      await s.close();
    }
  });

  it('streams a monitor from screencopy, and refuses window streams and recording with Unsupported', async () => {
    const { openSession } = require(path.join(root, 'index.js'));
    const s = await openSession();
    try {
      const [monitor] = await s.screen.monitors();
      let resolveFrame;
      const got = new Promise((resolve) => { resolveFrame = resolve; });
      const stream = await s.windows.streamMonitor(monitor.id, {
        frameRate: 30, onFrame: (f) => resolveFrame({ ...f, data: Buffer.from(f.data) }),
      });
      const frame = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no frame within 5 s')), 5000);
        got.then((f) => { clearTimeout(timer); resolve(f); });
      }).finally(() => stream.stop());
      assert.equal(frame.width, 1920);
      assert.equal(frame.format, 'bgra');
      const at = 100 * frame.bytesPerRow + 100 * 4; // the first observer, BGRA
      assert.deepEqual([...frame.data.subarray(at, at + 4)], [0xc0, 0x80, 0x20, 0xff]);
      const [window] = await s.windows.list();
      await assert.rejects(s.windows.stream(window.id, { onFrame() {} }),
        (e) => e.code === 'Unsupported' && /whole outputs only/.test(e.message));
    } finally {
      await s.close();
    }
    assert.throws(() => session.startEventTap(() => {}), (e) => e.code === 'Unsupported' && /Wayland lets no program see/.test(e.message));
  });

  it('types into a GTK3 entry, whose Ctrl+A and Backspace still work after the text', async () => {
    // Debian's Python: python3-gi belongs to it.
    const gtk = spawn('/usr/bin/python3', [path.join(__dirname, 'gtk_entry.py'), 'GTK entry'], {
      stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, GDK_BACKEND: 'wayland' },
    });
    const lines = [];
    let partial = '';
    const waitFor = (test, ms = 10000) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`GTK entry: no such line; got:\n${lines.join('\n')}`)), ms);
      const check = () => { if (lines.some(test)) { clearTimeout(timer); resolve(); return true; } return false; };
      if (check()) return;
      gtk.stdout.on('data', check);
    });
    gtk.stdout.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      lines.push(...parts);
    });
    try {
      await waitFor((l) => l === 'ready');
      const text = 'Grüße, мир € 😀 ñ';
      session.typeText(text);
      await waitFor((l) => l === JSON.stringify(text));
      session.keyDown(Key.LeftControl);
      session.keyDown(Key.A);
      session.keyUp(Key.A);
      session.keyUp(Key.LeftControl);
      session.keyDown(Key.Backspace);
      session.keyUp(Key.Backspace);
      await waitFor((l) => l === '""');
      session.typeText('ok');
      await waitFor((l) => l === '"ok"');
    } finally {
      gtk.kill();
    }
  });

  it('fails calls with BackendUnavailable once the compositor is gone', async () => {
    // sway may go before it answers.
    try { execFileSync('swaymsg', ['exit'], { stdio: 'ignore' }); } catch { /* gone */ }
    await settle(300);
    assert.throws(() => { for (let i = 0; i < 50; i++) session.typeText('x'); },
      (e) => e.code === 'BackendUnavailable' && /the connection to Wayland compositor ".*" was lost/.test(e.message));
  });
});

'use strict';
// The live checks of scripts/test-macos.sh: what only a real Mac shows, each
// in a fresh Node process (node checks.js NAME), with the permissions
// granted to the terminal that runs them (Accessibility, Input Monitoring,
// Screen Recording). Typed text is read back from a TextEdit document, the
// active application from System Events (the terminal asks once whether it
// may control them). Prints one line per check; exits 1 when it fails.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const kestrow = require(path.join(__dirname, '..', '..', '..', 'index.js'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const osascript = (...lines) =>
  execFileSync('osascript', lines.flatMap((line) => ['-e', line]), { encoding: 'utf8' }).trim();
const frontmost = () =>
  osascript('tell application "System Events" to get name of first application process whose frontmost is true');

// A new, empty TextEdit document in front; returns a reader of its text.
async function textEditDocument() {
  osascript('tell application "TextEdit" to activate', 'tell application "TextEdit" to make new document');
  await sleep(1000);
  return () => osascript('tell application "TextEdit" to get text of front document');
}

async function typedInto(session, text) {
  const read = await textEditDocument();
  await session.keyboard.type(text);
  await sleep(500);
  return read();
}

const checks = {
  // The promise session types on its worker; this process made no
  // main-thread session and typed nothing before.
  async 'worker-typing'() {
    const session = await kestrow.openSession({ requireInputPermission: true });
    const got = await typedInto(session, 'kestrow');
    await session.close();
    return [got === 'kestrow', `TextEdit received ${JSON.stringify(got)}`];
  },

  async 'control-characters'() {
    const session = await kestrow.openSession({ requireInputPermission: true });
    const got = await typedInto(session, '\na\nb\tc');
    await session.close();
    return [got === '\na\nb\tc', `TextEdit received ${JSON.stringify(got)}`];
  },

  // A window stream is the first thing this process asks of the screen.
  async 'first-stream'() {
    const session = await kestrow.openSession({ requireCapturePermission: true });
    const [window] = (await session.windows.list()).filter((w) => w.onScreen);
    if (!window) return [false, 'no window on screen to stream'];
    let frames = 0;
    const stream = await session.windows.stream(window.id, { frameRate: 10, onFrame: () => { frames += 1; } });
    await sleep(2000);
    await stream.stop();
    await session.close();
    return [frames > 0, `${frames} frames of "${window.title}" in 2 s`];
  },

  // JavaScript keeps every frame for a minute, as a careless caller would.
  async 'held-frames'() {
    const session = await kestrow.openSession({ requireCapturePermission: true });
    const monitor = await session.screen.primaryMonitor();
    const kept = [];
    const stream = await session.windows.streamMonitor(monitor.id, { frameRate: 30, onFrame: (f) => { kept.push(f); } });
    const started = Date.now();
    const perTenSeconds = [];
    while (Date.now() - started < 60000) {
      const before = kept.length;
      await sleep(10000);
      perTenSeconds.push(kept.length - before);
    }
    await stream.stop();
    await session.close();
    // The screen may be still: frames come only for changes, so a stall is
    // a ten-second window without any while the clock below keeps moving.
    return [perTenSeconds.every((n) => n > 0), `frames per 10 s: ${perTenSeconds.join(', ')} (move something on screen)`];
  },

  async 'warp-then-click'() {
    const session = await kestrow.openSession({ requireInputPermission: true });
    const monitor = await session.screen.primaryMonitor();
    const events = [];
    const recording = session.record({ onEvent: (e) => events.push(e) });
    await sleep(200);
    const misses = [];
    for (let i = 0; i < 20; i += 1) {
      const to = { x: monitor.logicalBounds.origin.x + 100 + 10 * i, y: monitor.logicalBounds.origin.y + 300 };
      await session.pointer.move(to);
      const at = await session.pointer.position();
      await session.pointer.button(kestrow.MouseButton.Right, kestrow.ButtonAction.Press);
      await session.pointer.button(kestrow.MouseButton.Right, kestrow.ButtonAction.Release);
      if (at.x !== to.x || at.y !== to.y) misses.push(`position ${JSON.stringify(at)} after a move to ${JSON.stringify(to)}`);
    }
    await sleep(300);
    await recording.stop();
    await session.pointer.button(kestrow.MouseButton.Left, kestrow.ButtonAction.Press);  // close the context menus
    await session.pointer.button(kestrow.MouseButton.Left, kestrow.ButtonAction.Release);
    const presses = events.filter((e) => e.type === 'mouseButton' && e.down);
    presses.forEach((e, i) => {
      const x = monitor.logicalBounds.origin.x + 100 + 10 * i;
      if (Math.abs(e.position.x - x) > 0.5) misses.push(`press ${i} at x ${e.position.x}, not ${x}`);
    });
    await session.close();
    return [misses.length === 0 && presses.length === 20, misses.join('; ') || '20 presses where the pointer was moved'];
  },

  // Recorded sign of a posted scroll, and what the maintainer sees.
  async 'horizontal-scroll'() {
    const session = await kestrow.openSession({ requireInputPermission: true });
    const events = [];
    const recording = session.record({ onEvent: (e) => events.push(e) });
    await sleep(200);
    await session.pointer.scroll({ horizontal: 5 });
    await sleep(300);
    await recording.stop();
    await session.close();
    const scroll = events.find((e) => e.type === 'scroll');
    return [scroll !== undefined && scroll.delta.horizontal > 0,
      `recorded ${JSON.stringify(scroll && scroll.delta)}; in a wide document, a positive amount must show content further right`];
  },

  // The maintainer switches the input source while this process runs.
  async 'layout-switch'() {
    const session = kestrow.createSession({ requireInputPermission: true });  // typing on the main thread
    const read = await textEditDocument();
    session.typeText('zy');
    console.log('    switch the input source now (for example to German), within 10 s');
    await sleep(10000);
    await sleep(500);
    osascript('tell application "TextEdit" to activate');
    await sleep(500);
    session.typeText('zy');
    await sleep(500);
    const got = read();
    session.dispose();
    return [got === 'zyzy', `TextEdit received ${JSON.stringify(got)}`];
  },

  // Node under a terminal is not frontmost: activation must still work.
  async 'activate-from-terminal'() {
    const session = await kestrow.openSession({ requireCapturePermission: true });
    osascript('tell application "Finder" to make new Finder window');
    await sleep(1000);
    const before = frontmost();
    const target = (await session.windows.list()).find((w) => w.application === 'Finder');
    if (!target) return [false, 'no Finder window found'];
    osascript('tell application "Terminal" to activate');
    await sleep(500);
    await session.windows.activate(target.id);
    await sleep(1000);
    const after = frontmost();
    await session.close();
    return [after === 'Finder', `frontmost before ${before}, after activation ${after}`];
  },

  // Needs two displays of different scales (a Retina laptop and a scale-1
  // external one): a region on each comes back at the size asked for.
  async 'mixed-scales'() {
    const session = await kestrow.openSession({ requireCapturePermission: true });
    const monitors = await session.screen.monitors();
    const scales = new Set(monitors.map((m) => m.scaleFactor));
    if (scales.size < 2) {
      await session.close();
      return [true, `skipped: displays of one scale only (${[...scales].join(', ')})`];
    }
    const wrong = [];
    for (const m of monitors) {
      const region = { x: m.physicalBounds.origin.x + 10, y: m.physicalBounds.origin.y + 10, width: 40, height: 30 };
      const image = await session.screen.capture(region);
      if (image.width !== 40 || image.height !== 30) wrong.push(`${m.id}: ${image.width} x ${image.height}`);
    }
    await session.close();
    return [wrong.length === 0, wrong.join('; ') || 'every display gave 40 x 30'];
  },
};

async function main() {
  const name = process.argv[2];
  if (!checks[name]) {
    console.log(Object.keys(checks).join('\n'));
    process.exit(name ? 2 : 0);
  }
  const [ok, detail] = await checks[name]();
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${detail}`);
  process.exit(ok ? 0 : 1);
}

main().catch((error) => {
  console.log(`FAIL ${process.argv[2]}: ${error.stack || error}`);
  process.exit(1);
});

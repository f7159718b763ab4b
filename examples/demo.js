'use strict';
// The kestrow demo, on the promise-based API: a session on your X display
// (or on a private Xvfb with openbox when none is set), its capabilities and
// monitors; the demo's window found through the window list and activated,
// input recorded while the pointer moves smoothly around it and clicks into
// it, a sentence typed like a person (the window draws it), a screenshot of
// the window saved as PNG, and what was recorded.
//
//   node examples/demo.js [screenshot.png]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const root = path.resolve(__dirname, '..');
const buildDir = path.resolve(root, process.env.KESTROW_BUILD_DIR || 'build');
const screenshotPath = path.resolve(process.argv[2] || 'kestrow-demo.png');
const sentence = 'Hello from kestrow: déjà vu, 3 € — Привет 👋';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// scripts/with-xvfb.sh starts it (a free display of Xvfb's own choosing,
// its number on the first line) and becomes it, so it is stopped by its pid.
function startPrivateXvfb() {
  return new Promise((resolve, reject) => {
    const server = spawn('sh', [path.join(root, 'scripts', 'with-xvfb.sh'), '--server', '--screen', '1280x800x24'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let number = '';
    const timer = setTimeout(() => { server.kill('SIGKILL'); reject(new Error('Xvfb did not start')); }, 20000);
    server.once('error', (error) => { clearTimeout(timer); reject(new Error(`cannot run Xvfb: ${error.message}`)); });
    server.once('exit', () => { clearTimeout(timer); reject(new Error('Xvfb did not start (is it installed?)')); });
    server.stdout.on('data', (chunk) => {
      number += chunk.toString();
      if (!number.includes('\n')) return;
      clearTimeout(timer);
      resolve({ display: `:${number.trim()}`, stop: () => server.kill('SIGTERM') });
    });
  });
}

// The demo's window (examples/demo_window): it draws the text it receives,
// so the screenshot shows the sentence, and reports each character.
async function openWindow(display) {
  const program = path.join(buildDir, 'kestrow_demo_window');
  if (!fs.existsSync(program)) throw new Error(`${program} is not built; run sh scripts/demo.sh (it builds it)`);
  const child = spawn(program, ['--geometry', '760x180+140+140', '--title', 'kestrow demo'], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    const index = waiting.findIndex((w) => w.answer === line);
    if (index >= 0) waiting.splice(index, 1)[0].resolve();
  });
  const answer = (what) => new Promise((resolve) => waiting.push({ answer: what, resolve }));
  while (!lines.some((l) => l.startsWith('ready'))) await sleep(10);
  return {
    received: () => lines.filter((l) => l.startsWith('text ')).map((l) => String.fromCodePoint(parseInt(l.slice(7), 16))).join(''),
    sync: async () => { const done = answer('synced'); child.stdin.write('sync\n'); await done; },
    close: () => child.stdin.end('quit\n'),
  };
}

// A window manager for the private Xvfb, when openbox is there: windows get
// frames and focus as on a desktop.
function startWindowManager(display) {
  const child = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  child.on('error', () => {});
  return child;
}

async function main() {
  let xvfb = null;
  let windowManager = null;
  if (!process.env.DISPLAY) {
    xvfb = await startPrivateXvfb();
    process.env.DISPLAY = xvfb.display;
    windowManager = startWindowManager(xvfb.display);
    await sleep(300);
    console.log(`No DISPLAY set: started a private Xvfb on ${xvfb.display} (stopped again at the end).`);
  } else {
    console.log(`Using your X display ${process.env.DISPLAY}: the pointer will move and a small window will get typing.`);
  }

  const { openSession, MouseButton } = require(path.join(root, 'index.js'));
  const session = await openSession();
  let window = null;
  try {
    console.log('\nCapabilities:');
    for (const [name, value] of Object.entries(await session.capabilities())) console.log(`  ${name}: ${value}`);
    console.log('\nMonitors:');
    for (const m of await session.screen.monitors()) {
      const b = m.logicalBounds;
      console.log(`  ${m.name}${m.isPrimary ? ' (primary)' : ''}: ${b.size.width}x${b.size.height} at (${b.origin.x}, ${b.origin.y}), scale ${m.scaleFactor}`);
    }

    // The demo's window, found through the window list like any other.
    window = await openWindow(process.env.DISPLAY);
    let demo = null;
    for (let i = 0; i < 100 && !demo; i += 1) {
      demo = await session.windows.find((w) => w.title === 'kestrow demo');
      if (!demo) await sleep(50);
    }
    if (!demo) throw new Error('the demo window is not in the window list');
    console.log(`\nFound the demo window: id ${demo.id}, "${demo.title}" of ${demo.application || 'an unnamed application'}`
      + ` (process ${demo.processId}) at (${demo.frame.origin.x}, ${demo.frame.origin.y}), ${demo.frame.size.width}x${demo.frame.size.height}`);
    await session.windows.activate(demo.id);

    const events = [];
    const capabilities = await session.capabilities();
    const recording = capabilities.canRecordEvents ? session.record({ onEvent: (event) => events.push(event) }) : null;

    // A smooth loop around the window, then into it, and a click to focus it.
    const { origin, size } = demo.frame;
    const centre = { x: origin.x + size.width / 2, y: origin.y + size.height / 2 };
    for (let i = 0; i <= 8; i += 1) {
      const angle = (i / 8) * 2 * Math.PI;
      await session.pointer.moveSmooth({ x: centre.x + 300 * Math.cos(angle), y: centre.y + 120 * Math.sin(angle) },
        { durationMs: 120 });
    }
    await session.pointer.moveSmooth(centre, { durationMs: 250 });
    await session.pointer.click(MouseButton.Left);

    // Human-like typing: the event loop keeps running meanwhile.
    let ticks = 0;
    const ticker = setInterval(() => { ticks += 1; }, 10);
    const started = Date.now();
    await session.keyboard.type(sentence, { humanLike: { meanDelayMs: 45, delayStdDevMs: 20, minDelayMs: 15, maxDelayMs: 120 } });
    clearInterval(ticker);
    console.log(`\nTyped the sentence like a person in ${Date.now() - started} ms; the event loop ticked ${ticks} times meanwhile.`);
    await session.pointer.position(); // everything above has reached the server
    await window.sync();
    await sleep(200);

    const frame = await session.windows.frame(demo.id);
    const monitor = await session.screen.primaryMonitor();
    const scale = monitor.scaleFactor;
    const region = {
      x: Math.max(0, Math.floor((frame.origin.x - 20) * scale)),
      y: Math.max(0, Math.floor((frame.origin.y - 20) * scale)),
      width: Math.ceil((frame.size.width + 40) * scale),
      height: Math.ceil((frame.size.height + 40) * scale),
    };
    const image = await session.screen.capture(region);
    await image.savePng(screenshotPath);
    console.log(`Screenshot of the window (${image.width}x${image.height}) saved to ${screenshotPath}`);

    if (recording) {
      await recording.stop();
      const counts = {};
      for (const e of events) counts[e.type] = (counts[e.type] || 0) + 1;
      console.log(`\nRecorded ${events.length} events: ${JSON.stringify(counts)}`);
      if (events.length > 1) {
        console.log(`  over ${(events.at(-1).timestamp - events[0].timestamp).toFixed(0)} ms`);
      }
      for (const e of events.filter((r) => r.type === 'mouseButton')) {
        console.log(`  button ${e.button} ${e.down ? 'down' : 'up'} at (${e.position.x}, ${e.position.y})`);
      }
    }

    const got = window.received();
    console.log(`\nThe window received: "${got}"`);
    console.log(got === sentence ? 'It matches the sentence typed.' : `Expected: "${sentence}"`);
    if (got !== sentence) process.exitCode = 1;
  } finally {
    if (window) window.close();
    await session.close();
    if (windowManager) windowManager.kill('SIGTERM');
    if (xvfb) xvfb.stop();
  }
}

main().catch((error) => {
  console.error(`demo failed: ${error.code ? `${error.code}: ` : ''}${error.message}`);
  process.exitCode = 1;
});

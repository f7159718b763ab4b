'use strict';
// The kestrow demo: a session on your X display (or on a private Xvfb when
// none is set), its capabilities and monitors, input recorded while the
// pointer follows a path, clicks into a small window and types a sentence
// there, a screenshot saved as PNG, and what was recorded.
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

// The demo's window: the small X client built with the tests, which prints
// every key and button it receives.
async function openWindow(display) {
  const program = path.join(buildDir, 'kestrow_observer');
  if (!fs.existsSync(program)) throw new Error(`${program} is not built; run npm install first`);
  const child = spawn(program, ['--geometry', '560x200+120+120'], {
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
  const send = async (command, reply) => { const done = answer(reply); child.stdin.write(`${command}\n`); await done; };
  return {
    lines,
    fill: (x, y, w, h, rgb) => send(`fill ${x} ${y} ${w} ${h} ${rgb}`, 'filled'),
    sync: () => send('sync', 'synced'),
    close: () => child.stdin.end('quit\n'),
  };
}

function typedText(lines) {
  let text = '';
  for (const line of lines) {
    const [kind, action, , , units] = line.split(' ');
    if (kind !== 'key' || action !== 'down' || units === '-') continue;
    for (const unit of units.split(',')) text += String.fromCodePoint(parseInt(unit.slice(2), 16));
  }
  return text;
}

async function main() {
  let xvfb = null;
  if (!process.env.DISPLAY) {
    xvfb = await startPrivateXvfb();
    process.env.DISPLAY = xvfb.display;
    console.log(`No DISPLAY set: started a private Xvfb on ${xvfb.display} (stopped again at the end).`);
  } else {
    console.log(`Using your X display ${process.env.DISPLAY}: the pointer will move and a small window will get typing.`);
  }

  const { createSession, MouseButton } = require(path.join(root, 'index.js'));
  const session = createSession();
  let window = null;
  try {
    console.log('\nCapabilities:');
    for (const [name, value] of Object.entries(session.capabilities())) console.log(`  ${name}: ${value}`);
    console.log('\nMonitors:');
    for (const m of session.enumerateMonitors()) {
      const b = m.logicalBounds;
      console.log(`  ${m.name}${m.isPrimary ? " (primary)" : ""}: ${b.size.width}x${b.size.height} at (${b.origin.x}, ${b.origin.y}), scale ${m.scaleFactor}`);
    }

    window = await openWindow(process.env.DISPLAY);
    await window.fill(0, 0, 560, 200, '2060c0');
    await window.fill(20, 20, 520, 60, 'f0f0f0');

    const recorded = [];
    if (session.isEventTapSupported()) session.startEventTap((event) => recorded.push(event));
    await sleep(100);

    // A path over the window: a loop of 60 steps around its middle.
    for (let i = 0; i <= 60; i += 1) {
      const angle = (i / 60) * 2 * Math.PI;
      session.warpCursor(400 + 200 * Math.cos(angle), 220 + 60 * Math.sin(angle));
      await sleep(5);
    }
    session.warpCursor(300, 170);
    session.button(MouseButton.Left, true);
    session.button(MouseButton.Left, false);
    session.typeText(sentence);
    session.cursorPosition();  // a round trip: everything above has reached the server
    await window.sync();
    await sleep(200);

    const image = session.captureRegion(0, 0, 800, 400);
    image.savePng(screenshotPath);
    console.log(`\nScreenshot (${image.width()}x${image.height()}) saved to ${screenshotPath}`);

    if (session.isEventTapRunning()) session.stopEventTap();
    await sleep(50);
    const counts = {};
    for (const e of recorded) counts[e.type] = (counts[e.type] || 0) + 1;
    console.log(`\nRecorded ${recorded.length} events: ${JSON.stringify(counts)}`);
    const moves = recorded.filter((e) => e.type === 'mouseMove');
    if (moves.length > 0) {
      const first = moves[0].position;
      const last = moves[moves.length - 1].position;
      console.log(`  pointer path from (${first.x}, ${first.y}) to (${last.x}, ${last.y})`);
    }
    for (const e of recorded.filter((r) => r.type === 'mouseButton')) {
      console.log(`  button ${e.button} ${e.down ? 'down' : 'up'} at (${e.position.x}, ${e.position.y})`);
    }
    const keyDowns = recorded.filter((e) => e.type === 'key' && e.down).length;
    console.log(`  ${keyDowns} key presses of physical keys (characters that are not on the keyboard`);
    console.log('  layout travel on spare keycodes, which are no physical key)');

    const got = typedText(window.lines);
    console.log(`\nThe window received: "${got}"`);
    console.log(got === sentence ? 'It matches the sentence typed.' : `Expected: "${sentence}"`);
    if (got !== sentence) process.exitCode = 1;
  } finally {
    if (window) window.close();
    session.dispose();
    if (xvfb) xvfb.stop();
  }
}

main().catch((error) => {
  console.error(`demo failed: ${error.code ? `${error.code}: ` : ''}${error.message}`);
  process.exitCode = 1;
});

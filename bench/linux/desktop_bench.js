'use strict';
// The desktop around a typist (run it with bench/linux/desktop.sh):
// - another client's round trips (an XSync every millisecond for 2 s) while
//   a process types a text in a loop; target: worst under 20 ms. The floor
//   is the same client with nobody typing.
// - openbox mapping a window 1 s after a text of 81 distinct off-keymap
//   characters; target: within 100 ms. The floor is the same window mapped
//   before any typing.
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');

const buildDir = path.resolve(__dirname, '..', '..', process.env.KESTROW_BUILD_DIR || 'build');
const modulePath = path.join(buildDir, 'kestrow_ts_native.node');
const probe = path.join(buildDir, 'bench', 'linux', 'kestrow_round_trip_probe');
const observer = path.join(buildDir, 'kestrow_observer');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function probeRoundTrips(seconds) {
  const [count, worst, median] = spawnSync(probe, [String(seconds)], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
  return { count, worst, median };
}

async function roundTripsBeside(text) {
  const typist = spawn(process.execPath, ['-e', `const s = require(${JSON.stringify(modulePath)}).createSession();
    process.stdout.write('go\\n'); for (;;) s.typeText(${JSON.stringify(text)});`], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => typist.stdout.once('data', resolve));
  await pause(200);
  const result = await new Promise((resolve) => {
    const child = spawn(probe, ['2'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.once('exit', () => { const [count, worst, median] = out.trim().split(' ').map(Number); resolve({ count, worst, median }); });
  });
  typist.kill('SIGKILL');
  await pause(200);
  return result;
}

function mapWindow() {
  return new Promise((resolve) => {
    const startedAt = process.hrtime.bigint();
    const window = spawn(observer, ['--geometry', '200x200+500+500'], { stdio: ['pipe', 'pipe', 'ignore'] });
    readline.createInterface({ input: window.stdout }).on('line', (line) => {
      if (!line.startsWith('ready')) return;
      window.stdin.end('quit\n');
      resolve(Number(process.hrtime.bigint() - startedAt) / 1e6);
    });
  });
}

(async () => {
  const idle = probeRoundTrips(2);
  console.log('another client\'s round trips over 2 s        count   worst ms  median ms   target');
  console.log(`floor: nobody typing                        ${String(idle.count).padStart(6)} ${idle.worst.toFixed(2).padStart(10)} ${idle.median.toFixed(2).padStart(10)}`);
  for (const text of ['Hello World Foo Bar ', 'αβγδεζηθικ']) {
    const r = await roundTripsBeside(text);
    console.log(`${`typing ${JSON.stringify(text)} in a loop`.padEnd(43)} ${String(r.count).padStart(6)} ${r.worst.toFixed(2).padStart(10)} ${r.median.toFixed(2).padStart(10)}   worst < 20 ms: ${r.worst < 20 ? 'met' : 'NOT met'}`);
  }
  const openbox = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await pause(800);
  const before = [];
  for (let i = 0; i < 5; i += 1) before.push(await mapWindow());
  const after = [];
  for (let round = 0; round < 5; round += 1) {
    const letters = Array.from({ length: 40 }, (_, i) => String.fromCodePoint(0x430 + ((i + round) % 64))).join('');
    const typist = spawn(process.execPath, ['-e', `const s = require(${JSON.stringify(modulePath)}).createSession();
      s.typeText(${JSON.stringify(`${letters} ${letters.toUpperCase()}`)}); process.stdout.write('typed\\n'); setTimeout(() => process.exit(0), 2000);`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => typist.stdout.once('data', resolve));
    await pause(1000);
    after.push(await mapWindow());
    await new Promise((resolve) => typist.once('exit', resolve));
    await pause(1500);
  }
  openbox.kill();
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const late = median(after) - median(before);
  console.log('\nopenbox: a window mapped (median of 5, ms)   floor   kestrow   late by   target');
  console.log(`1 s after a text of 81 characters         ${median(before).toFixed(0).padStart(8)} ${median(after).toFixed(0).padStart(9)} ${late.toFixed(0).padStart(9)}   within 100 ms: ${late < 100 ? 'met' : 'NOT met'}`);
  process.exit(0);
})();

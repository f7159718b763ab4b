// Runs inside scripts/with-mutter.sh: brings up the GTK observer window, runs
// the README's example (./example.mjs beside this copy), then prints one JSON
// line with what the window received: { text, buttons, error }.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const observerPath = process.argv[2];
const observer = spawn('/usr/bin/python3', [observerPath], {
  env: { ...process.env, GDK_BACKEND: 'wayland', NO_AT_BRIDGE: '1', PYTHONIOENCODING: 'utf-8' },
  stdio: ['pipe', 'pipe', 'ignore'],
});
const lines = [];
const waiters = [];
createInterface({ input: observer.stdout }).on('line', (line) => {
  lines.push(line);
  for (const w of waiters.splice(0)) w();
});
async function waitFor(match, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const found = lines.find(match);
    if (found) return found;
    if (Date.now() > end) return null;
    await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
  }
}

const result = { text: null, buttons: [], error: null };
try {
  if (!(await waitFor((l) => l === 'ready', 10000))) throw new Error('the observer did not come up');
  await import(new URL('./example.mjs', import.meta.url));
  // The window gets its last keys a little after the calls return.
  for (let i = 0; i < 60; i += 1) {
    observer.stdin.write('text\n');
    const at = lines.length;
    const line = await waitFor((l, index) => index >= at && l.startsWith('text '), 3000);
    result.text = line && JSON.parse(line.slice(5));
    if (result.text === 'Hello, wörld €') break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  result.buttons = [...new Set(lines.filter((l) => l.startsWith('button ')))];
} catch (error) {
  result.error = `${error.code || ''} ${error.message}`;
}
observer.stdin.end('quit\n');
console.log(JSON.stringify(result));

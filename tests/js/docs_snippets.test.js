'use strict';
// The examples of docs/api.md run as written: every ```js block, pasted in
// order into one ES module that imports the package by its name, against a
// private Xvfb with openbox and a window titled "... Editor"; the README's
// example the same way.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, buildDir } = require('./helpers/flavours');
const { startXvfb, startObserver, canRun } = require('./helpers/x11');

const has = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const builtHere = path.join(root, 'build', 'kestrow_ts_native.node');
const skip = canRun() || (!fs.existsSync(builtHere) && `${builtHere} is not built`) ||
  (buildDir !== path.join(root, 'build') && 'the package loads build/, not KESTROW_BUILD_DIR') ||
  (!['openbox', 'xdotool'].every(has) && 'openbox or xdotool is not installed');

function snippetsOf(file) {
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  return [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
}

describe('the documented examples', { skip }, () => {
  let server;
  let openbox;
  let observer;
  let dir;

  before(async () => {
    server = await startXvfb({ screen: '1280x800x24' });
    const env = { ...process.env, DISPLAY: server.display };
    openbox = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    observer = await startObserver(server.display, '600x400+100+80');
    const renamed = spawnSync('xdotool', ['search', '--name', 'kestrow observer', 'set_window', '--name', 'notes - Editor'],
      { env, encoding: 'utf8' });
    assert.equal(renamed.status, 0, renamed.stderr);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-docs-'));
    fs.mkdirSync(path.join(dir, 'node_modules'));
    fs.symlinkSync(root, path.join(dir, 'node_modules', 'kestrow-ts'), 'dir');
  });

  after(async () => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
    if (observer) await observer.close();
    if (openbox) openbox.kill('SIGKILL');
    if (server) await server.stop();
  });

  const runModule = (name, source) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, source);
    return spawnSync(process.execPath, [file], {
      cwd: dir, encoding: 'utf8', timeout: 60000, env: { ...process.env, DISPLAY: server.display },
    });
  };

  it('runs every snippet of docs/api.md in order, and the process ends by itself', () => {
    const snippets = snippetsOf('docs/api.md');
    assert.ok(snippets.length >= 8, `${snippets.length} snippets`);
    const result = runModule('api.mjs', snippets.join('\n'));
    assert.equal(result.signal, null, `killed: ${result.stderr}`);
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stdout, /ended null/);
  });

  it("runs the README's example", () => {
    const [example] = snippetsOf('README.md');
    const result = runModule('example.mjs', example);
    assert.equal(result.status, 0, result.stderr);
    assert.ok(fs.statSync(path.join(dir, 'shot.png')).size > 0);
  });
});

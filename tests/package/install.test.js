'use strict';
// The package as a user gets it: `npm pack` of this tree, installed into a
// fresh project. With the prebuilt module, the install runs no compiler (none
// is on PATH) and the module types and captures on the X server in DISPLAY;
// without it, the install builds the module alone from the package's
// sources, or stops with one message naming the Debian packages it lacks.
// Run under scripts/with-xvfb.sh, after the developer build (the observer).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startObserver, typedCodePoints, observerPath } = require('../js/helpers/x11');
const { baselineProblems, napiProblems, undefinedSymbols } = require('./prebuild_check');

const root = path.resolve(__dirname, '..', '..');
const prebuildPath = 'prebuilds/linux-x64/kestrow_ts_native.napi.glibc.node';
// The promise-based module, in a folder node-gyp-build does not look into.
const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

const skip = (() => {
  if (process.platform !== 'linux' || process.arch !== 'x64') return 'the prebuild is made on linux-x64 only';
  if (!process.env.DISPLAY) return 'needs DISPLAY (run under scripts/with-xvfb.sh)';
  if (!fs.existsSync(observerPath)) return `${observerPath} is not built`;
  return false;
})();

function run(command, args, options = {}) {
  const started = process.hrtime.bigint();
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.error) throw result.error;
  return { ...result, seconds, output: `${result.stdout}\n${result.stderr}` };
}

// A folder with only these commands in it, for a PATH without compilers,
// CMake or make.
function toolFolder(dir, tools) {
  fs.mkdirSync(dir);
  for (const tool of tools) {
    const found = run('sh', ['-c', `command -v ${tool}`]).stdout.trim();
    assert.ok(found, `${tool} is not installed`);
    fs.symlinkSync(fs.realpathSync(found), path.join(dir, tool));
  }
  return dir;
}

// Runs `command` in a private mount namespace (as root) where the given
// folders are empty and the given files are gone: a file's folder is covered
// by one of symbolic links, made in `scratch`, to all its other entries
// (they point into a second mount of the folder).
function withHidden(hidden, scratch, command, args, options) {
  const where = (tool) => run('sh', ['-c', `command -v ${tool}`]).stdout.trim();
  const mount = where('mount');
  const mounts = [];
  const byFolder = new Map();
  for (const item of hidden) {
    if (item instanceof RegExp || !fs.statSync(item).isDirectory()) {
      const [folder, match] = item instanceof RegExp ? [item.folder, item] : [path.dirname(item), path.basename(item)];
      byFolder.set(folder, [...(byFolder.get(folder) || []), match]);
    } else {
      mounts.push(`${mount} -t tmpfs kestrow-hidden '${item}'`);
    }
  }
  for (const [folder, matches] of byFolder) {
    const original = fs.mkdtempSync(path.join(scratch, 'original-'));
    const view = fs.mkdtempSync(path.join(scratch, 'view-'));
    const gone = (name) => matches.some((m) => (m instanceof RegExp ? m.test(name) : m === name));
    for (const name of fs.readdirSync(folder)) {
      if (!gone(name)) fs.symlinkSync(path.join(original, name), path.join(view, name));
    }
    mounts.push(`${mount} --bind '${folder}' '${original}'`, `${mount} --bind '${view}' '${folder}'`);
  }
  return run(where('unshare'), ['-m', '/bin/sh', '-c',
    `${mount} --make-rprivate / && ${mounts.join(' && ') || 'true'} && exec "$@"`,
    'sh', where(command) || command, ...args], options);
}

// Entries of `folder` whose names match `pattern`, for withHidden.
function entriesOf(folder, pattern) {
  return Object.assign(new RegExp(pattern.source), { folder });
}

function freshProject(dir) {
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  return dir;
}

function npmInstall(project, tarball, env) {
  return run('npm', ['install', '--no-audit', '--no-fund', '--prefer-offline', '--foreground-scripts', tarball], {
    cwd: project, env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: '6', ...env },
  });
}

// Runs a script in the project, where require('kestrow-ts') finds the
// installed package; it prints one JSON line.
function inProject(project, source, env = {}) {
  const result = run(process.execPath, ['-e', source], { cwd: project, env: { ...process.env, ...env } });
  assert.equal(result.status, 0, result.output);
  return JSON.parse(result.stdout.trim().split('\n').pop());
}

describe('the packed package', { skip }, () => {
  let work;
  let packed;
  let tarball;
  let sourceOnlyTarball;

  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-package-'));
    const pack = run('npm', ['pack', '--json', '--pack-destination', work], { cwd: root });
    assert.equal(pack.status, 0, pack.output);
    [packed] = JSON.parse(pack.stdout.slice(pack.stdout.indexOf('[')));
    tarball = path.join(work, packed.filename);
    // The same package without its prebuild.
    const unpacked = path.join(work, 'unpacked');
    fs.mkdirSync(unpacked);
    assert.equal(run('tar', ['-xzf', tarball, '-C', unpacked]).status, 0);
    fs.rmSync(path.join(unpacked, 'package', 'prebuilds'), { recursive: true });
    sourceOnlyTarball = path.join(work, 'source-only.tgz');
    assert.equal(run('tar', ['-czf', sourceOnlyTarball, '-C', unpacked, 'package']).status, 0);
  });

  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('holds the entry, types, docs, prebuild and the sources of the module, nothing else', (t) => {
    const files = packed.files.map((f) => f.path);
    for (const needed of ['index.js', 'index.d.ts', 'README.md', 'package.json', 'docs/linux.md', prebuildPath,
      'CMakeLists.txt', 'cmake/lodepng.cmake', 'core/session.cpp', 'x11/platform_assembly.cpp',
      'binding/module.cpp', 'scripts/install.js', 'scripts/fetch-lodepng.sh', 'lib/session.js', 'lib/native.js']) {
      assert.ok(files.includes(needed), `${needed} is missing`);
    }
    const allowed = /^(index\.js|index\.d\.ts|README\.md|CHANGELOG\.md|package\.json|docs\/|lib\/|prebuilds\/linux-x64\/|CMakeLists\.txt|cmake\/|core\/|linux\/|x11\/|wayland\/|remote_desktop\/|mac\/|binding\/|scripts\/(install\.js|fetch-lodepng\.sh)$)/;
    assert.deepEqual(files.filter((f) => !allowed.test(f)), []);
    // A developer build keys on tests/; the stand-in and test modules stay out.
    assert.deepEqual(files.filter((f) => /^(tests|bench|macstub|examples|\.ci)\/|testing\//.test(f)), []);
    t.diagnostic(`package: ${packed.size} bytes packed, ${packed.unpackedSize} unpacked, ${packed.entryCount} files`);
  });

  it('carries one prebuild, which needs glibc 2.30, libgcc_s and Node-API 8 at most', () => {
    assert.deepEqual(fs.readdirSync(path.join(root, path.dirname(prebuildPath))), [path.basename(prebuildPath)]);
    for (const prebuilt of [prebuildPath]) {
      const file = path.join(root, prebuilt);
      assert.deepEqual(baselineProblems(file), [], prebuilt);
      // The X libraries are loaded when a session is created, not linked.
      assert.deepEqual(undefinedSymbols(file).map((s) => s.name).filter((n) => /^(X|_X|xcb_)/.test(n)), [], prebuilt);
      // Nor are the GNOME backend's (sd-bus, PipeWire, Wayland, xkbcommon).
      assert.deepEqual(undefinedSymbols(file).map((s) => s.name).filter((n) => /^(sd_bus_|pw_|wl_|xkb_)/.test(n)), [],
        prebuilt);
      assert.deepEqual(napiProblems(file, 8), [], prebuilt);
    }
  });

  it('installs with no compiler, CMake or make on PATH, then types and captures', async (t) => {
    const project = freshProject(path.join(work, 'prebuilt'));
    const bin = toolFolder(path.join(work, 'bin-plain'), ['node', 'npm', 'sh']);
    const install = npmInstall(project, tarball, { PATH: bin });
    assert.equal(install.status, 0, install.output);
    t.diagnostic(`install with the prebuild: ${install.seconds.toFixed(1)} s`);
    assert.equal(fs.existsSync(path.join(project, 'node_modules', 'kestrow-ts', 'build')), false,
      'nothing is built from source');

    const observer = await startObserver(process.env.DISPLAY);
    try {
      await observer.fill(100, 100, 40, 30, 0x3366cc);
      const result = inProject(project, `
        const { createSession, openSession, MouseButton } = require('kestrow-ts');
        const session = createSession();
        session.warpCursor(500, 400);
        session.button(MouseButton.Left, true, 1);
        session.button(MouseButton.Left, false, 1);
        session.typeText('kestrow ok');
        const image = session.captureRegion(95, 95, 50, 40);
        const pixels = image.toBuffer();
        const at = (x, y) => [...pixels.subarray((y * 50 + x) * 4, (y * 50 + x) * 4 + 4)];
        session.dispose();
        // Both surfaces come from the one file, mapped once.
        const mapped = () => [...new Set(require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
          .map((line) => line.split(/\\s+/)[5]).filter((f) => f && f.endsWith('.node')))];
        openSession().then(async (promised) => {
          const point = await promised.pointer.position();
          await promised.close();
          console.log(JSON.stringify({ size: [image.width(), image.height()], inside: at(10, 10), outside: at(1, 1),
            loaded: Object.keys(require.cache).filter((f) => f.endsWith('.node')), mapped: mapped(), point }));
        });
      `, { PATH: bin });
      const packageDir = path.join(fs.realpathSync(project), 'node_modules', 'kestrow-ts');
      assert.deepEqual(result.loaded, [path.join(packageDir, prebuildPath)]);
      assert.deepEqual(result.mapped, [path.join(packageDir, prebuildPath)]);
      assert.deepEqual(result.point, { x: 500, y: 400 });
      assert.deepEqual(result.size, [50, 40]);
      assert.deepEqual(result.inside, [0x33, 0x66, 0xcc, 255]);
      assert.notDeepEqual(result.outside, result.inside);
      const typed = typedCodePoints(await observer.sync());
      assert.deepEqual(typed, [...'kestrow ok'].map((c) => c.codePointAt(0)));
    } finally {
      await observer.close();
    }
  });

  it('without the prebuild builds the module alone from source, GoogleTest and Benchmark not needed', (t) => {
    const project = freshProject(path.join(work, 'from-source'));
    // As root, GoogleTest's and Google Benchmark's headers and CMake files
    // are hidden from the build.
    const hidden = ['/usr/include/gtest', '/usr/include/gmock', '/usr/include/benchmark',
      '/usr/lib/x86_64-linux-gnu/cmake/GTest', '/usr/lib/x86_64-linux-gnu/cmake/benchmark'];
    const install = isRoot
      ? withHidden(hidden, work, 'npm', ['install', '--no-audit', '--no-fund', '--prefer-offline',
        '--foreground-scripts', sourceOnlyTarball], { cwd: project, env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: '6' } })
      : npmInstall(project, sourceOnlyTarball);
    assert.equal(install.status, 0, install.output);
    t.diagnostic(`install built from source: ${install.seconds.toFixed(1)} s`);
    const installed = path.join(project, 'node_modules', 'kestrow-ts');
    assert.deepEqual(fs.readdirSync(path.join(installed, 'build')).sort(), ['kestrow_ts_native.node']);
    assert.equal(fs.existsSync(path.join(installed, 'third_party')), false);
    const result = inProject(project, `
      const session = require('kestrow-ts').createSession();
      console.log(JSON.stringify({ backend: session.capabilities().backendName,
        loaded: Object.keys(require.cache).filter((f) => f.endsWith('.node')) }));
      session.dispose();
    `);
    assert.equal(result.backend, 'Linux X11');
    assert.deepEqual(result.loaded, [path.join(fs.realpathSync(installed), 'build', 'kestrow_ts_native.node')]);
  });

  it('without the prebuild stops with one message naming the missing Debian packages', () => {
    const cases = [
      { name: 'no CMake on PATH', tools: ['node', 'npm', 'sh', 'cc', 'c++', 'make'], hidden: [], packages: ['cmake'] },
      { name: 'no compiler or make', tools: ['node', 'npm', 'sh', 'cmake'], hidden: [], packages: ['build-essential'] },
    ];
    if (isRoot) {
      cases.push({ name: 'no XTest or XInput2 headers', tools: ['node', 'npm', 'sh', 'cc', 'c++', 'make', 'cmake'],
        hidden: ['/usr/include/X11/extensions/XTest.h', '/usr/include/X11/extensions/XInput2.h'],
        packages: ['libxtst-dev', 'libxi-dev'] });
    }
    for (const [index, c] of cases.entries()) {
      const project = freshProject(path.join(work, `refused-${index}`));
      const bin = toolFolder(path.join(work, `bin-${index}`), c.tools);
      const args = ['install', '--no-audit', '--no-fund', '--prefer-offline', sourceOnlyTarball];
      const options = { cwd: project, env: { ...process.env, PATH: bin } };
      const install = c.hidden.length > 0 ? withHidden(c.hidden, work, 'npm', args, options) : run('npm', args, options);
      assert.notEqual(install.status, 0, c.name);
      const lines = install.output.split('\n').filter((line) => line.includes('kestrow-ts: '));
      assert.equal(lines.length, 1, `${c.name}: ${install.output}`);
      const named = lines[0].slice(lines[0].indexOf('Debian packages: ') + 'Debian packages: '.length).split(' ');
      assert.deepEqual(named, c.packages, c.name);
      assert.ok(install.output.includes(`sudo apt-get install -y ${c.packages.join(' ')}`), c.name);
      assert.equal(fs.existsSync(path.join(project, 'node_modules', 'kestrow-ts', 'build')), false, c.name);
    }
  });
  it('loads where the X libraries are missing, and createSession names the one it needs', { skip: !isRoot && 'needs root for a private mount namespace' }, () => {
    const project = freshProject(path.join(work, 'no-x'));
    const install = npmInstall(project, tarball);
    assert.equal(install.status, 0, install.output);
    const libraries = '/usr/lib/x86_64-linux-gnu';
    const script = `
      const kestrow = require('kestrow-ts');
      const out = { keys: Object.keys(kestrow.Key).length };
      try { kestrow.createSession(); out.created = true; } catch (e) {
        Object.assign(out, { error: Object.getPrototypeOf(e) === Error.prototype, code: e.code, message: e.message });
      }
      kestrow.openSession().then(async (session) => { out.opened = true; await session.close(); },
        (e) => { out.openCode = e.code; out.openMessage = e.message; })
        .then(() => console.log(JSON.stringify(out)));
    `;
    const result = withHidden([entriesOf(libraries, /^lib(X|xcb)/)], work, process.execPath, ['-e', script],
      { cwd: project });
    assert.equal(result.status, 0, result.output);
    const out = JSON.parse(result.stdout.trim().split('\n').pop());
    assert.ok(out.keys > 100);
    assert.equal(out.created, undefined, 'a session without libX11');
    assert.equal(out.error, true);
    assert.equal(out.code, 'BackendUnavailable');
    assert.match(out.message, /libX11\.so\.6 \(Debian package libx11-6\)/);
    assert.equal(out.opened, undefined, 'an openSession without libX11');
    assert.equal(out.openCode, 'BackendUnavailable');
    assert.match(out.openMessage, /libX11\.so\.6 \(Debian package libx11-6\)/);
    // The same script where the libraries are there gets its session.
    const plain = run(process.execPath, ['-e', script], { cwd: project });
    const withX = JSON.parse(plain.stdout.trim().split('\n').pop());
    assert.equal(withX.created, true, plain.output);
    assert.equal(withX.opened, true, plain.output);
  });
});

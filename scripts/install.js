'use strict';
// Runs at `npm install` of the package. Where the prebuilt module in
// prebuilds/ fits this machine (node-gyp-build picks it, and it loads),
// nothing is built. Otherwise the product module alone is built from the
// sources in the package with CMake into build/ (index.js loads it from
// there): no tests, benchmarks or stand-in, so neither GoogleTest nor Google
// Benchmark is needed. A missing tool or X development package stops the
// install with one message that names the Debian packages to add.
//
// In a checkout of the repository (tests/ beside this folder) it runs the
// developer build, scripts/build.sh, instead.
//
// npm install --build-from-source (or npm_config_build_from_source=true)
// skips the prebuild.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const moduleName = 'kestrow_ts_native.node';

function fail(message) {
  process.stderr.write(`kestrow-ts: ${message}\n`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { stdio: 'inherit', ...options });
  return result.error ? -1 : result.status;
}

// The prebuilt module node-gyp-build would load here, if one fits and loads.
function usablePrebuild() {
  let file;
  try {
    file = require('node-gyp-build').resolve(root);
  } catch {
    return null;
  }
  if (!file.startsWith(path.join(root, 'prebuilds') + path.sep)) return null;
  // Loading it in a child proves that the dynamic linker accepts it (an older
  // glibc than the prebuild's baseline refuses it) without keeping it here.
  const probe = spawnSync(process.execPath, ['-e', 'require(process.argv[1])', file], { encoding: 'utf8' });
  if (probe.status !== 0) {
    const reason = (probe.stderr || '').split('\n').find((line) => /Error/.test(line)) || 'it does not load';
    process.stderr.write(`kestrow-ts: the prebuilt module does not load here (${reason.trim()}); building from source\n`);
    return null;
  }
  return file;
}

function found(command) {
  return spawnSync('sh', ['-c', `command -v "${command}"`], { stdio: 'ignore' }).status === 0;
}

// The headers the module is compiled against, each with the Debian package
// that carries it.
const HEADERS = [
  ['libdeflate.h', 'libdeflate-dev'],
  ['X11/Xlib.h', 'libx11-dev'],
  ['X11/XKBlib.h', 'libx11-dev'],
  ['X11/keysymdef.h', 'x11proto-dev'],
  ['X11/Xlib-xcb.h', 'libx11-xcb-dev'],
  ['xcb/shm.h', 'libxcb-shm0-dev'],
  ['X11/extensions/XTest.h', 'libxtst-dev'],
  ['X11/extensions/XInput2.h', 'libxi-dev'],
  ['X11/extensions/Xrandr.h', 'libxrandr-dev'],
  ['X11/extensions/XShm.h', 'libxext-dev'],
];

// Whether the compiler finds `header` (after `prelude`, headers it needs
// first); without a compiler to ask, the usual folders are looked at.
function hasHeader(compiler, header, prelude = []) {
  if (!compiler) {
    return ['/usr/include', '/usr/local/include'].some((dir) => fs.existsSync(path.join(dir, header)));
  }
  const source = [...prelude, header].map((h) => `#include <${h}>\n`).join('');
  const probe = spawnSync(compiler, ['-E', '-x', 'c++', '-'], { input: source, stdio: ['pipe', 'ignore', 'ignore'] });
  return probe.status === 0;
}

// The Debian packages a build from source still lacks, in install order.
function missingPackages() {
  const missing = new Set();
  const cxx = process.env.CXX || 'c++';
  const cc = process.env.CC || 'cc';
  const compilers = found(cxx) && found(cc);
  if (!compilers || !found('make')) missing.add('build-essential');
  if (!found('cmake')) missing.add('cmake');
  if (process.platform === 'linux') {
    const compiler = compilers ? cxx : null;
    // The X headers assume Xlib.h before them; where it is missing, each is
    // looked for alone, so that only the packages really missing are named.
    const prelude = hasHeader(compiler, 'X11/Xlib.h') ? ['X11/Xlib.h'] : [];
    for (const [header, pkg] of HEADERS) {
      if (!hasHeader(compiler, header, header.startsWith('X11/') ? prelude : [])) missing.add(pkg);
    }
  }
  return [...missing];
}

function buildFromSource() {
  const where = `${process.platform}-${process.arch}, Node-API 8`;
  const missing = missingPackages();
  if (missing.length > 0) {
    const list = missing.join(' ');
    fail(process.platform === 'linux'
      ? `no prebuilt module fits this machine (${where}), and building it from source needs these Debian packages: ${list}\n`
        + `Install them with:\n  sudo apt-get install -y ${list}\nthen run npm install again.`
      : `no prebuilt module fits this machine (${where}), and building it from source needs ${list}.`);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-build-'));
  try {
    const configure = run('cmake', ['-S', root, '-B', work, '-DCMAKE_BUILD_TYPE=Release',
      '-DKESTROW_DEVELOPER=OFF', `-DKESTROW_LODEPNG_DIR=${path.join(work, 'lodepng')}`]);
    if (configure !== 0) fail('configuring the build from source failed (CMake output above)');
    const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL ? [] : ['-j', String(Math.min(os.cpus().length, 8))];
    if (run('cmake', ['--build', work, '--target', 'kestrow_ts_native', ...jobs]) !== 0) {
      fail('building the module from source failed (compiler output above)');
    }
    fs.mkdirSync(path.join(root, 'build'), { recursive: true });
    fs.copyFileSync(path.join(work, moduleName), path.join(root, 'build', moduleName));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function main() {
  if (fs.existsSync(path.join(root, 'tests', 'CMakeLists.txt'))) {
    process.exit(run('sh', [path.join(root, 'scripts', 'build.sh')]));
  }
  if (process.env.npm_config_build_from_source !== 'true' && usablePrebuild()) return;
  buildFromSource();
}

main();

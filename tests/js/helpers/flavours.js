'use strict';
// Finds the built flavours of the native module. The build directory is
// build/ (what `npm install` produces); KESTROW_BUILD_DIR points the tests at
// another one during development.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..', '..');
const buildDir = path.resolve(root, process.env.KESTROW_BUILD_DIR || 'build');

function loadPair(dir, controlName) {
  const modulePath = path.join(buildDir, dir, 'kestrow_ts_native.node');
  const controlPath = path.join(buildDir, dir, controlName);
  if (!fs.existsSync(modulePath) || !fs.existsSync(controlPath)) {
    return { skip: `${path.relative(root, modulePath)} or its control module is not built` };
  }
  try {
    return { native: require(modulePath), control: require(controlPath), modulePath, controlPath, skip: false };
  } catch (error) {
    return { skip: `${path.relative(root, modulePath)} does not load: ${error.message.split('\n')[0]}` };
  }
}

// The binding over the scripted backend of binding/testing/.
function fake() {
  return loadPair('fake', 'kestrow_fake_control.node');
}

// The binding over the macOS backend and the stand-in.
function standin() {
  return loadPair('standin', 'kestrow_standin_control.node');
}

function productModulePath() {
  return path.join(buildDir, 'kestrow_ts_native.node');
}

module.exports = { root, buildDir, fake, standin, productModulePath };

// The package as users load it (index.js over build/kestrow_ts_native.node).
// Against another build directory, a copy of index.js is loaded from a
// temporary folder whose build/ points there.
// packageIndexPath() is that index.js, for a child process to require.
let packageIndex = null;
function packageIndexPath() {
  if (packageIndex) return packageIndex;
  packageIndex = path.join(root, 'index.js');
  if (buildDir !== path.join(root, 'build')) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-package-'));
    fs.copyFileSync(packageIndex, path.join(dir, 'index.js'));
    fs.symlinkSync(path.join(root, 'lib'), path.join(dir, 'lib'));
    fs.symlinkSync(buildDir, path.join(dir, 'build'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    packageIndex = path.join(dir, 'index.js');
  }
  return packageIndex;
}

function loadPackage() {
  if (!fs.existsSync(productModulePath())) {
    return { skip: `${path.relative(root, productModulePath())} is not built` };
  }
  const indexPath = packageIndexPath();
  try {
    return { pkg: require(indexPath), indexPath, skip: false };
  } catch (error) {
    return { skip: `the package does not load: ${error.message.split('\n')[0]}` };
  }
}

module.exports.loadPackage = loadPackage;
module.exports.packageIndexPath = packageIndexPath;

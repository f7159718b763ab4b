'use strict';
// Finds the built flavours of the native module. The build directory is
// build/ (what `npm install` produces); KESTROW_BUILD_DIR points the tests at
// another one during development.
const fs = require('node:fs');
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

'use strict';
// Loads the one native module file and both of its surfaces: `require` gives
// the synchronous one (createSession); process.dlopen of the same file, with
// an exports object that carries the mark the module looks for, gives the
// promise-based one (openSession, encodePng, savePng). The file is mapped
// once, so both surfaces share one core and its process-wide state.

const path = require('node:path');

function loadPromiseSurface(modulePath) {
  const surface = { exports: { kestrowSurface: 'promise' } };
  process.dlopen(surface, path.resolve(modulePath));
  return surface.exports;
}

function loadSurfaces(modulePath) {
  return { native: require(path.resolve(modulePath)), promiseNative: loadPromiseSurface(modulePath) };
}

module.exports = { loadSurfaces, loadPromiseSurface };

'use strict';
// Needles and matches for image search: a needle is an Image of this
// module, a Buffer of PNG bytes, or the path of a PNG file. Confidence 1
// asks for exact pixels; below it, normalised cross-correlation of grey
// values (a brightness or contrast change still matches; colours of the same
// brightness do not differ). Needle pixels with alpha below 128 are not
// compared unless `mask: false`.

const { typeError, rangeError } = require('./arguments.js');
const fs = require('node:fs');

const defaultConfidence = 0.99;

async function needleOf(needle) {
  if (typeof needle === 'string') return fs.promises.readFile(needle);
  if (Buffer.isBuffer(needle)) return needle;
  if (needle && typeof needle === 'object' && needle._handle !== undefined) return needle._handle;
  throw typeError('needle must be an Image, a Buffer of PNG bytes or the path of a PNG file');
}

function searchOptions(opts) {
  const { confidence = defaultConfidence, mask = true, region, maxMatches } = opts || {};
  if (typeof confidence !== 'number' || !(confidence > 0 && confidence <= 1)) {
    throw rangeError('confidence must be a number above 0 and at most 1');
  }
  if (region !== undefined) {
    if (region === null || typeof region !== 'object') throw typeError('region must be {x, y, width, height}');
    for (const name of ['x', 'y', 'width', 'height']) {
      if (!Number.isInteger(region[name])) throw typeError(`region.${name} must be an integer`);
    }
  }
  if (maxMatches !== undefined && !(Number.isInteger(maxMatches) && maxMatches > 0)) {
    throw typeError('maxMatches must be a positive integer');
  }
  return { confidence, mask: mask !== false, region, maxMatches };
}

// Searches an image's pixels; offset moves the matches (a capture's origin).
async function searchImage(codec, handle, needle, opts, all, offset = { x: 0, y: 0 }) {
  const o = searchOptions(opts);
  const region = o.region ? [o.region.x, o.region.y, o.region.width, o.region.height] : undefined;
  const found = await codec.findImage(handle, await needleOf(needle), o.confidence, all, o.mask, region, o.maxMatches);
  const moved = (m) => ({ ...m, x: m.x + offset.x, y: m.y + offset.y });
  if (all) return found.map(moved);
  return found === null ? null : moved(found);
}

function colourOf(value, name) {
  if (value === null || typeof value !== 'object') throw typeError(`${name} must be a colour {r, g, b}`);
  for (const channel of ['r', 'g', 'b']) {
    if (!Number.isInteger(value[channel])) throw typeError(`${name}.${channel} must be an integer`);
  }
  return value;
}

// Whether each of r, g, b differs by at most `tolerance` (0..255).
function colourMatches(actual, wanted, tolerance = 0) {
  colourOf(wanted, 'colour');
  if (typeof tolerance !== 'number' || !(tolerance >= 0)) throw typeError('tolerance must be a number, 0 or more');
  return Math.abs(actual.r - wanted.r) <= tolerance && Math.abs(actual.g - wanted.g) <= tolerance
    && Math.abs(actual.b - wanted.b) <= tolerance;
}

module.exports = { searchImage, searchOptions, colourMatches, needleOf };

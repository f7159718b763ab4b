'use strict';
// Shared by the JavaScript benchmarks: picks the flavour to measure (the
// stand-in test flavour when it is built, else the fake one; --flavour=NAME
// chooses) and reads memory.
const flavours = require('../../tests/js/helpers/flavours');

function pickFlavour() {
  const arg = process.argv.find((a) => a.startsWith('--flavour='));
  const wanted = arg ? [arg.slice('--flavour='.length)] : ['standin', 'fake'];
  for (const name of wanted) {
    const flavour = flavours[name]();
    if (!flavour.skip) return { name, ...flavour };
    console.error(`${name}: ${flavour.skip}`);
  }
  console.error('no flavour of the module to measure');
  process.exit(2);
}

function rssMiB() {
  if (global.gc) {
    global.gc();
    global.gc();
  }
  return process.memoryUsage().rss / (1024 * 1024);
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

function median(values) {
  const sorted = Float64Array.from(values).sort();
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
}

function percentile(values, p) {
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

module.exports = { pickFlavour, rssMiB, tick, median, percentile };

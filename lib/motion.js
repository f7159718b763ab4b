'use strict';
// Pointer paths with easing and an optional curve, computed here and played
// on the session's worker (pointerPath): the pointer visits each point, one
// step of the duration apart.

const { typeError } = require('./arguments.js');
const easings = Object.freeze({
  linear: (t) => t,
  easeInQuad: (t) => t * t,
  easeOutQuad: (t) => t * (2 - t),
  easeInOutQuad: (t) => (t < 0.5 ? 2 * t * t : 1 - ((-2 * t + 2) ** 2) / 2),
  easeInCubic: (t) => t * t * t,
  easeOutCubic: (t) => 1 - (1 - t) ** 3,
  easeInOutCubic: (t) => (t < 0.5 ? 4 * t * t * t : 1 - ((-2 * t + 2) ** 3) / 2),
  easeInOutSine: (t) => -(Math.cos(Math.PI * t) - 1) / 2,
});

function easingOf(easing) {
  if (easing === undefined) return easings.linear;
  if (typeof easing === 'function') return easing;
  const found = easings[easing];
  if (!found) throw typeError(`easing must be a function or one of ${Object.keys(easings).join(', ')}`);
  return found;
}

// A small seeded generator (mulberry32): the same seed, the same curve.
function generator(seed) {
  let state = (seed >>> 0) || ((Math.random() * 0x100000000) >>> 0) || 1;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 0x100000000;
  };
}

// The points after `from` up to `to`: `steps` of them, the last exactly `to`.
// curve: false, true, or { seed, strength } (strength: how far the two
// control points of the cubic curve may stray from the line, as a share of
// its length; 0.3 by default).
function pathPoints(from, to, { steps, easing, curve } = {}) {
  const ease = easingOf(easing);
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  const count = steps === undefined || steps <= 0 ? Math.min(200, Math.max(1, Math.round(length / 4))) : Math.min(200, steps);
  let c1 = { x: from.x + (to.x - from.x) / 3, y: from.y + (to.y - from.y) / 3 };
  let c2 = { x: from.x + (2 * (to.x - from.x)) / 3, y: from.y + (2 * (to.y - from.y)) / 3 };
  if (curve) {
    const { seed = 0, strength = 0.3 } = curve === true ? {} : curve;
    const random = generator(seed);
    const nx = -(to.y - from.y);
    const ny = to.x - from.x; // a normal of the line, as long as the line
    const bend = () => (random() * 2 - 1) * strength;
    const b1 = bend();
    const b2 = bend();
    c1 = { x: c1.x + nx * b1, y: c1.y + ny * b1 };
    c2 = { x: c2.x + nx * b2, y: c2.y + ny * b2 };
  }
  const points = new Float64Array(count * 2);
  for (let i = 1; i <= count; i += 1) {
    const t = i === count ? 1 : Math.min(1, Math.max(0, ease(i / count)));
    const u = 1 - t;
    points[(i - 1) * 2] = u * u * u * from.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * to.x;
    points[(i - 1) * 2 + 1] = u * u * u * from.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * to.y;
  }
  points[(count - 1) * 2] = to.x;
  points[(count - 1) * 2 + 1] = to.y;
  return points;
}

module.exports = { easings, pathPoints };

'use strict';
// What users of other automation tools reach for first, added to the
// classes of lib/session.js: keys by name and hotkeys, image search on the
// screen and in images, waiting, pointer conveniences, window control and
// the clipboard. Installed once by lib/session.js.

const { typeError } = require('./arguments.js');
const { KeyNames } = require('./keys.js');
const { poll } = require('./waiting.js');
const { searchImage, colourMatches, searchOptions } = require('./find.js');
const { pathPoints } = require('./motion.js');

let keyNames = null;
// index.js hands over its Key table; without it (a test that binds a module
// itself) the package's own is loaded when a name is first used.
function useKeyTable(table) {
  keyNames = new KeyNames(table);
}
function names() {
  if (keyNames === null) useKeyTable(require('./key_table.js').Key);
  return keyNames;
}

function checkInteger(value, name) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw typeError(`${name} must be an integer`);
  return value;
}

function install({ Keyboard, Pointer, Screen, Image, Windows, Session, run }) {
  // --- Keys by name --------------------------------------------------------
  const { press, release, tap } = Keyboard.prototype;
  Keyboard.prototype.press = async function pressByName(key, opts) {
    return press.call(this, names().key(key), opts);
  };
  Keyboard.prototype.release = async function releaseByName(key, opts) {
    return release.call(this, names().key(key), opts);
  };
  // A Key, a name, or a chord ('Control+Shift+T').
  Keyboard.prototype.tap = async function tapByName(key, opts) {
    const keys = names().chord(key);
    if (keys.length === 1) return tap.call(this, keys[0], opts);
    return this.hotkey(...keys, ...(opts === undefined ? [] : [opts]));
  };
  // hotkey('Control', 'Shift', 'T'[, { signal }]): each key down in order,
  // then up in reverse; keys already down are released if a later one fails.
  Keyboard.prototype.hotkey = async function hotkey(...args) {
    const last = args[args.length - 1];
    const opts = last !== null && typeof last === 'object' ? args.pop() : {};
    if (args.length === 0) throw typeError('hotkey needs at least one key');
    const keys = args.flatMap((each) => names().chord(each));
    const down = [];
    try {
      for (const key of keys) {
        await press.call(this, key, opts);
        down.push(key);
      }
    } finally {
      let failure;
      for (const key of down.reverse()) {
        try {
          await release.call(this, key);
        } catch (error) {
          failure = failure || error;
        }
      }
      if (failure) throw failure;
    }
  };

  // --- Pointer --------------------------------------------------------------
  const { click, moveSmooth } = Pointer.prototype;
  // click(button, { count }) as before, or click({ at, button, count }): move, then click.
  Pointer.prototype.click = async function clickAt(button, opts) {
    if (button !== null && typeof button === 'object') {
      const { at, button: which, count = 1, signal } = button;
      if (at !== undefined) await this.move(at, { signal });
      return click.call(this, which, { count, signal });
    }
    return click.call(this, button, opts);
  };
  const scrollBy = (vertical, horizontal) => async function scrollSome(amount = 1, opts) {
    if (typeof amount !== 'number' || !(amount >= 0)) throw typeError('the amount must be a number, 0 or more');
    return this.scroll({ vertical: vertical * amount, horizontal: horizontal * amount, unit: opts && opts.unit },
      { signal: opts && opts.signal });
  };
  Pointer.prototype.scrollUp = scrollBy(1, 0);
  Pointer.prototype.scrollDown = scrollBy(-1, 0);
  Pointer.prototype.scrollRight = scrollBy(0, 1);
  Pointer.prototype.scrollLeft = scrollBy(0, -1);
  // moveSmooth(to, { durationMs, steps, easing, curve }): with easing or a
  // curve the path is computed here and played on the worker.
  Pointer.prototype.moveSmooth = async function moveSmoothEased(to, opts) {
    const o = opts || {};
    if (o.easing === undefined && !o.curve) return moveSmooth.call(this, to, opts);
    if (to === null || typeof to !== 'object' || typeof to.x !== 'number' || typeof to.y !== 'number') {
      throw typeError('to must be a point {x, y}');
    }
    const { durationMs = 300, steps, easing, curve, signal } = o;
    if (typeof durationMs !== 'number' || !(durationMs >= 0)) throw typeError('durationMs must be a number, 0 or more');
    const from = await this.position({ signal });
    const points = pathPoints(from, to, { steps, easing, curve });
    return run(this._native, 'pointerPath', [points, durationMs / (points.length / 2)], signal);
  };

  // --- Images -----------------------------------------------------------------
  Image.prototype.find = async function find(needle, opts) {
    return searchImage(this._codec, this._handle, needle, opts, false);
  };
  Image.prototype.findAll = async function findAll(needle, opts) {
    return searchImage(this._codec, this._handle, needle, opts, true);
  };
  // A new image of the rectangle {x, y, width, height}, which must lie inside.
  Image.prototype.crop = function crop(region) {
    if (region === null || typeof region !== 'object') throw typeError('region must be {x, y, width, height}');
    const { x, y, width, height } = region;
    const native = this._codec.cropImage(this._handle, checkInteger(x, 'x'), checkInteger(y, 'y'),
      checkInteger(width, 'width'), checkInteger(height, 'height'));
    return new Image(native, this._codec);
  };

  // --- Screen -----------------------------------------------------------------
  // The region searched (physical pixels; the whole desktop by default), captured then searched.
  async function searchScreen(screen, needle, opts, all) {
    const o = searchOptions(opts);
    let region = o.region;
    if (!region) {
      const { origin, size } = await screen.virtualBounds();
      region = { x: origin.x, y: origin.y, width: size.width, height: size.height };
    }
    const image = await screen.capture(region, { signal: opts && opts.signal });
    return searchImage(screen._codec, image._handle, needle, { ...opts, region: undefined }, all, region);
  }
  Screen.prototype.find = async function find(needle, opts) {
    return searchScreen(this, needle, opts, false);
  };
  Screen.prototype.findAll = async function findAll(needle, opts) {
    return searchScreen(this, needle, opts, true);
  };
  // Resolves with the match once the needle is on screen.
  Screen.prototype.waitFor = async function waitFor(needle, opts) {
    searchOptions(opts);
    return poll(() => searchScreen(this, needle, opts, false), 'the image did not appear', opts);
  };
  // Resolves once the needle is no longer on screen.
  Screen.prototype.waitUntilGone = async function waitUntilGone(needle, opts) {
    searchOptions(opts);
    await poll(async () => (await searchScreen(this, needle, opts, false)) === null, 'the image did not go', opts);
  };
  Screen.prototype.pixelMatches = async function pixelMatches(at, colour, tolerance = 0) {
    if (at === null || typeof at !== 'object') throw typeError('at must be a point {x, y}');
    colourMatches({ r: 0, g: 0, b: 0 }, colour, tolerance);
    return colourMatches(await this.pixel(checkInteger(at.x, 'x'), checkInteger(at.y, 'y')), colour, tolerance);
  };
  // Resolves with the pixel's colour once it matches.
  Screen.prototype.waitForPixel = async function waitForPixel(at, colour, opts) {
    const { tolerance = 0 } = opts || {};
    colourMatches({ r: 0, g: 0, b: 0 }, colour, tolerance);
    return poll(async () => {
      const seen = await this.pixel(checkInteger(at.x, 'x'), checkInteger(at.y, 'y'));
      return colourMatches(seen, colour, tolerance) ? seen : null;
    }, `the pixel at ${at.x},${at.y} did not take the colour`, opts);
  };

  // --- Windows ----------------------------------------------------------------
  // Resolves with the first window for which predicate(window) holds.
  Windows.prototype.waitFor = async function waitFor(predicate, opts) {
    if (typeof predicate !== 'function') throw typeError('predicate must be a function');
    return poll(async () => (await this.list()).find(predicate) || null, 'no window matched', opts);
  };
  // The id of the window with the keyboard focus, or null.
  Windows.prototype.active = async function active() {
    return run(this._native, 'activeWindow', []);
  };
  Windows.prototype.move = async function move(id, to) {
    if (to === null || typeof to !== 'object') throw typeError('to must be a point {x, y}');
    return run(this._native, 'controlWindow', ['move', checkInteger(id, 'id'), to.x, to.y]);
  };
  Windows.prototype.resize = async function resize(id, size) {
    if (size === null || typeof size !== 'object') throw typeError('size must be {width, height}');
    return run(this._native, 'controlWindow', ['resize', checkInteger(id, 'id'), size.width, size.height]);
  };
  for (const action of ['minimize', 'maximize', 'restore', 'close']) {
    Windows.prototype[action] = async function control(id) {
      return run(this._native, 'controlWindow', [action, checkInteger(id, 'id')]);
    };
  }
  // An Image of the window's content (what is on screen where it is).
  Windows.prototype.capture = async function capture(id) {
    const native = await run(this._native, 'captureWindow', [checkInteger(id, 'id')]);
    return new Image(native, this._codec);
  };

  // --- Clipboard --------------------------------------------------------------
  const clipboards = new WeakMap();
  Object.defineProperty(Session.prototype, 'clipboard', {
    get() {
      if (!clipboards.has(this)) {
        const native = this._native;
        const selection = (opts) => Boolean(opts && opts.selection === 'primary');
        clipboards.set(this, Object.freeze({
          // The text, or null when the clipboard holds none.
          readText: (opts) => run(native, 'clipboardRead', [selection(opts)]),
          writeText: (text, opts) => {
            if (typeof text !== 'string') throw typeError('text must be a string');
            return run(native, 'clipboardWrite', [text, selection(opts)]);
          },
        }));
      }
      return clipboards.get(this);
    },
  });
}

module.exports = { install, useKeyTable };

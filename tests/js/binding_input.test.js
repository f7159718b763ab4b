'use strict';
// Keyboard and pointer methods on the fake flavour: what each JavaScript call
// reaches the backend as, after the binding's coercions and the facades.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { fake } = require('./helpers/flavours');

const flavour = fake();
const { native, control } = flavour;

// Runs one call on a fresh session and returns the backend calls it caused.
function backendCallsOf(call) {
  const session = native.createSession();
  const before = control.calls().length;
  call(session);
  const calls = control.calls().slice(before);
  session.dispose();
  return calls;
}

describe('input coercions', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  const cases = [
    // keys: ToUint32, then the low 16 bits
    ['keyDown(65540)', (s) => s.keyDown(65540), ['keyDown 4']],
    ['keyDown("4")', (s) => s.keyDown('4'), ['keyDown 4']],
    ['keyDown(4.9)', (s) => s.keyDown(4.9), ['keyDown 4']],
    ['keyDown()', (s) => s.keyDown(), ['keyDown 0']],
    ['keyUp(-1)', (s) => s.keyUp(-1), ['keyUp 65535']],
    ['keyUp(Infinity)', (s) => s.keyUp(Infinity), ['keyUp 0']],
    // characters: all 32 bits kept
    ['typeChar("233")', (s) => s.typeChar('233'), ['typeUnicode 233']],
    ['typeChar(0x1F600 + 2 ** 32)', (s) => s.typeChar(0x1f600 + 2 ** 32), ['typeUnicode 128512']],
    // text: UTF-8 with its exact length, NUL included
    ['typeText("a\\0é")', (s) => s.typeText('a\0é'), ['typeUnicode 97', 'typeUnicode 0', 'typeUnicode 233']],
    ['typeText("")', (s) => s.typeText(''), []],
    // pointer
    ['warpCursor("1.5", {valueOf})', (s) => s.warpCursor('1.5', { valueOf: () => -2 }), ['warp 1.5,-2']],
    ['button(0, true)', (s) => s.button(0, true), ['button 0 press 0']],
    ['button(0, "")', (s) => s.button(0, ''), ['button 0 release 0']],
    ['button(256, true, 2)', (s) => s.button(256, true, 2), ['button 0 press 2']],
    ['button(1, {}, 2 ** 32 + 3)', (s) => s.button(1, {}, 2 ** 32 + 3), ['button 1 press 3']],
    ['button(4, 0, -1)', (s) => s.button(4, 0, -1), ['button 4 release -1']],
    ['button(7, "x", 2 ** 31)', (s) => s.button(7, 'x', 2 ** 31), ['button 7 press -2147483648']],
    ['scroll(0, -3)', (s) => s.scroll(0, -3), ['scroll 0,-3 unit 0']],
    ['scroll(1, 2, 257)', (s) => s.scroll(1, 2, 257), ['scroll 1,2 unit 1']],
    ['scroll("0.5", null, "1")', (s) => s.scroll('0.5', null, '1'), ['scroll 0.5,0 unit 1']],
  ];
  for (const [label, call, expected] of cases) {
    it(label, () => assert.deepEqual(backendCallsOf(call), expected));
  }

  it('refuses a missing coordinate (NaN after ToNumber) before the backend sees it', () => {
    for (const call of [(s) => s.warpCursor(10), (s) => s.warpCursor(Infinity, 0)]) {
      const calls = backendCallsOf((s) => assert.throws(() => call(s), {
        message: 'Invalid argument: pointer coordinates must be finite numbers',
        code: 'InvalidArgument',
      }));
      assert.deepEqual(calls, []);
    }
  });

  it('refuses what the keyboard facade refuses, before the backend sees it', () => {
    for (const codePoint of [-1, 0xd800, 0x110000]) {
      const session = native.createSession();
      assert.throws(() => session.typeChar(codePoint), {
        message: 'Invalid argument: not a valid Unicode scalar value',
        code: 'InvalidArgument',
      });
    }
    assert.equal(control.calls().filter((c) => c.startsWith('typeUnicode')).length, 0);
  });

  it('throws for a non-string text and types nothing', () => {
    for (const value of [42, undefined, { toString: () => 'abc' }]) {
      const calls = backendCallsOf((s) => assert.throws(() => s.typeText(value), (e) => !('code' in e)));
      assert.deepEqual(calls, []);
    }
  });

  it('coerces arguments left to right, and a throwing conversion stops the call', () => {
    const order = [];
    const arg = (name, value) => ({ valueOf() { order.push(name); return value; } });
    const calls = backendCallsOf((s) => s.scroll(arg('h', 1), arg('v', 2), arg('unit', 0)));
    assert.deepEqual(order, ['h', 'v', 'unit']);
    assert.deepEqual(calls, ['scroll 1,2 unit 0']);
    const stopped = backendCallsOf((s) => {
      assert.throws(() => s.warpCursor(Symbol('x'), arg('y', 0)), TypeError);
    });
    assert.deepEqual(stopped, []);
    assert.deepEqual(order, ['h', 'v', 'unit'], 'the second argument was never read');
  });

  it('keeps typed characters when a later one fails, and reports the backend error unchanged', () => {
    const session = native.createSession();
    control.failNext('typeUnicode 98', 6, 'Cannot map input: b');
    assert.throws(() => session.typeText('abc'), { code: 'UnmappableInput', message: 'Cannot map input: b' });
    assert.deepEqual(control.calls().filter((c) => c.startsWith('typeUnicode')), ['typeUnicode 97', 'typeUnicode 98']);
  });
});

describe('cursorPosition', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('returns a new plain {x, y} with fractions and signs kept', () => {
    const session = native.createSession();
    control.setCursor(-1280.25, 7.5);
    const first = session.cursorPosition();
    assert.deepEqual(Object.keys(first), ['x', 'y']);
    assert.deepEqual(first, { x: -1280.25, y: 7.5 });
    assert.equal(Object.getPrototypeOf(first), Object.prototype);
    assert.notEqual(session.cursorPosition(), first);
  });

  it('throws the backend error with its code', () => {
    const session = native.createSession();
    control.failNext('position', 10, 'CGEventCreate');
    assert.throws(() => session.cursorPosition(), { code: 'PlatformError', message: 'CGEventCreate' });
  });
});

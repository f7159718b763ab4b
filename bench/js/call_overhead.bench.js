'use strict';
// Per-call cost of a cheap method through the whole stack: cursorPosition()
// (argument-free call, guard, facade, backend, a new {x, y} object).
const { pickFlavour } = require('./common');

function main() {
  const { name, native, control } = pickFlavour();
  control.reset();
  const session = native.createSession();
  const perCall = (call) => {
    const run = (calls) => {
      let sink = 0;
      const start = process.hrtime.bigint();
      for (let i = 0; i < calls; i += 1) sink += call() ? 1 : 0;
      return [Number(process.hrtime.bigint() - start) / calls, sink];
    };
    run(100000);
    return [run(1000000)[0], run(1000000)[0], run(1000000)[0]].sort((a, b) => a - b)[1];
  };
  const cursor = perCall(() => session.cursorPosition().x);
  console.log(`[${name}] cursorPosition(): ${cursor.toFixed(0)} ns per call (median of 3 x 1,000,000)`);
  // The floor of any method: a native call that reaches neither the guard nor the core.
  const floor = perCall(() => session.isEventTapRunning());
  console.log(`[${name}] isEventTapRunning(): ${floor.toFixed(0)} ns per call (the bare cost of a native method)`);
  const keyStart = process.hrtime.bigint();
  for (let i = 0; i < 200000; i += 1) session.pixel(0, 0);
  console.log(`[${name}] pixel(0, 0): ${(Number(process.hrtime.bigint() - keyStart) / 200000).toFixed(0)} ns per call`);
  session.dispose();
}

main();

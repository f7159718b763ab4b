'use strict';
// Per-call cost of a cheap method through the whole stack: cursorPosition()
// (argument-free call, guard, facade, backend, a new {x, y} object).
const { pickFlavour } = require('./common');

function main() {
  const { name, native, control } = pickFlavour();
  control.reset();
  const session = native.createSession();
  const run = (calls) => {
    let sink = 0;
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i += 1) sink += session.cursorPosition().x;
    const ns = Number(process.hrtime.bigint() - start);
    return { perCall: ns / calls, sink };
  };
  run(100000);
  const results = [run(1000000), run(1000000), run(1000000)].map((r) => r.perCall).sort((a, b) => a - b);
  console.log(`[${name}] cursorPosition(): ${results[1].toFixed(0)} ns per call (median of 3 x 1,000,000)`);
  const keyStart = process.hrtime.bigint();
  for (let i = 0; i < 200000; i += 1) session.pixel(0, 0);
  console.log(`[${name}] pixel(0, 0): ${(Number(process.hrtime.bigint() - keyStart) / 200000).toFixed(0)} ns per call`);
  session.dispose();
}

main();

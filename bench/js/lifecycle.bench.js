'use strict';
// 10,000 create/dispose cycles and 1,000 start/stop recording cycles: must
// not hang or crash, and memory must stay flat. Run with --expose-gc.
const { pickFlavour, rssMiB, tick } = require('./common');

async function main() {
  const { name, native, control } = pickFlavour();
  control.reset();

  // Collected wrappers are finalized on later turns of the event loop, so
  // memory is read only after the loop has turned a few times.
  const settledRss = async () => {
    for (let i = 0; i < 5; i += 1) {
      rssMiB();
      await tick();
    }
    return rssMiB();
  };
  const createCycles = async (count) => {
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; i += 1) {
      native.createSession().dispose();
      if (i % 1000 === 999) await tick();
    }
    return Number(process.hrtime.bigint() - start) / 1e9;
  };

  await createCycles(10000); // warm-up: one-time growth of the heaps
  const createBefore = await settledRss();
  const createSeconds = await createCycles(10000);
  const createAfter = await settledRss();
  await createCycles(10000);
  const createAfterMore = await settledRss();
  console.log(`[${name}] create/dispose x10000: ${createSeconds.toFixed(2)} s ` +
    `(${((createSeconds / 10000) * 1e6).toFixed(1)} us each); RSS ${createBefore.toFixed(1)} -> ` +
    `${createAfter.toFixed(1)} MiB, ${createAfterMore.toFixed(1)} MiB after 10000 more`);

  // Start/stop with delivery in between, so that every thread-safe function
  // is released and finalized on the JavaScript thread as in real use.
  const session = native.createSession();
  const recordOnce = async () => {
    session.startEventTap(() => {});
    session.stopEventTap();
    await tick();
  };
  for (let i = 0; i < 1000; i += 1) await recordOnce();
  const tapBefore = await settledRss();
  const tapStart = process.hrtime.bigint();
  for (let i = 0; i < 1000; i += 1) await recordOnce();
  const tapSeconds = Number(process.hrtime.bigint() - tapStart) / 1e9;
  const tapAfter = await settledRss();
  session.dispose();
  console.log(`[${name}] start/stop recording x1000: ${tapSeconds.toFixed(2)} s ` +
    `(${((tapSeconds / 1000) * 1e6).toFixed(0)} us each); RSS ${tapBefore.toFixed(1)} -> ${tapAfter.toFixed(1)} MiB`);
  if (control.liveObjectCount) console.log(`[${name}] stand-in CF objects alive afterwards: ${control.liveObjectCount()}`);
  if (control.liveBackends) console.log(`[${name}] fake backends alive afterwards: ${control.liveBackends()}`);
}

main();

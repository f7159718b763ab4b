'use strict';
// Recorded events to JavaScript: events per second delivered to a trivial
// onEvent, and the latency from the backend handing an event over to onEvent.
//   stand-in: a native thread injects mouse moves as hardware input; latency
//             is injection -> onEvent (it includes the stand-in's tap delivery).
//   fake:     the fake's recording loop stamps each event as it calls the
//             binding's recording callback; latency is that call -> onEvent.
const { pickFlavour, tick, median, percentile } = require('./common');

const COUNT = Number((process.argv.find((a) => a.startsWith('--count=')) || '--count=200000').split('=')[1]);

const nowNs = () => Number(process.hrtime.bigint());

async function measureStandin(native, control) {
  const session = native.createSession();
  const arrivedAt = new Float64Array(COUNT);
  let delivered = 0;
  session.startEventTap((event) => {
    arrivedAt[event.position.x] = nowNs();
    delivered += 1;
  });
  const start = nowNs();
  control.startBurst(COUNT);
  while (delivered < COUNT) await tick();
  const end = nowNs();
  const injectedAt = control.finishBurst();
  session.dispose();
  const latencies = Array.from(arrivedAt, (t, i) => t - injectedAt[i]);
  return { seconds: (end - start) / 1e9, latencies };
}

async function measureFake(native, control) {
  control.reset(); // sequence numbers start at 0 again
  const session = native.createSession();
  const latencies = new Float64Array(COUNT);
  let delivered = 0;
  session.startEventTap((event) => {
    latencies[event.delta.horizontal] = nowNs() - event.delta.vertical;
    delivered += 1;
  });
  const start = nowNs();
  control.emitTimed(COUNT);
  while (delivered < COUNT) await tick();
  const end = nowNs();
  session.dispose();
  return { seconds: (end - start) / 1e9, latencies };
}

// One event at a time, the next only after the previous arrived: latency
// without a queue in front of it.
async function measureIdleLatency(native, control, name, samples = 2000) {
  const session = native.createSession();
  const latencies = [];
  let arrived = 0;
  let sentAt = 0;
  session.startEventTap(() => {
    latencies.push(nowNs() - sentAt);
    arrived += 1;
  });
  for (let i = 0; i < samples; i += 1) {
    sentAt = nowNs();
    if (name === 'standin') control.inject({ type: control.EventType.MouseMoved, x: i, y: 1 });
    else control.emit([{ type: 'mouseMove', position: { x: i, y: 1 } }]);
    while (arrived <= i) await tick();
  }
  session.dispose();
  return latencies;
}

async function main() {
  const { name, native, control } = pickFlavour();
  control.reset();
  const measure = name === 'standin' ? measureStandin : measureFake;
  await measure(native, control); // warm-up
  const { seconds, latencies } = await measure(native, control);
  console.log(`[${name}] ${COUNT} events in ${seconds.toFixed(3)} s: ${Math.round(COUNT / seconds)} events/s to onEvent`);
  console.log(`[${name}] burst latency: median ${(median(latencies) / 1e3).toFixed(1)} us, ` +
    `p99 ${(percentile(latencies, 0.99) / 1e3).toFixed(1)} us (queueing behind the burst included)`);
  const idle = await measureIdleLatency(native, control, name);
  console.log(`[${name}] single-event latency (JS thread idle, sent from JS): median ${(median(idle) / 1e3).toFixed(1)} us, ` +
    `p99 ${(percentile(idle, 0.99) / 1e3).toFixed(1)} us`);
}

main();

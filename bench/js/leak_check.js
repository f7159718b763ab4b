'use strict';
// A workload for the leak checker: sessions, captures, recordings (also
// ended with events still queued), failures. Run by leak_check.sh under
// LeakSanitizer against a sanitizer build of the module's test flavours.
const { pickFlavour, tick } = require('./common');

async function main() {
  const { name, native, control } = pickFlavour();
  control.reset();
  const emit = name === 'standin'
    ? () => control.inject({ type: control.EventType.KeyDown, keyCode: 0 })
    : () => control.emit([{ type: 'key', key: 4, down: true }, { type: 'mouseMove', position: { x: 1, y: 2 } }]);
  const drain = name === 'standin' ? () => control.waitUntilTapEventsHandled(2000) : () => control.drainTap();

  for (let i = 0; i < 2000; i += 1) native.createSession().dispose();
  for (let i = 0; i < 500; i += 1) {
    const session = native.createSession();
    session.captureRegion(0, 0, 3, 3).toBuffer();
    session.enumerateMonitors();
    session.pixel(1, 1);
    session.cursorPosition();
  }
  const session = native.createSession();
  for (let i = 0; i < 300; i += 1) {
    session.startEventTap(() => {});
    emit();
    drain();
    session.stopEventTap();
    await tick();
  }
  // Recording ended by dispose with events still queued.
  session.startEventTap(() => {});
  emit();
  drain();
  session.dispose();
  // A recording session left to the garbage collector.
  (() => native.createSession().startEventTap(() => {}))();
  for (const bad of [() => native.createSession().typeText(42), () => native.createSession().captureRegion(0, 0)]) {
    try { bad(); } catch { /* expected */ }
  }
  for (let i = 0; i < 5; i += 1) {
    global.gc();
    await tick();
  }
  console.log(`[${name}] leak-check workload done`);
}

main();

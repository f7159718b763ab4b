'use strict';
// A workload for the leak checker: sessions, captures, recordings (also
// ended with events still queued), failures; then the promise-based module
// (sessions, jobs, rejections, aborts, images and PNGs, streams of the fake,
// recordings, a session left open to the garbage collector). Run by leak_check.sh under
// LeakSanitizer against a sanitizer build of the module's test flavours.
const fs = require('node:fs');
const path = require('node:path');
const { bind } = require('../../lib/session.js');
const { pickFlavour, tick } = require('./common');

async function promiseWorkload(name, asyncPath, control, emit, drain) {
  if (!fs.existsSync(asyncPath)) return;
  const { openSession } = bind(require('../../lib/native.js').loadPromiseSurface(asyncPath));
  for (let i = 0; i < 200; i += 1) await (await openSession()).close();
  const session = await openSession();
  for (let i = 0; i < 200; i += 1) {
    const image = await session.screen.capture({ x: 0, y: 0, width: 3, height: 3 });
    await image.toPng();
    await Promise.all([session.pointer.position(), session.keyboard.type('a'), session.screen.monitors()]);
    await session.keyboard.typeChar(0xd800).catch(() => {});
    const controller = new AbortController();
    controller.abort();
    await session.keyboard.type('b', { signal: controller.signal }).catch(() => {});
  }
  if (name === 'fake') {
    control.setWindows([{ id: 7, processId: 1, application: 'a', title: 't', frame: [0, 0, 4, 2] }], 7);
    for (let i = 0; i < 50; i += 1) {
      const stream = await session.windows.stream(7, { onFrame: () => {} });
      control.emitFrames(3);
      await tick();
      await stream.stop();
    }
  }
  for (let i = 0; i < 50; i += 1) {
    const recording = session.record({ onEvent: () => {} });
    emit();
    drain();
    await recording.stop();
  }
  await session.close();
  // A session with nothing waiting, left to the garbage collector.
  await openSession();
}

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
  const { modulePath } = pickFlavour();
  await promiseWorkload(name, modulePath, control, emit, drain);
  for (let i = 0; i < 5; i += 1) {
    global.gc();
    await tick();
  }
  console.log(`[${name}] leak-check workload done`);
}

main();

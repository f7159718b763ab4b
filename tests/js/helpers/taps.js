'use strict';
// One way to drive each flavour, so that tests of the binding run on both:
// the fake backend (events handed straight to the binding's recording
// callback, every backend call logged) and the macOS backend over the
// stand-in (events injected as hardware input into the stand-in's event
// taps, injected input read back from its post log).
const { fake, standin } = require('./flavours');

// What the SAMPLE input must arrive as in JavaScript.
const SAMPLE_EVENTS = [
  { type: 'key', key: 4, down: false },
  { type: 'mouseMove', position: { x: -12.5, y: 3 } },
  { type: 'mouseButton', button: 4, down: true, position: { x: 1, y: 2.25 } },
  { type: 'scroll', delta: { horizontal: -1, vertical: 3, unit: 0 }, position: { x: 5, y: -6 } },
];

function fakeTap(flavour) {
  const { control } = flavour;
  return {
    ...flavour,
    name: 'fake',
    // n mouse moves at x = from, from + 1, ...
    moves(count, from = 0) {
      control.emit(Array.from({ length: count }, (_, i) => ({ type: 'mouseMove', position: { x: from + i, y: 0.5 } })));
    },
    sample() {
      control.emit(SAMPLE_EVENTS);
    },
    // Blocks until everything emitted has been handed to the binding.
    drain() {
      control.drainTap();
    },
    backendRecording: () => control.tapRunning(),
    refuseNextRecording() {
      control.failTapStart(1, 'Permission denied: Accessibility (event recording)');
    },
    // Something that rises while a backend exists and falls back when it goes.
    backendFootprint: () => control.liveBackends(),
    // True when nothing but creation reached the backend since reset().
    backendUntouched: () => control.calls().every((c) => c === 'create'),
    // Source text for child processes and workers, with `control` in scope.
    moveSource: (x) => `control.emit([{ type: 'mouseMove', position: { x: ${x}, y: 0.5 } }])`,
    // Starts a stream of `count` events without blocking the caller.
    burstSource: (count) => `control.emitTimed(${count})`,
    endBurstSource: '',
    recordingSource: 'control.tapRunning()',
  };
}

function standinTap(flavour) {
  const { control } = flavour;
  const T = control.EventType;
  return {
    ...flavour,
    name: 'standin',
    moves(count, from = 0) {
      for (let i = 0; i < count; i += 1) control.inject({ type: T.MouseMoved, x: from + i, y: 0.5 });
    },
    sample() {
      control.inject({ type: T.KeyUp, keyCode: 0x00 }); // the A key
      control.inject({ type: T.MouseMoved, x: -12.5, y: 3 });
      control.inject({ type: T.OtherMouseDown, buttonNumber: 4, x: 1, y: 2.25 });
      // The platform's second axis counts to the left: +1 there is one to the left, horizontal -1.
      control.inject({ type: T.ScrollWheel, axis1: 3, axis2: 1, x: 5, y: -6 });
    },
    drain() {
      if (!control.waitUntilTapEventsHandled(5000)) throw new Error('the stand-in tap did not handle its events');
    },
    backendRecording: () => control.enabledTapCount() > 0,
    refuseNextRecording() {
      control.refuseTapCreation(true); // the system refuses the tap (listening itself is permitted)
    },
    backendFootprint: () => control.liveObjectCount(),
    backendUntouched() {
      const requests = control.captureRequests();
      return control.posted().length === 0 && requests.displays.length === 0 && requests.composited.length === 0 &&
        control.liveTapCount() === 0;
    },
    moveSource: (x) => `control.inject({ type: control.EventType.MouseMoved, x: ${x}, y: 0.5 })`,
    burstSource: (count) => `control.startBurst(${count})`,
    endBurstSource: 'control.finishBurst()',
    recordingSource: 'control.enabledTapCount() > 0',
  };
}

// Both flavours, each with `skip` set to the reason it cannot run.
function tapFlavours() {
  const f = fake();
  const s = standin();
  return [f.skip ? { name: 'fake', skip: f.skip } : fakeTap(f), s.skip ? { name: 'standin', skip: s.skip } : standinTap(s)];
}

module.exports = { tapFlavours, SAMPLE_EVENTS };

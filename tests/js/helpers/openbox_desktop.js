'use strict';
// A private Xvfb with openbox, a promise session of the product module and
// the observer window, as the X11 suites of the promise surface use them.
const { spawn } = require('node:child_process');
const assert = require('node:assert/strict');
const { startXvfb, startObserver } = require('./x11');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with { server, session, observer, openSession, received,
// observerWindow, close }. process.env.DISPLAY is set to the server, so
// that child processes and later sessions find it.
async function startOpenboxDesktop(modulePath, { screen = '1280x800x24', beforeSession = () => {} } = {}) {
  const { bind } = require('../../../lib/session.js');
  const server = await startXvfb({ screen });
  process.env.DISPLAY = server.display;
  const openbox = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: server.display }, stdio: 'ignore' });
  const desktop = { server, session: null, observer: null, openSession: null };
  desktop.close = async () => {
    if (desktop.session) await desktop.session.close();
    if (desktop.observer) await desktop.observer.close();
    openbox.kill('SIGKILL');
    await server.stop();
  };
  try {
    const native = require('../../../lib/native.js').loadPromiseSurface(modulePath);
    beforeSession();
    desktop.openSession = bind(native).openSession;
    desktop.session = await desktop.openSession();
    // Time for openbox to manage the screen before the observer maps.
    await sleep(500);
    desktop.observer = await startObserver(server.display, '600x400+100+80');
  } catch (error) {
    await desktop.close();
    throw error;
  }
  // Everything the observer got once the session's earlier calls are done.
  desktop.received = async () => {
    await desktop.session.pointer.position();
    return desktop.observer.sync();
  };
  // The observer's window as the session lists it (waits for openbox to map it).
  desktop.observerWindow = async () => {
    let found = null;
    const deadline = Date.now() + 10000;
    while (!found && Date.now() < deadline) {
      found = await desktop.session.windows.find((w) => w.title === 'kestrow observer');
      if (!found) await sleep(50);
    }
    assert.ok(found, 'the observer window is listed');
    return found;
  };
  return desktop;
}

module.exports = { startOpenboxDesktop };

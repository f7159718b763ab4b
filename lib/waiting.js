'use strict';
// Waiting for something on the screen or among the windows: the check runs
// again every `interval` ms (default 100: what a person notices, while a
// search of a full screen takes about a tenth of it) until it gives a value
// other than null/false, the timeout passes (a coded Timeout error), or the
// signal aborts (an AbortError).

const { typeError, abortErrorFor: abortError } = require('./arguments.js');
const defaultInterval = 100;
const defaultTimeout = 10000;

function timeoutError(what, timeout) {
  const error = new Error(`Timed out: ${what} after ${timeout} ms`);
  error.code = 'Timeout';
  return error;
}

function waitOptions(opts) {
  const { timeout = defaultTimeout, interval = defaultInterval, signal } = opts || {};
  if (typeof timeout !== 'number' || !(timeout >= 0)) throw typeError('timeout must be a number of ms, 0 or more');
  if (typeof interval !== 'number' || !(interval > 0)) throw typeError('interval must be a positive number of ms');
  return { timeout, interval, signal };
}

// check(signal) is awaited; a value other than null/undefined/false ends the wait with it.
async function poll(check, what, opts) {
  const { timeout, interval, signal } = waitOptions(opts);
  if (signal && signal.aborted) throw abortError(signal);
  const deadline = Date.now() + timeout;
  for (;;) {
    const started = Date.now();
    const value = await check(signal);
    if (value !== null && value !== undefined && value !== false) return value;
    if (signal && signal.aborted) throw abortError(signal);
    const now = Date.now();
    if (now >= deadline) throw timeoutError(what, timeout);
    const pause = Math.min(Math.max(0, interval - (now - started)), deadline - now);
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (signal) signal.removeEventListener('abort', onAbort);
        resolve();
      }, pause);
      function onAbort() {
        clearTimeout(timer);
        reject(abortError(signal));
      }
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
    });
  }
}

module.exports = { poll, timeoutError, abortError };

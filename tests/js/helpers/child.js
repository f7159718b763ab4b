'use strict';
// Runs a script in a separate Node.js process, for what a test cannot do in
// its own: garbage collection of a recording session, uncaught exceptions,
// the process exiting by itself.
const { spawnSync } = require('node:child_process');

function runScript(source, { args = [], timeoutMs = 20000, env = {} } = {}) {
  const result = spawnSync(process.execPath, [...args, '-e', source], {
    encoding: 'utf8',
    timeout: timeoutMs,
    env: { ...process.env, ...env },
  });
  return {
    status: result.status,
    signal: result.signal,
    timedOut: result.error !== undefined && result.error.code === 'ETIMEDOUT',
    stdout: result.stdout,
    stderr: result.stderr,
  };
}

// Resolves when `predicate` holds, checking on every turn of the event loop;
// rejects after `timeoutMs` so that a broken bridge fails instead of hanging.
async function until(predicate, { timeoutMs = 5000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Lets the event loop turn a few times (queued thread-safe calls run).
async function settle(turns = 20) {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

module.exports = { runScript, until, settle };

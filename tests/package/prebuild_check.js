'use strict';
// What the prebuilt module asks of the machine that loads it, read from its
// dynamic section and symbol table (readelf, objdump), against the baseline
// the README states: glibc 2.30, libgcc_s of GCC 4.2, no libstdc++ (it is
// linked in), and Node-API functions of the given version only.
const { execFileSync } = require('node:child_process');

const GLIBC_BASELINE = [2, 30];
const GCC_BASELINE = [4, 2, 0];
// The dynamic loader's name differs between architectures: callers name it.
const ALLOWED_LIBRARIES = new Set(['libc.so.6', 'libm.so.6', 'libpthread.so.0', 'libdl.so.2', 'libgcc_s.so.1']);

function compareVersions(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const d = (a[i] || 0) - (b[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

// [{ name, version }] of the symbols the module takes from others; version
// is '' for an unversioned one (Node-API's, for example).
function undefinedSymbols(file) {
  const out = execFileSync('objdump', ['-T', file], { encoding: 'utf8' });
  const symbols = [];
  for (const line of out.split('\n')) {
    const m = /\*UND\*\s+[0-9a-f]+\s+(?:\(?([A-Za-z_]+_[0-9.]+|Base)\)?\s+)?(\S+)\s*$/.exec(line);
    if (m) symbols.push({ name: m[2], version: m[1] && m[1] !== 'Base' ? m[1] : '' });
  }
  return symbols;
}

function neededLibraries(file) {
  const out = execFileSync('readelf', ['-d', file], { encoding: 'utf8' });
  return [...out.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

// The machine the ELF header names ("AArch64", "Advanced Micro Devices X86-64").
function machineOf(file) {
  const out = execFileSync('readelf', ['-h', file], { encoding: 'utf8' });
  return /^\s*Machine:\s+(.+?)\s*$/m.exec(out)[1];
}

// The alignment of each loadable segment.
function loadAlignments(file) {
  const out = execFileSync('readelf', ['-lW', file], { encoding: 'utf8' });
  return [...out.matchAll(/^\s*LOAD\s.*\s(0x[0-9a-f]+)\s*$/gm)].map((m) => Number(m[1]));
}

// Every way the module exceeds the baseline, as text; empty when it fits.
function baselineProblems(file, extraLibraries = []) {
  const problems = [];
  for (const library of neededLibraries(file)) {
    if (!ALLOWED_LIBRARIES.has(library) && !extraLibraries.includes(library)) problems.push(`needs ${library}`);
  }
  for (const { name, version } of undefinedSymbols(file)) {
    const m = /^([A-Z]+)_([0-9.]+)$/.exec(version);
    if (!m) continue;
    const [, family, number] = m;
    const parts = number.split('.').map(Number);
    if (family === 'GLIBC' && compareVersions(parts, GLIBC_BASELINE) > 0) problems.push(`${name}@${version}`);
    else if (family === 'GCC' && compareVersions(parts, GCC_BASELINE) > 0) problems.push(`${name}@${version}`);
    else if (family !== 'GLIBC' && family !== 'GCC') problems.push(`${name}@${version}`);
  }
  return problems;
}

// Node-API functions the module calls that Node-API `version` does not have.
function napiProblems(file, version) {
  const symbols = require('node-api-headers/symbols.js')[`v${version}`];
  const known = new Set([...symbols.js_native_api_symbols, ...symbols.node_api_symbols]);
  const used = undefinedSymbols(file).map((s) => s.name).filter((n) => /^(napi|node_api)_/.test(n));
  if (used.length === 0) return ['calls no Node-API function at all'];
  return used.filter((n) => !known.has(n));
}

module.exports = { baselineProblems, napiProblems, undefinedSymbols, neededLibraries, machineOf, loadAlignments };

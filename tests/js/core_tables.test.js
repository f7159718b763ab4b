'use strict';
// The JavaScript key constants and error code names are written out by hand
// in index.js and index.d.ts; they must match the core's tables (the key
// table and the error code table), name for name and number for number.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPackage } = require('./helpers/flavours');

const root = path.join(__dirname, '..', '..');

function coreKeyTable() {
  const text = fs.readFileSync(path.join(root, 'core', 'key_table.h'), 'utf8');
  const rows = [...text.matchAll(/^\s*KEY\((\w+),\s*(\d+),\s*(-1|0x[0-9A-Fa-f]+),\s*"(\w*)"\)/gm)];
  return rows.map(([, name, hid]) => [name, Number(hid)]);
}

function declaredKeys() {
  const text = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const block = text.match(/export declare const Key: Readonly<\{([\s\S]*?)\}>;/);
  assert.ok(block, 'index.d.ts declares Key');
  return [...block[1].matchAll(/readonly (\w+): (\d+);/g)].map(([, name, hid]) => [name, Number(hid)]);
}

describe('key constants against the core key table', () => {
  const table = coreKeyTable();

  it('reads all 127 rows of the table', () => {
    assert.equal(table.length, 127);
  });

  it('index.d.ts declares the same keys with the same numbers', () => {
    assert.deepEqual(declaredKeys(), table);
  });

  const loaded = loadPackage();
  it('index.js exports the same keys with the same numbers', { skip: loaded.skip }, () => {
    assert.deepEqual(Object.entries(loaded.pkg.Key), table);
  });
});

describe('error code names against the core error table', () => {
  it('index.d.ts lists the codes of core/error.h in table order', () => {
    const header = fs.readFileSync(path.join(root, 'core', 'error.h'), 'utf8');
    const table = [...header.matchAll(/^\s*ERROR_CODE\((\w+), (\d+), "[^"]*"\)/gm)].map(([, name]) => name);
    assert.equal(table.length, 12);
    const types = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
    const union = types.match(/export type CoreErrorCode =([^;]*);/);
    assert.ok(union, 'index.d.ts declares CoreErrorCode');
    assert.deepEqual([...union[1].matchAll(/"(\w+)"/g)].map(([, name]) => name), table);
  });
});

'use strict';
// Keys by name and chords ('Control+Shift+T') for the promise-based
// keyboard. Names are those of the key table (Key), case-insensitive, with
// a few words people write for modifiers (Ctrl, Shift, Alt, Meta, Cmd, Win,
// Super, Option) that mean the left-hand key.

const { typeError } = require('./arguments.js');
const modifierWords = Object.freeze({
  control: 'LeftControl', ctrl: 'LeftControl', shift: 'LeftShift', alt: 'LeftAlt', option: 'LeftAlt',
  meta: 'LeftMeta', cmd: 'LeftMeta', command: 'LeftMeta', super: 'LeftMeta', win: 'LeftMeta',
  return: 'Enter', esc: 'Escape', del: 'Delete',
});

// Levenshtein distance, for the close names of an unknown one.
function distance(a, b) {
  const row = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i += 1) {
    let diagonal = row[0];
    row[0] = i;
    for (let j = 1; j <= b.length; j += 1) {
      const above = row[j];
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] === b[j - 1] ? 0 : 1));
      diagonal = above;
    }
  }
  return row[b.length];
}

function unknownKey(name, table) {
  const wanted = name.toLowerCase();
  const close = Object.keys(table)
    .filter((candidate) => candidate !== 'Unknown')
    .map((candidate) => {
      const lower = candidate.toLowerCase();
      const bare = lower.replace(/^(left|right)/, '');
      return [candidate, Math.min(distance(wanted, lower), distance(wanted, bare)), bare];
    })
    .filter(([, d, bare]) => d <= Math.max(2, Math.floor(wanted.length / 3))
      || (bare.length >= 3 && wanted.length >= 3 && (bare.includes(wanted) || wanted.includes(bare))))
    .sort((a, b) => a[1] - b[1])
    .slice(0, 5)
    .map(([candidate]) => candidate);
  const error = typeError(close.length > 0
    ? `unknown key name '${name}'; close names: ${close.join(', ')}`
    : `unknown key name '${name}'`);
  error.closeNames = close;
  return error;
}

class KeyNames {
  constructor(table) {
    this.table = table;
    this.byLowerName = new Map(Object.keys(table).map((name) => [name.toLowerCase(), table[name]]));
  }

  // One key: its number, or its name.
  key(value, what = 'key') {
    if (typeof value === 'number') {
      if (!Number.isInteger(value)) throw typeError(`${what} must be an integer or a key name`);
      return value;
    }
    if (typeof value !== 'string' || value.length === 0) throw typeError(`${what} must be a Key or a key name`);
    const lower = value.toLowerCase();
    const alias = modifierWords[lower];
    const found = this.byLowerName.get(alias ? alias.toLowerCase() : lower);
    if (found === undefined || found === 0) throw unknownKey(value, this.table);
    return found;
  }

  // 'Control+Shift+T' (or one key, a name or a number): the keys in order.
  chord(value) {
    if (typeof value === 'string' && value.length > 1 && value.includes('+')) {
      const parts = value.split('+');
      // 'Control++' names the plus key's neighbour: a '+' at the end is the Equal key with Shift.
      if (parts.some((part) => part.trim() === '')) throw typeError(`'${value}' is not a chord: a name is empty`);
      return parts.map((part) => this.key(part.trim()));
    }
    return [this.key(value)];
  }
}

module.exports = { KeyNames };

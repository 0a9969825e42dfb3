import { describe, expect, it } from 'vitest';
import { escapeCloses, pressIsOutside } from './Popover.jsx';

// Elements as the rule sees them: what they contain and which selectors a
// press target sits inside.
const node = (name, inside = [], marks = []) => ({
  name,
  contains: (t) => t === node.all[name] || inside.some((n) => node.all[n]?.contains(t)),
  closest: (sel) => (marks.includes(sel) ? {} : null),
});
node.all = {};
for (const n of [node('menu', ['item']), node('item'), node('button'), node('page'), node('add', [], ['[data-wall-add]'])]) node.all[n.name] = n;
const el = (name) => node.all[name];

const CASES = [
  // [pressed, owners, ignore, outside?]
  ['page', ['menu'], null, true],
  ['menu', ['menu'], null, false],
  ['item', ['menu'], null, false],
  ['button', ['menu'], null, true],
  ['button', ['menu', 'button'], null, false],
  ['add', ['menu'], '[data-wall-add]', false],
  ['add', ['menu'], null, true],
  ['page', [null], null, true],
];

describe('the popover rule', () => {
  it.each(CASES)('a press on %s with owners %j (ignore %s) is outside: %s', (pressed, owners, ignore, outside) => {
    expect(pressIsOutside(el(pressed), owners.map((o) => (o ? el(o) : null)), ignore)).toBe(outside);
  });

  it.each([
    ['Escape', true],
    ['Enter', false],
    ['Tab', false],
  ])('key %s closes: %s', (key, closes) => {
    expect(escapeCloses({ key })).toBe(closes);
  });
});

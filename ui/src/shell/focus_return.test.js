import { describe, expect, test, vi } from 'vitest';
import { focusTerminalOr, holdFocusFallback, modalOpen, returnFocus } from './focus_return.js';

// A page of plain objects: elements that take focus when asked, unless they
// are marked as not taking it.
function page() {
  const doc = { activeElement: null, body: { name: 'body' }, attached: new Set() };
  doc.contains = (el) => doc.attached.has(el);
  const el = (name, { inert = false, takes = true } = {}) => {
    const e = {
      name,
      closest: () => (inert ? {} : null),
      focus: () => {
        if (takes) doc.activeElement = e;
      },
    };
    doc.attached.add(e);
    return e;
  };
  return { doc, el };
}

describe('focus after a card closes', () => {
  test.each([
    ['the element before gets it back', {}, 'button'],
    ['the page body gives it to the fallback', { body: true }, 'terminal'],
    ['a removed element gives it to the fallback', { removed: true }, 'terminal'],
    ['an element in a hidden layer gives it to the fallback', { inert: true }, 'terminal'],
    ['an element that does not take it gives it to the fallback', { takes: false }, 'terminal'],
  ])('%s', (_, how, expected) => {
    const { doc, el } = page();
    const before = how.body ? doc.body : el('button', { inert: how.inert, takes: how.takes !== false });
    if (how.removed) doc.attached.delete(before);
    const release = holdFocusFallback(() => {
      doc.activeElement = { name: 'terminal' };
    });
    returnFocus(before, doc);
    release();
    expect(doc.activeElement?.name).toBe(expected);
  });

  test('without a fallback the focus stays where it is', () => {
    const { doc } = page();
    returnFocus(doc.body, doc);
    expect(doc.activeElement).toBe(null);
  });

  test('a released fallback is not called; a newer one is not released by an older release', () => {
    const older = vi.fn();
    const newer = vi.fn();
    const releaseOlder = holdFocusFallback(older);
    const releaseNewer = holdFocusFallback(newer);
    releaseOlder();
    const { doc } = page();
    returnFocus(null, doc);
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    releaseNewer();
  });

  test.each([
    ['the terminal on screen comes first', { terminal: true }, 'terminal'],
    ['without one the element before gets it back', {}, 'button'],
    ['a terminal that does not take it leaves it to the element before', { terminal: true, terminalTakes: false }, 'button'],
    ['an element before in a hidden layer is not used', { inert: true }, null],
    ['the page body is never given it', { body: true }, null],
  ])('after an action that leaves the keyboard nowhere: %s', (_, how, expected) => {
    const { doc, el } = page();
    const before = how.body ? doc.body : el('button', { inert: how.inert });
    const terminal = el('terminal', { takes: how.terminalTakes !== false });
    const release = how.terminal ? holdFocusFallback(() => terminal.focus()) : () => {};
    focusTerminalOr(before, doc);
    release();
    expect(doc.activeElement?.name ?? null).toBe(expected);
  });

  test.each([
    [[], false],
    [[{ hidden: true }], false],
    [[{ hidden: true }, { hidden: false }], true],
  ])('open dialogs %j: modal open %s', (dialogs, open) => {
    const doc = { querySelectorAll: () => dialogs.map((d) => ({ closest: () => (d.hidden ? {} : null) })) };
    expect(modalOpen(doc)).toBe(open);
  });
});

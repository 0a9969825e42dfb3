import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CURSOR_REST_MS, CURSOR_RESTING_ATTR, createCursorRest } from './cursor_rest.js';

function fakeElement() {
  const attrs = new Set();
  return {
    setAttribute: (name) => attrs.add(name),
    removeAttribute: (name) => attrs.delete(name),
    resting: () => attrs.has(CURSOR_RESTING_ATTR),
  };
}

describe('cursor rest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('rests after the quiet time with no timer left running, and wakes on typing', () => {
    const el = fakeElement();
    const rest = createCursorRest(el);
    rest.wake();
    vi.advanceTimersByTime(CURSOR_REST_MS - 1);
    expect(el.resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(el.resting()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    rest.wake();
    expect(el.resting()).toBe(false);
    expect(vi.getTimerCount()).toBe(1);
    rest.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts the quiet time from the last keystroke with one timer', () => {
    const el = fakeElement();
    const rest = createCursorRest(el);
    rest.wake();
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(CURSOR_REST_MS / 2);
      rest.wake();
      expect(vi.getTimerCount()).toBe(1);
    }
    vi.advanceTimersByTime(CURSOR_REST_MS - 1);
    expect(el.resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(el.resting()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

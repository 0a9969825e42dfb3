import { describe, expect, it } from 'vitest';
import { ACTIVITY_LOG_LIMIT, appendLogEntry, logTypeClass, makeLogEntry } from './activity_log.js';

describe('activity log', () => {
  it('entry id is the time, a dash and six base-36 characters', () => {
    const entry = makeLogEntry('Profile locked.', undefined, { now: 1700000000123, random: () => 0.123456789 });
    expect(entry.id).toMatch(/^1700000000123-[0-9a-z]{6}$/);
    expect(entry).toMatchObject({ msg: 'Profile locked.', type: 'info' });
    expect(typeof entry.time).toBe('string');
    expect(makeLogEntry('x', 'error').id).toMatch(/^\d+-[0-9a-z]{6}$/);
    expect(makeLogEntry('x', 'warn', { now: 1, random: () => 0.5 }).id).toBe('1-i00000');
  });

  it('holds at most 100 entries, oldest first; the 101st drops the first', () => {
    let log = [];
    for (let i = 1; i <= ACTIVITY_LOG_LIMIT + 1; i++) log = appendLogEntry(log, { id: String(i), msg: `m${i}`, type: 'info' });
    expect(ACTIVITY_LOG_LIMIT).toBe(100);
    expect(log).toHaveLength(100);
    expect(log[0].msg).toBe('m2');
    expect(log[99].msg).toBe('m101');
  });

  it.each([
    ['error', 'text-red-400'],
    ['success', 'text-primary'],
    ['warn', 'text-amber-400'],
    ['info', 'text-sky-400'],
    ['other', 'text-sky-400'],
  ])('type %s is coloured %s', (type, cls) => {
    expect(logTypeClass(type)).toBe(cls);
  });
});

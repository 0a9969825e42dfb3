import { describe, expect, it } from 'vitest';
import { statusDotClass, statusLabel } from './status.js';

describe('session status colours and labels', () => {
  it.each([
    ['connected', 'bg-ok', 'Connected'],
    ['connecting', 'bg-warn animate-pulse', 'Connecting…'],
    ['failed', 'bg-danger', 'Connection failed'],
    ['disconnected', 'bg-danger', 'Disconnected'],
    ['reconnecting', 'bg-zinc-500', 'reconnecting'],
    [undefined, 'bg-zinc-500', ''],
  ])('%s', (status, dot, label) => {
    expect(statusDotClass(status)).toBe(dot);
    expect(statusLabel(status)).toBe(label);
  });
});

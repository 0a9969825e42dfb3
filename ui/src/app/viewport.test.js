import { describe, expect, it } from 'vitest';
import { trackViewportHeight, visibleViewportHeight } from './viewport.js';

describe('visible viewport height', () => {
  it.each([
    ['visual viewport reported', { visualViewport: { height: 512.5 }, innerHeight: 720 }, 512.5],
    ['no visual viewport', { innerHeight: 720 }, 720],
  ])('%s', (_, win, expected) => {
    expect(visibleViewportHeight(win)).toBe(expected);
  });

  it('sets --vv-h now and on every window resize', () => {
    const win = new EventTarget();
    win.innerHeight = 600;
    const vars = {};
    trackViewportHeight(win, { style: { setProperty: (k, v) => (vars[k] = v) } });
    expect(vars['--vv-h']).toBe('600px');
    win.innerHeight = 640;
    win.dispatchEvent(new Event('resize'));
    expect(vars['--vv-h']).toBe('640px');
    win.innerHeight = 500;
    win.dispatchEvent(new Event('orientationchange'));
    expect(vars['--vv-h']).toBe('500px');
  });
});

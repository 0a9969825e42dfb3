import { describe, expect, it } from 'vitest';
import { createContextBudget, isSoftwareRenderer } from './gpu_contexts.js';

describe('context budget', () => {
  it.each([
    { name: 'under the limit every holder gets one', limit: 3, ask: ['a', 'b', 'c'], granted: [true, true, true] },
    { name: 'past the limit the rest draw without', limit: 2, ask: ['a', 'b', 'c'], granted: [true, true, false] },
    { name: 'asking twice holds one slot', limit: 2, ask: ['a', 'a', 'b'], granted: [true, true, true] },
  ])('$name', ({ limit, ask, granted }) => {
    const budget = createContextBudget(limit);
    expect(ask.map((id) => budget.acquire(id))).toEqual(granted);
    expect(budget.held()).toBeLessThanOrEqual(limit);
  });

  it('a released slot goes to the next terminal shown', () => {
    const budget = createContextBudget(1);
    expect(budget.acquire('a')).toBe(true);
    expect(budget.acquire('b')).toBe(false);
    budget.release('a');
    expect(budget.acquire('b')).toBe(true);
    expect(budget.held()).toBe(1);
  });

  it('once no context can be made nobody asks again', () => {
    const budget = createContextBudget(4);
    budget.acquire('a');
    budget.markUnavailable();
    expect(budget.available()).toBe(false);
    expect(budget.acquire('b')).toBe(false);
    expect(budget.held()).toBe(0);
  });
});

describe('software rasterizers', () => {
  it.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['softpipe', true],
    ['Microsoft Basic Render Driver', true],
    ['ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)', false],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
    ['', false],
    [null, false],
  ])('%s -> %s', (name, software) => {
    expect(isSoftwareRenderer(name)).toBe(software);
  });
});

import { describe, expect, it } from 'vitest';
import { faultDetails, faultMessage, faultReport } from './fault_details.js';

describe('fault texts', () => {
  const err = Object.assign(new Error('bad state'), { stack: 'Error: bad state\n    at View' });
  it.each([
    ['error with trail', err, '\n    at Panel\n    at Shell', 'bad state', 'Error: bad state\n    at View\nComponent stack:\n    at Panel\n    at Shell'],
    ['error without trail', err, null, 'bad state', 'Error: bad state\n    at View'],
    ['thrown text', 'just text', null, 'just text', 'just text'],
  ])('%s', (_, error, trail, message, details) => {
    expect(faultMessage(error)).toBe(message);
    expect(faultDetails(error, trail)).toBe(details);
    expect(faultReport(error, trail)).toBe(`${message}\n\n${details}`);
  });
});

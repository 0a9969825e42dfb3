import { describe, expect, it } from 'vitest';
import { normaliseConfirm, normaliseOverwrite, normalisePrompt, submitPrompt } from './dialog_options.js';

describe('confirmation defaults', () => {
  it.each([
    [{ destructive: true }, 'Confirm action', 'Delete', 'Cancel'],
    ['Go on?', 'Are you sure?', 'OK', 'Cancel'],
    [{ title: 'Close this session?', okLabel: 'Close', destructive: true }, 'Close this session?', 'Close', 'Cancel'],
    [{ cancelLabel: 'Stay' }, 'Are you sure?', 'OK', 'Stay'],
  ])('%j', (options, title, ok, cancel) => {
    const o = normaliseConfirm(options);
    expect([o.title, o.okLabel, o.cancelLabel]).toEqual([title, ok, cancel]);
  });

  it('a plain text is the message alone', () => {
    expect(normaliseConfirm('Go on?').message).toBe('Go on?');
  });
});

describe('text prompt', () => {
  it('defaults', () => {
    expect(normalisePrompt()).toMatchObject({ title: 'Enter value', okLabel: 'OK', cancelLabel: 'Cancel', initialValue: '', password: false });
  });

  const refuseEmpty = (v) => (v ? null : 'Enter the password');
  it.each([
    [' x ', refuseEmpty, { value: 'x' }],
    ['   ', refuseEmpty, { error: 'Enter the password' }],
    ['', undefined, { value: '' }],
    ['  keep inner  blanks ', undefined, { value: 'keep inner  blanks' }],
  ])('submit %j', (text, validate, expected) => {
    expect(submitPrompt(text, validate)).toEqual(expected);
  });

  // A vault password is taken as typed; a blank-only one is still refused by its check.
  it.each([
    [' pass word ', { value: ' pass word ' }],
    ['   ', { value: '   ' }],
    ['', { error: 'Enter the password' }],
  ])('untrimmed submit %j', (text, expected) => {
    expect(submitPrompt(text, refuseEmpty, false)).toEqual(expected);
  });
});

describe('conflict question', () => {
  it.each([
    [{ name: 'a.txt', direction: 'download', batchSize: 1 }, 'Local file exists', 'A file with this name already exists at the destination:', false],
    [{ name: 'a.txt', direction: 'upload', batchSize: 3 }, 'Remote file exists', 'A file with this name already exists on the remote:', true],
    [{ name: 'a.txt', batchSize: 2 }, 'Remote file exists', 'A file with this name already exists on the remote:', true],
  ])('%j', (options, title, line, batch) => {
    expect(normaliseOverwrite(options)).toMatchObject({ title, line, batch });
  });
});

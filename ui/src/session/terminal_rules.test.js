import { describe, expect, test } from 'vitest';
import {
  captureTyped,
  containerTabTitle,
  draggedPanelWidth,
  endsInPasswordPrompt,
  firstTerminalId,
  grownWindowSize,
  initialPanelWidth,
  isNarrow,
  newTabTitle,
  newTerminalId,
  shellFailurePrefix,
  pastePayload,
  pasteText,
  readFontSize,
  selectionText,
  shouldRecord,
} from './terminal_rules.js';
import { normaliseRunOnConnect } from './run_on_connect.js';

const storage = (value) => ({ getItem: () => value });

describe('ids and titles', () => {
  test('terminal ids', () => {
    expect(firstTerminalId('session-3')).toBe('session-3-term-0');
    expect(newTerminalId('session-quick-5', 1700000000000)).toBe('session-quick-5-term-1700000000000');
    expect(newTabTitle(3)).toBe('3');
  });
  test.each([
    ['abcdefghij', 'abcdefghij'],
    ['abcdefghijk', 'abcdefghi…'],
    ['db', 'db'],
  ])('container title of %s', (name, title) => {
    expect(containerTabTitle(name)).toBe(title);
  });
});

describe('font size', () => {
  test.each([
    [null, 14],
    ['0', 14],
    ['abc', 14],
    ['16', 16],
    ['-3', 1],
    ['12.7', 12],
  ])('%s reads as %i', (text, size) => {
    expect(readFontSize(storage(text))).toBe(size);
  });
  test('a storage that throws gives the default', () => {
    expect(readFontSize({ getItem: () => { throw new Error('x'); } })).toBe(14);
  });
});

describe('tool panel width', () => {
  test.each([
    ['300', 1920, 300],
    ['120', 1920, 480],
    [null, 1920, 480],
    ['abc', 820, 240],
    ['Infinity', 1440, 360],
    [null, 8000, 900],
    [null, undefined, 360],
    ['1200', 1000, 1200],
  ])('stored %s, window %s gives %i', (stored, w, width) => {
    expect(initialPanelWidth(stored, w)).toBe(width);
  });
  test.each([
    [400, 1000, 900, 500],
    [400, 1000, 1500, 240],
    [400, 1000, 0, 900],
  ])('drag from %i at x %i to %i gives %i', (start, x0, x, width) => {
    expect(draggedPanelWidth(start, x0, x)).toBe(width);
  });
  test('narrow below 900', () => {
    expect([isNarrow(820), isNarrow(899), isNarrow(900)]).toEqual([true, true, false]);
  });
  test.each([
    [{ width: 2000, height: 1200 }, 2, 304, { width: 1304, height: 600 }],
    [{ width: 820, height: 600 }, 1, -500, { width: 640, height: 600 }],
  ])('window grows from %j', (outer, scale, change, size) => {
    expect(grownWindowSize(outer, scale, change)).toEqual(size);
  });
});

describe('typed-line capture', () => {
  const lines = (chunks) => {
    let buffer = '';
    const out = [];
    for (const c of chunks) {
      const r = captureTyped(buffer, c);
      buffer = r.buffer;
      out.push(...r.lines);
    }
    return { out, buffer };
  };
  test.each([
    ['two letters', ['ls\r'], ['ls']],
    ['trimmed', ['  git status \r'], ['git status']],
    ['ctrl-u clears', ['abc', '\x15', 'pwd\r'], ['pwd']],
    ['backspace corrects', ['lss', '\x7f', ' -l\r'], ['ls -l']],
    ['arrow keys add nothing', ['\x1b[A', 'top\r'], ['top']],
    ['alt key skips one', ['\x1bbuptime\r'], ['uptime']],
    ['ctrl-c clears', ['rm -rf', '\x03', '\r'], ['']],
    ['tabs ignored', ['l\ts\r'], ['ls']],
  ])('%s', (_name, chunks, expected) => {
    expect(lines(chunks).out).toEqual(expected);
  });
  test('the buffer keeps its last 4096 characters', () => {
    const { buffer } = lines(['a'.repeat(5000) + 'b']);
    expect(buffer).toHaveLength(4096);
    expect(buffer.endsWith('b')).toBe(true);
  });
});

describe('password prompts', () => {
  test.each([
    ['[sudo] password for alice: ', true],
    ['Enter passphrase for key /home/a/.ssh/id_ed25519:', true],
    ['\x1b[1mPassword:\x1b[0m  ', true],
    ['Old passwords: ', false],
    ['alice@host:~$ ', false],
    ['\x1b]0;title\x07Password: ', true],
    ['password\r\nfor you: ', true],
    ['Enter db_password: ', true],
    ['mysql -p\r\nEnter MYSQLPASSWORD:', true],
    ['passwordless: ', false],
  ])('%j -> %s', (tail, expected) => {
    expect(endsInPasswordPrompt(tail)).toBe(expected);
  });
  test('short lines and password answers are not recorded', () => {
    expect(shouldRecord('ls', '$ ')).toBe(false);
    expect(shouldRecord('secret', 'Password: ')).toBe(false);
    expect(shouldRecord('uptime', '$ ')).toBe(true);
  });
});

describe('shell failure lines', () => {
  test.each([
    ['open', false, 'Failed to open terminal: '],
    ['open', true, 'Failed to attach to container: '],
    ['reopen', false, 'Reconnect failed: '],
    ['reopen', true, 'Reconnect into container failed: '],
  ])('%s, container %s -> %j', (moment, container, text) => {
    expect(shellFailurePrefix(moment, container)).toBe(text);
  });
});

describe('paste and copy', () => {
  test('line ends become CR', () => {
    expect(pasteText('one\r\ntwo\nthree')).toBe('one\rtwo\rthree');
  });
  test.each([
    ['plain mode sends the lines as typed', 'a\r\nb\nc', false, 'a\rb\rc'],
    ['bracketed mode wraps the lines', 'a\r\nb\nc', true, '\x1b[200~a\rb\rc\x1b[201~'],
    ['a bracket end inside the text loses its ESC', 'x\x1b[201~\nrm -rf ~', true, '\x1b[200~x[201~\rrm -rf ~\x1b[201~'],
    ['every ESC inside goes, the bracket stays', '\x1b\x1b[31mred\x1b[0m', true, '\x1b[200~[31mred[0m\x1b[201~'],
    ['plain mode keeps ESC as it is', 'a\x1bb', false, 'a\x1bb'],
    ['an empty text still brackets', '', true, '\x1b[200~\x1b[201~'],
  ])('right-click paste: %s', (_, text, bracketed, sent) => {
    expect(pastePayload(text, bracketed)).toBe(sent);
  });
  test.each([
    [[{ text: 'hello world   ', wrapped: false }], 6, 11, 'world'],
    [[{ text: 'abc   ', wrapped: false }, { text: 'def', wrapped: false }], 1, 3, 'bc\ndef'],
    [[{ text: 'abcdef', wrapped: false }, { text: 'ghi  ', wrapped: true }, { text: 'next', wrapped: false }], 0, 2, 'abcdefghi\nne'],
  ])('selection %#', (rows, start, end, text) => {
    expect(selectionText(rows, start, end)).toBe(text);
  });
});

describe('run-on-connect text', () => {
  test.each([
    ['   \nuptime   \n\n\n', 'uptime\n'],
    ['  cd /srv\r\nls -l  \r\n', '  cd /srv\nls -l\n'],
    [' \n\t\n', null],
    ['', null],
    [undefined, null],
  ])('%j -> %j', (text, out) => {
    expect(normaliseRunOnConnect(text)).toBe(out);
  });
});

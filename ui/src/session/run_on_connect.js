// The server's run-on-connect commands, as they are typed into the first
// terminal: one command per line, trailing blanks gone (leading ones stay),
// blank lines dropped, each line ended by LF. Null when nothing is left.
export function normaliseRunOnConnect(text) {
  if (typeof text !== 'string') return null;
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.replace(/\s+$/, ''))
    .filter((line) => line.trim() !== '');
  return lines.length ? `${lines.join('\n')}\n` : null;
}

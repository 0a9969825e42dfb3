// Text for a terminal travels to the back end as the UTF-8 byte values of
// what was typed, pasted or inserted, whichever view sends it.
const encoder = new TextEncoder();

export function utf8Bytes(text) {
  return Array.from(encoder.encode(text));
}

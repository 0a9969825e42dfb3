// Draws the program's logo (1022 x 980, RGBA) and writes it as a PNG.
// Usage: node tools/make_logo.mjs [out.png]   (default: src/assets/logo.png)
// Only node's own zlib is used, so the image can be remade anywhere.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const W = 1022;
const H = 980;

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// Signed distance to a rounded rectangle centred at (cx, cy).
function roundedRect(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  const ox = Math.max(qx, 0);
  const oy = Math.max(qy, 0);
  return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
}
// Distance to the segment (ax, ay)-(bx, by).
function segment(x, y, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - ax - t * dx, y - ay - t * dy);
}
const coverage = (d) => Math.max(0, Math.min(1, 0.5 - d));

function pixel(x, y) {
  const tile = coverage(roundedRect(x, y, W / 2, H / 2, 480, 460, 190));
  if (tile === 0) return [0, 0, 0, 0];
  // Vertical blend from the accent blue to a deep indigo.
  const t = y / H;
  let r = 96 + (67 - 96) * t;
  let g = 165 + (56 - 165) * t;
  let b = 250 + (202 - 250) * t;
  // A prompt chevron and a cursor bar in white.
  const stroke = 56;
  const chevron = Math.min(
    segment(x, y, 290, 330, 470, 490),
    segment(x, y, 470, 490, 290, 650),
  );
  const glyph = Math.max(
    coverage(chevron - stroke),
    coverage(roundedRect(x, y, 640, 650, 130, stroke, stroke)),
  );
  r += (255 - r) * glyph;
  g += (255 - g) * glyph;
  b += (255 - b) * glyph;
  return [Math.round(r), Math.round(g), Math.round(b), Math.round(255 * tile)];
}

const stride = W * 4;
const raw = Buffer.alloc((stride + 1) * H);
let prev = Buffer.alloc(stride);
for (let y = 0; y < H; y++) {
  const row = Buffer.alloc(stride);
  for (let x = 0; x < W; x++) row.set(pixel(x + 0.5, y + 0.5), x * 4);
  // Filter "Up": the gradient changes slowly from row to row.
  const off = y * (stride + 1);
  raw[off] = 2;
  for (let i = 0; i < stride; i++) raw[off + 1 + i] = (row[i] - prev[i]) & 0xff;
  prev = row;
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(W, 0);
ihdr.writeUInt32BE(H, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const out = process.argv[2] ?? fileURLToPath(new URL('../src/assets/logo.png', import.meta.url));
writeFileSync(out, png);
console.log(`${out}: ${png.length} bytes`);

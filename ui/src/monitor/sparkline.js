// The short chart of a metric row: a line and the area under it, in a
// 140 × 16 view box stretched to the row.
export const SPARK_W = 140;
export const SPARK_H = 16;
const MARGIN = 2;

const one = (n) => n.toFixed(1);

// {line, area} path data, or {baseline} (a y) with fewer than two points.
export function sparklinePaths(points, { min, max, width = SPARK_W, height = SPARK_H } = {}) {
  const n = points.length;
  if (n < 2) return { baseline: height - 1 };
  const lower = min ?? Math.min(...points);
  const upper = max ?? Math.max(Math.max(...points), lower + 1);
  const range = upper - lower || 1;
  const xy = points.map((v, i) => [one((i * width) / (n - 1)), one(MARGIN + (1 - (v - lower) / range) * (height - 2 * MARGIN))]);
  const line = xy.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x},${y}`).join(' ');
  const area = `${line} L${xy[n - 1][0]},${height} L${xy[0][0]},${height} Z`;
  return { line, area };
}

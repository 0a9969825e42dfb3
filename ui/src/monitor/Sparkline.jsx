// A metric's last minute as a small line chart stretched to its row.
import { memo } from 'react';
import { SPARK_H, SPARK_W, sparklinePaths } from './sparkline.js';

export const Sparkline = memo(function Sparkline({ points = [], color, min, max }) {
  const p = sparklinePaths(points, { min, max });
  return (
    <svg viewBox={`0 0 ${SPARK_W} ${SPARK_H}`} preserveAspectRatio="none" className="h-4 w-full" aria-hidden="true" data-points={points.length}>
      {p.baseline !== undefined ? (
        <line x1="0" x2={SPARK_W} y1={p.baseline} y2={p.baseline} stroke="currentColor" className="text-white/10" strokeWidth="1" vectorEffect="non-scaling-stroke" />
      ) : (
        <>
          <path d={p.area} fill={color} fillOpacity="0.14" stroke="none" />
          <path d={p.line} fill="none" stroke={color} strokeWidth="1.4" strokeLinejoin="round" strokeLinecap="round" vectorEffect="non-scaling-stroke" />
        </>
      )}
    </svg>
  );
}, sameDrawing);

// A frozen chart (its card is out of sight) keeps what it drew.
function sameDrawing(prev, next) {
  if (next.frozen) return true;
  return prev.frozen === next.frozen && prev.points === next.points && prev.color === next.color && prev.min === next.min && prev.max === next.max;
}

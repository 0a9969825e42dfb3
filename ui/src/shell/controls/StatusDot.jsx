// A session's status as a coloured dot; its label is the tooltip and the
// accessible name.
import { statusDotClass, statusLabel } from './status.js';

export function StatusDot({ status, size = 8, className = '' }) {
  const label = statusLabel(status);
  return (
    <span
      role="img"
      aria-label={label}
      title={label}
      data-status={status}
      style={{ width: size, height: size }}
      className={`inline-block shrink-0 rounded-full ${statusDotClass(status)} ${className}`}
    />
  );
}

// The number fields of the monitor settings and how a typed text becomes a
// stored number.
export const SETTINGS_FIELDS = [
  { key: 'interval_secs', label: 'Poll Interval', min: 1, max: 600, suffix: 's', hint: 'Seconds between samples (per node). Changes apply on next cycle.' },
  { key: 'connect_timeout_secs', label: 'Connect Timeout', min: 2, max: 120, suffix: 's', hint: 'How long to wait for TCP + SSH handshake before giving up.' },
  { key: 'poll_timeout_secs', label: 'Poll Timeout', min: 2, max: 120, suffix: 's', hint: "How long to wait for the probe script's stdout each cycle." },
  { key: 'outage_threshold', label: 'Outage Threshold', min: 1, max: 100, suffix: '× polls', hint: 'Consecutive failures before declaring an outage and logging it.' },
  {
    key: 'beep_cooldown_secs',
    label: 'Beep Cooldown',
    min: 0,
    max: 600,
    suffix: 's',
    hint: 'Minimum seconds between consecutive beeps — collapses a burst of outages into a single alert.',
  },
];

export const fieldOf = (key) => SETTINGS_FIELDS.find((f) => f.key === key);

// The number a typed text stores in `field`, or null to keep the old one:
// the leading sign and digits, brought into range.
export function readField(field, text) {
  const n = Number.parseInt(String(text ?? ''), 10);
  if (!Number.isFinite(n)) return null;
  return Math.min(field.max, Math.max(field.min, n));
}

// Copying a text to the clipboard: the small copy mark that turns into a
// tick for a moment, a value followed by that mark, and the plain write the
// larger copy buttons run. A refused clipboard shows nothing.
import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { focusRing } from './field_frame.js';

export function writeClipboard(text) {
  return navigator.clipboard.writeText(text).catch(() => {});
}

export function useCopied() {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (text) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    } catch {
      // A refused clipboard shows nothing.
    }
  };
  return [copied, copy];
}

export function CopyButton({ value, label = 'Copy to clipboard' }) {
  const [copied, copy] = useCopied();
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={() => copy(value)}
      className={`inline-flex h-5 w-5 shrink-0 items-center justify-center rounded text-faint hover:bg-white/10 hover:text-fg ${focusRing}`}
    >
      {copied ? <Check size={11} className="text-emerald-400" /> : <Copy size={11} />}
    </button>
  );
}

export function CopyText({ value, className = '' }) {
  return (
    <span className={`inline-flex min-w-0 max-w-full items-center gap-1 ${className}`}>
      <span className="min-w-0 [overflow-wrap:anywhere]">{value}</span>
      <CopyButton value={value} />
    </span>
  );
}

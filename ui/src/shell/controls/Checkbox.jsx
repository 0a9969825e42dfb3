// A check box with its label, and the on/off switch built on the same input.
import { forwardRef } from 'react';
import { Check } from 'lucide-react';
import { useFieldId } from './Field.jsx';

export const Checkbox = forwardRef(function Checkbox({ label, id, className = '', checked, disabled, ...rest }, ref) {
  const fieldId = useFieldId(id);
  return (
    <label htmlFor={fieldId} className={`inline-flex min-w-0 cursor-pointer select-none items-center gap-2 text-sm text-fg ${disabled ? 'opacity-60' : ''} ${className}`}>
      <span className="relative flex h-4 w-4 shrink-0">
        <input
          ref={ref}
          id={fieldId}
          type="checkbox"
          checked={checked}
          disabled={disabled}
          className="peer h-4 w-4 cursor-pointer appearance-none rounded-sm border border-line-strong bg-overlay transition-colors checked:border-primary checked:bg-primary"
          {...rest}
        />
        <Check size={12} strokeWidth={3} className="pointer-events-none absolute left-0.5 top-0.5 hidden text-white peer-checked:block" aria-hidden="true" />
      </span>
      {label !== undefined && <span className="truncate">{label}</span>}
    </label>
  );
});

// The track's edge keeps a switch that is off visible on any background colour the user picks.
export const Switch = forwardRef(function Switch({ label, id, className = '', checked, disabled, onChange, ...rest }, ref) {
  const fieldId = useFieldId(id);
  return (
    <label htmlFor={fieldId} className={`inline-flex cursor-pointer select-none items-center gap-2 text-sm text-fg ${disabled ? 'opacity-60' : ''} ${className}`}>
      <input ref={ref} id={fieldId} type="checkbox" role="switch" className="peer sr-only" checked={checked} disabled={disabled} onChange={onChange} {...rest} />
      <span
        aria-hidden="true"
        className="relative h-5 w-9 shrink-0 rounded-full bg-zinc-700 ring-1 ring-inset ring-white/25 transition-colors peer-checked:ring-transparent after:absolute after:left-0.5 after:top-0.5 after:h-4 after:w-4 after:rounded-full after:bg-white after:transition-transform peer-checked:bg-primary peer-checked:after:translate-x-4 peer-focus-visible:outline peer-focus-visible:outline-2 peer-focus-visible:outline-offset-2 peer-focus-visible:outline-primary"
      />
      {label !== undefined && <span>{label}</span>}
    </label>
  );
});

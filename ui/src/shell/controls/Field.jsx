// Label, hint and error around one control, wired by id for screen readers.
import { useId } from 'react';

export function Field({ label, hint, error, htmlFor, className = '', children }) {
  return (
    <div className={`flex min-w-0 flex-col gap-1.5 ${className}`}>
      {label && (
        <label htmlFor={htmlFor} className="text-xs font-medium text-muted">
          {label}
        </label>
      )}
      {children}
      {hint && !error && <p className="text-xs text-faint">{hint}</p>}
      {error && (
        <p className="text-xs text-red-400" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function useFieldId(id) {
  const generated = useId();
  return id ?? generated;
}

// A native select in the field look: options are {value, label} or plain
// children.
import { forwardRef } from 'react';
import { ChevronDown } from 'lucide-react';
import { Field, useFieldId } from './Field.jsx';
import { FIELD_CLASS, FIELD_HEIGHT } from './field_frame.js';

export const Select = forwardRef(function Select(
  { label, hint, error, id, className = '', inputClassName = '', options, children, ...rest },
  ref,
) {
  const fieldId = useFieldId(id);
  return (
    <Field label={label} hint={hint} error={error} htmlFor={fieldId} className={className}>
      <div className="relative">
        <select
          ref={ref}
          id={fieldId}
          aria-invalid={error ? 'true' : undefined}
          className={`${FIELD_CLASS} ${FIELD_HEIGHT} appearance-none truncate pr-9 ${inputClassName}`}
          {...rest}
        >
          {options
            ? options.map((o) => (
                <option key={String(o.value)} value={o.value}>
                  {o.label}
                </option>
              ))
            : children}
        </select>
        <ChevronDown size={15} className="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-faint" aria-hidden="true" />
      </div>
    </Field>
  );
});

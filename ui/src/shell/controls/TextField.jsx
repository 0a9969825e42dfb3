// One-line text field (and its multi-line sibling) with an optional label,
// hint and error.
import { forwardRef } from 'react';
import { Field, useFieldId } from './Field.jsx';
import { FIELD_CLASS, FIELD_HEIGHT } from './field_frame.js';

export const TextField = forwardRef(function TextField(
  { label, hint, error, id, className = '', inputClassName = '', icon: Icon, type = 'text', ...rest },
  ref,
) {
  const fieldId = useFieldId(id);
  return (
    <Field label={label} hint={hint} error={error} htmlFor={fieldId} className={className}>
      <div className="relative">
        {Icon && <Icon size={15} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-faint" aria-hidden="true" />}
        <input
          ref={ref}
          id={fieldId}
          type={type}
          aria-invalid={error ? 'true' : undefined}
          className={`${FIELD_CLASS} ${FIELD_HEIGHT} ${Icon ? 'pl-9' : ''} ${inputClassName}`}
          {...rest}
        />
      </div>
    </Field>
  );
});

export const TextArea = forwardRef(function TextArea({ label, hint, error, id, className = '', inputClassName = '', rows = 4, ...rest }, ref) {
  const fieldId = useFieldId(id);
  return (
    <Field label={label} hint={hint} error={error} htmlFor={fieldId} className={className}>
      <textarea
        ref={ref}
        id={fieldId}
        rows={rows}
        aria-invalid={error ? 'true' : undefined}
        className={`${FIELD_CLASS} custom-scrollbar resize-none py-2 select-text ${inputClassName}`}
        {...rest}
      />
    </Field>
  );
});

// A text field masked until its toggle is pressed. The toggle is left out of
// the Tab order, so Tab moves from the field straight to the next control.
import { forwardRef, useState } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { Field, useFieldId } from './Field.jsx';
import { FIELD_CLASS, FIELD_HEIGHT } from './field_frame.js';

export const PasswordField = forwardRef(function PasswordField(
  { label, hint, error, id, className = '', inputClassName = '', ...rest },
  ref,
) {
  const fieldId = useFieldId(id);
  const [shown, setShown] = useState(false);
  const title = shown ? 'Hide password' : 'Show password';
  return (
    <Field label={label} hint={hint} error={error} htmlFor={fieldId} className={className}>
      <div className="relative">
        <input
          ref={ref}
          id={fieldId}
          type={shown ? 'text' : 'password'}
          autoComplete="off"
          spellCheck={false}
          aria-invalid={error ? 'true' : undefined}
          className={`${FIELD_CLASS} ${FIELD_HEIGHT} pr-10 ${inputClassName}`}
          {...rest}
        />
        <button
          type="button"
          tabIndex={-1}
          // The title names it; an aria-label would make the field's own
          // label ("Password") ambiguous for label lookups.
          title={title}
          className="absolute right-1 top-1/2 flex h-7 w-8 -translate-y-1/2 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg"
          // Keep the caret in the field when the toggle is clicked.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setShown((s) => !s)}
        >
          {shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
        </button>
      </div>
    </Field>
  );
});

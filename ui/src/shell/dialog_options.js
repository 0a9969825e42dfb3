// The shared questions' options with their defaults, and the text prompt's
// submit rule, apart from the cards so each has a table test.
export function normaliseConfirm(options) {
  const o = typeof options === 'string' ? { message: options } : { ...(options ?? {}) };
  const destructive = Boolean(o.destructive);
  return {
    title: o.title ?? (destructive ? 'Confirm action' : 'Are you sure?'),
    message: o.message ?? '',
    okLabel: o.okLabel ?? (destructive ? 'Delete' : 'OK'),
    cancelLabel: o.cancelLabel ?? 'Cancel',
    destructive,
  };
}

export function normalisePrompt(options) {
  const o = options ?? {};
  return {
    title: o.title ?? 'Enter value',
    message: o.message,
    placeholder: o.placeholder ?? '',
    okLabel: o.okLabel ?? 'OK',
    cancelLabel: o.cancelLabel ?? 'Cancel',
    initialValue: o.initialValue ?? '',
    password: Boolean(o.password),
    // A password is taken as typed: blanks around it are part of it.
    trim: o.trim !== false,
    validate: o.validate,
  };
}

export function normaliseOverwrite(options) {
  const o = options ?? {};
  const download = o.direction === 'download';
  return {
    name: String(o.name ?? ''),
    direction: download ? 'download' : 'upload',
    title: download ? 'Local file exists' : 'Remote file exists',
    line: download ? 'A file with this name already exists at the destination:' : 'A file with this name already exists on the remote:',
    batch: Number(o.batchSize) > 1,
  };
}

// The trimmed text (as typed with trim false), or the check's message when it refuses it.
export function submitPrompt(text, validate, trim = true) {
  const raw = String(text ?? '');
  const value = trim ? raw.trim() : raw;
  const problem = validate ? validate(value) : null;
  return problem ? { error: problem } : { value };
}

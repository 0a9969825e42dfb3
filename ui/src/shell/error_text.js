// The text of a failure as the page shows it. Commands reject with the
// back end's error text; a thrown Error carries its message; anything else
// is shown as it prints.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Texts the global error boundary shows and copies for a fault.
export function faultMessage(error) {
  if (error && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

export function faultDetails(error, componentStack) {
  const head = (error && error.stack) || String(error);
  return componentStack ? `${head}\nComponent stack:${componentStack}` : head;
}

export function faultReport(error, componentStack) {
  return `${faultMessage(error)}\n\n${faultDetails(error, componentStack)}`;
}

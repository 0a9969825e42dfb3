// The quick-connect form's state, its checks and the QuickAuth record it
// hands to the shell.

const QUICK_START = Object.freeze({
  host: '',
  port: 22,
  username: 'root',
  mode: 'password',
  password: '',
  privateKey: '',
  passphrase: '',
  error: null,
});

export function quickStart() {
  return { ...QUICK_START };
}

// Every edit of the port reads its text as an integer; an empty or
// non-numeric text gives 22 at once.
export function quickPortFromText(value) {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? 22 : n;
}

export function checkQuick(f) {
  if (!String(f.host ?? '').trim()) return 'Host is required';
  if (!String(f.username ?? '').trim()) return 'Username is required';
  if (!Number.isInteger(f.port) || f.port < 1 || f.port > 65535) return 'Port must be 1–65535';
  if (f.mode === 'password' && !f.password) return 'Password is required';
  if (f.mode === 'key' && !String(f.privateKey ?? '').trim()) return 'Private key body is required';
  return null;
}

// The password and the key text go as typed; host and user name trimmed.
function quickAuthRecord(f) {
  const key = f.mode === 'key';
  return {
    host: f.host.trim(),
    port: f.port,
    username: f.username.trim(),
    password: key ? null : f.password,
    private_key: key ? f.privateKey : null,
    passphrase: key && f.passphrase ? f.passphrase : null,
  };
}

// Submit: either an error to show (the state keeps everything else) or the
// record together with the reset state.
export function submitQuick(f) {
  const error = checkQuick(f);
  if (error) return { error, state: { ...f, error } };
  return { auth: quickAuthRecord(f), state: quickStart() };
}

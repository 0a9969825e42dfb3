// The host-key and keyboard-interactive questions of one session view. Each
// answer names the nonce of the card it was given on: an answer whose card is
// gone (dismissed, or replaced by a newer question) sends nothing, so a late
// click can never answer another waiting question.
export const EMPTY_PROMPTS = Object.freeze({ hostKey: null, kbi: null, answers: [] });

function answersFor(payload) {
  return Array.isArray(payload?.prompts) ? payload.prompts.map(() => '') : [];
}

// ev: {type, payload} for the four events, {type: 'answer-host-key', nonce,
// accepted}, {type: 'type-answer', nonce, index, text}, {type: 'answer-kbi',
// nonce, cancel}. Answers {state, send}: send is the command to invoke, or null.
export function promptStep(state, ev) {
  switch (ev.type) {
    case 'host-key':
      return { state: { ...state, hostKey: ev.payload ?? {} }, send: null };
    case 'host-key-dismiss':
      return { state: { ...state, hostKey: null }, send: null };
    case 'kbi':
      return { state: { ...state, kbi: ev.payload ?? {}, answers: answersFor(ev.payload) }, send: null };
    case 'kbi-dismiss':
      return { state: { ...state, kbi: null, answers: [] }, send: null };
    case 'answer-host-key': {
      const card = state.hostKey;
      if (!card || card.nonce !== ev.nonce) return { state, send: null };
      const next = { ...state, hostKey: null };
      if (!card.nonce) return { state: next, send: null };
      return {
        state: next,
        send: { invoke: 'verify_fingerprint_response', args: { nonce: card.nonce, accepted: Boolean(ev.accepted) } },
      };
    }
    case 'type-answer': {
      if (!state.kbi || state.kbi.nonce !== ev.nonce) return { state, send: null };
      const answers = [...state.answers];
      answers[ev.index] = ev.text;
      return { state: { ...state, answers }, send: null };
    }
    case 'answer-kbi': {
      const card = state.kbi;
      if (!card || card.nonce !== ev.nonce) return { state, send: null };
      const next = { ...state, kbi: null, answers: [] };
      if (!card.nonce) return { state: next, send: null };
      return {
        state: next,
        send: {
          invoke: 'submit_kbi_response',
          args: { nonce: card.nonce, responses: ev.cancel ? null : [...state.answers] },
        },
      };
    }
    default:
      return { state, send: null };
  }
}

// The texts of the host-key card.
export function hostKeyCard(q) {
  const host = String(q?.host ?? '');
  const keyType = String(q?.keyType ?? '');
  const fingerprint = String(q?.fingerprint ?? '');
  if (q?.mismatch === true) {
    const prior = Array.isArray(q.priorFingerprints) && q.priorFingerprints.length ? q.priorFingerprints : null;
    return {
      tone: 'red',
      title: 'Host key has CHANGED',
      lead: `The host '${host}' is presenting a different key than the one you trusted before. This is what a man-in-the-middle attack looks like — but it can also mean the server admin rotated the key.`,
      keyLine: `New ${keyType} fingerprint: ${fingerprint}`,
      prior: prior ? `Previously trusted: ${prior.map(String).join(', ')}` : null,
      advice: 'Verify the new fingerprint out-of-band (call the admin, check the server console) before accepting.',
      accept: 'Accept new key',
      reject: 'Abort',
    };
  }
  return {
    tone: 'amber',
    title: 'Unknown host fingerprint',
    lead: `The authenticity of host '${host}' can't be established.`,
    keyLine: `${keyType} key fingerprint is ${fingerprint}.`,
    prior: null,
    advice: 'Are you sure you want to continue connecting?',
    accept: 'Accept & save',
    reject: 'Reject',
  };
}

export function kbiTitle(q) {
  const name = typeof q?.name === 'string' ? q.name : '';
  return name.trim() ? name : 'Verification required';
}

export function kbiFields(q) {
  if (!Array.isArray(q?.prompts)) return [];
  return q.prompts.map((p) => ({
    label: typeof p?.prompt === 'string' && p.prompt !== '' ? p.prompt : 'Response',
    secret: p?.echo !== true,
  }));
}

// Inline under the log on the connection screen, otherwise over the page.
export function promptPlacement(screen) {
  return screen === 'connection' ? 'inline' : 'overlay';
}

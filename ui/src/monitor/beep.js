// The outage tone and its cooldown. The tone is a short 880 Hz sine with a
// soft attack and release; one audio context is made on first use and
// reused. Where the page has no audio, nothing sounds and nothing is said.
const TONE = { freq: 880, peak: 0.18, attackS: 0.02, releaseS: 0.28, stopS: 0.3 };

// Whether an outage may beep now, given the cached settings and the time of
// the last beep.
export function beepAllowed(settings, lastBeepMs, nowMs) {
  if (!settings || settings.beep_on_outage !== true) return false;
  const cooldownMs = Math.max(0, Number(settings.beep_cooldown_secs) || 0) * 1000;
  return nowMs - lastBeepMs >= cooldownMs;
}

export function createBeeper(makeContext = () => {
  const Ctx = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  return Ctx ? new Ctx() : null;
}) {
  let ctx = null;
  return function playTone() {
    try {
      ctx = ctx ?? makeContext();
      if (!ctx) return;
      Promise.resolve(ctx.resume?.()).catch(() => {});
      const t = ctx.currentTime;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = TONE.freq;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(TONE.peak, t + TONE.attackS);
      gain.gain.linearRampToValueAtTime(0, t + TONE.releaseS);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(t);
      osc.stop(t + TONE.stopS);
    } catch {
      // No sound is the whole fallback.
    }
  };
}

export const playBeep = createBeeper();

// The view's outage beeper: the cooldown across all nodes, on `now`.
export function createOutageBeeper({ now = () => Date.now(), play = playBeep } = {}) {
  let last = 0;
  return (settings) => {
    const t = now();
    if (!beepAllowed(settings, last, t)) return false;
    last = t;
    play();
    return true;
  };
}

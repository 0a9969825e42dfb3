// The monitor's global settings: poll cadence, time-outs, outage threshold,
// toast, beep and beep cooldown.
import { useEffect, useState } from 'react';
import { Bell, BellOff, Gauge, Volume2 } from 'lucide-react';
import { invoke } from '../shell/transport.js';

import { Button, Dialog, FIELD_CLASS, InlineError, LoadingState } from '../shell/controls/index.js';
import { playBeep } from './beep.js';
import { SETTINGS_FIELDS, fieldOf, readField } from './settings_fields.js';
import { errorText } from '../shell/error_text.js';

function NumberField({ field, value, onChange }) {
  const id = `monitor-setting-${field.key}`;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-xs font-medium text-muted">
        {field.label}
      </label>
      <div className="flex items-center gap-2">
        <div className="w-28 shrink-0">
        <input
          id={id}
          type="number"
          step={1}
          min={field.min}
          max={field.max}
          value={value}
          onChange={(e) => {
            const n = readField(field, e.target.value);
            if (n !== null) onChange(n);
          }}
          className={`${FIELD_CLASS} h-8`}
        />
        </div>
        <span className="whitespace-nowrap text-xs text-faint">{field.suffix}</span>
      </div>
      <p className="text-xs text-faint">{field.hint}</p>
    </div>
  );
}

function SwitchRow({ label, hint, icon: Icon, checked, onToggle, extra }) {
  return (
    <div className="flex items-start gap-3 rounded-lg border border-line px-3 py-2">
      <label className="flex min-w-0 flex-1 cursor-pointer items-start gap-3">
        <Icon size={16} className="mt-0.5 shrink-0 text-faint" aria-hidden="true" />
        <span className="min-w-0 flex-1">
          <span className="block text-sm text-fg">{label}</span>
          <span className="block text-xs text-faint">{hint}</span>
        </span>
        <input type="checkbox" aria-label={label} checked={checked} onChange={onToggle} className="mt-1 h-4 w-4 shrink-0 accent-[rgb(var(--primary))]" />
      </label>
      {extra}
    </div>
  );
}

export function MonitorSettingsDialog({ onClose, onSaved }) {
  const [form, setForm] = useState(null);
  const [loadError, setLoadError] = useState(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    let live = true;
    invoke('monitor_get_settings', {}).then(
      (s) => live && setForm(s),
      (e) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const apply = async () => {
    if (!form || saving) return;
    setSaving(true);
    setError(null);
    try {
      const stored = await invoke('monitor_set_settings', { newSettings: form });
      setForm(stored);
      onSaved(stored);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const set = (k) => (v) => setForm((f) => ({ ...f, [k]: v }));
  const num = (k) => <NumberField key={k} field={fieldOf(k)} value={form[k]} onChange={set(k)} />;
  return (
    <Dialog
      open
      onClose={onClose}
      title="Monitor Settings"
      icon={Gauge}
      width={520}
      testId="monitor-settings"
      footer={
        form && (
          <>
            <Button variant="primary" disabled={saving} onClick={apply}>
              {saving ? 'Saving…' : 'Apply'}
            </Button>
            <Button onClick={onClose}>Cancel</Button>
          </>
        )
      }
    >
      {loadError ? (
        <InlineError>{loadError}</InlineError>
      ) : !form ? (
        <LoadingState />
      ) : (
        <div className="flex flex-col gap-4">
          {SETTINGS_FIELDS.slice(0, 4).map((f) => num(f.key))}
          <SwitchRow
            label="Toast on Outage"
            hint="Show a popup when a node goes offline or recovers (always logs regardless)."
            icon={form.notify_on_outage ? Bell : BellOff}
            checked={Boolean(form.notify_on_outage)}
            onToggle={(e) => set('notify_on_outage')(e.target.checked)}
          />
          <SwitchRow
            label="Beep on Outage"
            hint="Play a short tone when a node goes offline. Cross-platform synth — no system sound file required."
            icon={Volume2}
            checked={Boolean(form.beep_on_outage)}
            onToggle={(e) => set('beep_on_outage')(e.target.checked)}
            extra={
              <Button size="sm" title="Play a test beep" onClick={() => playBeep()}>
                Test
              </Button>
            }
          />
          {num('beep_cooldown_secs')}
          <InlineError testId="monitor-settings-error">{error}</InlineError>
        </div>
      )}
    </Dialog>
  );
}

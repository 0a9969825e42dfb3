// Settings: the look of this device's interface and the auto-sync switch.
// The view keeps no state of its own; every change goes back to the shell,
// which applies and stores it.
import { Cloud, ListChecks, Palette, RotateCcw, TerminalSquare, Wrench } from 'lucide-react';
import { Button } from '../shell/controls/Button.jsx';
import { Switch } from '../shell/controls/Checkbox.jsx';
import { FIELD_CLASS, FIELD_HEIGHT } from '../shell/controls/field_frame.js';
import {
  ACCENT_PRESETS,
  autoSyncOn,
  BACKGROUND_PRESETS,
  FONT_SLIDER_MAX,
  FONT_SLIDER_MIN,
  flipAutoSync,
  readFontSize,
  RESET_QUESTION,
  resetLook,
  shownFontSize,
  shownInterval,
} from './settings_fields.js';

function Section({ icon: Icon, title, children, testId }) {
  return (
    <section className="rounded-xl border border-line bg-surface p-5" data-testid={testId}>
      <h2 className="flex items-center gap-2 text-sm font-semibold uppercase tracking-wide text-muted">
        <Icon size={16} className="text-primary" aria-hidden="true" />
        {title}
      </h2>
      <div className="mt-4 flex flex-col gap-4">{children}</div>
    </section>
  );
}

function ColourSetting({ label, value, presets, onChange, testId }) {
  return (
    <div className="flex flex-col gap-2" data-testid={testId}>
      <span className="text-xs font-medium text-muted">{label}</span>
      <div className="flex items-center gap-2">
        <input
          type="color"
          aria-label={`${label} picker`}
          value={/^#[0-9a-fA-F]{6}$/.test(value) ? value : '#000000'}
          onChange={(e) => onChange(e.target.value)}
          className="h-9 w-12 shrink-0 cursor-pointer rounded-lg border border-line bg-overlay p-1"
        />
        <input
          type="text"
          aria-label={label}
          value={value}
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          className={`${FIELD_CLASS} ${FIELD_HEIGHT} font-mono`}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        {presets.map((p) => {
          const current = p.value.toLowerCase() === String(value).toLowerCase();
          return (
            <button
              key={p.value}
              type="button"
              title={p.name}
              aria-label={p.name}
              aria-pressed={current}
              onClick={() => onChange(p.value)}
              className={`h-7 w-7 rounded-full border border-white/10 transition-transform hover:scale-110 ${current ? 'ring-2 ring-fg ring-offset-2 ring-offset-surface' : ''}`}
              style={{ backgroundColor: p.value }}
            />
          );
        })}
      </div>
    </div>
  );
}

export function SettingsView({ settings, setSettings, onOpenLogs }) {
  const update = (patch) => setSettings((s) => ({ ...s, ...patch }));
  const fontSize = shownFontSize(settings.terminalFontSize);
  const syncing = autoSyncOn(settings);
  const reset = () => {
    // The system's own dialog: this resets the look of the page itself.
    if (window.confirm(RESET_QUESTION)) setSettings((s) => resetLook(s));
  };

  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="settings-view">
      {/* The page keeps the width and margins of the other views. */}
      <div className="mx-auto max-w-6xl p-6">
        <header>
          <h1 className="text-xl font-semibold text-fg">Settings</h1>
          <p className="mt-1 text-sm text-muted">Tweak how Tessaline looks and feels.</p>
          <p className="mt-1 text-xs text-faint">Per-device — preferences live in this machine&apos;s local storage and don&apos;t sync with your cloud profile.</p>
        </header>
        <div className="mt-6 grid grid-cols-1 gap-4 lg:grid-cols-2">
          <div className="flex flex-col gap-4">
            <Section icon={Palette} title="UI Customization" testId="settings-ui">
              <ColourSetting
                label="Primary Accent Color"
                value={settings.primaryColor}
                presets={ACCENT_PRESETS}
                onChange={(v) => update({ primaryColor: v })}
                testId="settings-accent"
              />
              <ColourSetting
                label="Background Theme"
                value={settings.backgroundColor}
                presets={BACKGROUND_PRESETS}
                onChange={(v) => update({ backgroundColor: v })}
                testId="settings-background"
              />
            </Section>
            <Section icon={TerminalSquare} title="Terminal Configuration" testId="settings-terminal">
              <div className="flex flex-col gap-2">
                <label htmlFor="settings-font-size" className="text-xs font-medium text-muted">
                  Font Size (px)
                </label>
                <div className="flex items-center gap-3">
                  <div className="w-24 shrink-0">
                    <input
                      id="settings-font-size"
                      type="number"
                      value={fontSize}
                      onChange={(e) => update({ terminalFontSize: readFontSize(e.target.value) })}
                      className={`${FIELD_CLASS} ${FIELD_HEIGHT}`}
                    />
                  </div>
                  <input
                    type="range"
                    aria-label="Font size slider"
                    min={FONT_SLIDER_MIN}
                    max={FONT_SLIDER_MAX}
                    value={Math.min(FONT_SLIDER_MAX, Math.max(FONT_SLIDER_MIN, fontSize))}
                    onChange={(e) => update({ terminalFontSize: readFontSize(e.target.value) })}
                    className="min-w-0 flex-1 accent-primary"
                  />
                </div>
              </div>
            </Section>
          </div>
          <div className="flex flex-col gap-4">
            {onOpenLogs && (
              <Section icon={ListChecks} title="Activity Log" testId="settings-activity">
                <p className="text-sm text-muted">
                  Diagnostic timeline of what the app has been doing this session. Useful for confirming a connection actually failed or watching a
                  transfer&apos;s progress in retrospect.
                </p>
                <div>
                  <Button icon={ListChecks} onClick={onOpenLogs}>
                    View Activity Log
                  </Button>
                </div>
              </Section>
            )}
            <Section icon={Cloud} title="Cloud Sync" testId="settings-sync">
              <div className="flex items-start justify-between gap-4">
                <div className="min-w-0">
                  <p className="text-sm font-medium text-fg">Auto-sync</p>
                  <p className="mt-1 text-sm text-muted">
                    Keep open profiles synced in the background — shortly after you make a change, when you return to the window, and every few minutes
                    to pull in others&apos; edits on shared profiles. Turn off to sync only with the manual button.
                  </p>
                </div>
                <Switch aria-label="Auto-sync" checked={syncing} onChange={() => setSettings((s) => flipAutoSync(s))} />
              </div>
              {syncing && (
                <p className="text-xs text-faint" data-testid="settings-interval">
                  Currently checking every {shownInterval(settings.syncIntervalMin)} min. Change it on the Profile tab, next to Sync now.
                </p>
              )}
            </Section>
            <Section icon={Wrench} title="Maintenance" testId="settings-maintenance">
              <p className="text-sm text-muted">
                These preferences are persisted in your local environment. Resetting will revert all UI aesthetics to factory defaults.
              </p>
              <div>
                <Button variant="destructive-ghost" icon={RotateCcw} onClick={reset}>
                  Reset to Defaults
                </Button>
              </div>
            </Section>
          </div>
        </div>
      </div>
    </div>
  );
}

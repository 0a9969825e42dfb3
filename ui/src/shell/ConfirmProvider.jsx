// Shared questions drawn over the whole interface: a confirmation, a one-line
// text prompt and the file-conflict question of transfers. Each call
// completes with the user's answer, so a view can ask in the middle of a
// sequence of steps.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { TriangleAlert, X } from 'lucide-react';
import { Button } from './controls/Button.jsx';
import { FIELD_CLASS } from './controls/field_frame.js';
import { focusFirstIn, trapTab } from './controls/focus_cycle.js';
import { pushModalKeys } from './modal_keys.js';
import { returnFocus } from './focus_return.js';
import { normaliseConfirm, normaliseOverwrite, normalisePrompt, submitPrompt } from './dialog_options.js';

const ConfirmContext = createContext(null);

function Backdrop({ onDismiss, children }) {
  return (
    <div
      className="fixed inset-0 z-dialog flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>
  );
}

// The card frame: focus goes to `initialRef` (or the first control) unless
// it is already inside; Tab and Shift+Tab cycle inside the card.
function Card({ width, onDismiss, initialRef, children, testId, label }) {
  const ref = useRef(null);
  useEffect(() => {
    if (ref.current?.contains(document.activeElement)) return;
    if (initialRef?.current) initialRef.current.focus();
    else focusFirstIn(ref.current);
  }, [initialRef]);
  return (
    <Backdrop onDismiss={onDismiss}>
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        tabIndex={-1}
        style={{ width, maxWidth: '100%' }}
        className="relative rounded-xl border border-line bg-surface p-5 shadow-card animate-in"
        onKeyDown={(e) => trapTab(e, ref.current)}
      >
        <button type="button" aria-label="Close" title="Close" className="absolute right-3 top-3 flex h-7 w-7 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg" onClick={onDismiss}>
          <X size={16} aria-hidden="true" />
        </button>
        {children}
      </div>
    </Backdrop>
  );
}

function ConfirmCard({ question, answer }) {
  const okRef = useRef(null);
  useEffect(
    () =>
      pushModalKeys((e) => {
        if (e.key !== 'Escape' && e.key !== 'Enter') return false;
        answer(e.key === 'Enter');
        return true;
      }),
    [answer],
  );
  const o = question.options;
  return (
    <Card width={380} onDismiss={() => answer(false)} initialRef={okRef} testId="confirm-dialog" label={o.title}>
      <div className="flex items-center gap-2 pr-8">
        <TriangleAlert size={18} className={`shrink-0 ${o.destructive ? 'text-red-400' : 'text-amber-400'}`} aria-hidden="true" />
        <h2 className="text-base font-semibold text-fg">{o.title}</h2>
      </div>
      {o.message && <p className="mt-3 whitespace-pre-line break-words text-sm text-muted">{o.message}</p>}
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="ghost" onClick={() => answer(false)}>
          {o.cancelLabel}
        </Button>
        <Button ref={okRef} variant={o.destructive ? 'destructive' : 'primary'} onClick={() => answer(true)}>
          {o.okLabel}
        </Button>
      </div>
    </Card>
  );
}

function PromptCard({ question, answer }) {
  const o = question.options;
  const [text, setText] = useState(o.initialValue);
  const [error, setError] = useState(null);
  const fieldRef = useRef(null);
  const submit = () => {
    const result = submitPrompt(text, o.validate, o.trim);
    if (result.error) setError(result.error);
    else answer(result.value);
  };
  useEffect(
    () =>
      pushModalKeys((e) => {
        if (e.key !== 'Escape') return false;
        answer(null);
        return true;
      }),
    [answer],
  );
  return (
    <Card width={400} onDismiss={() => answer(null)} initialRef={fieldRef} testId="prompt-dialog" label={o.title}>
      <h2 className="pr-8 text-base font-semibold text-fg">{o.title}</h2>
      {o.message && <p className="mt-2 whitespace-pre-line break-words text-sm text-muted">{o.message}</p>}
      <input
        ref={fieldRef}
        type={o.password ? 'password' : 'text'}
        value={text}
        placeholder={o.placeholder}
        aria-label={o.title}
        aria-invalid={error ? 'true' : undefined}
        className={`${FIELD_CLASS} mt-4 h-9`}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            submit();
          }
        }}
      />
      {error && (
        <p className="mt-2 text-xs text-red-400" role="alert">
          {error}
        </p>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="ghost" onClick={() => answer(null)}>
          {o.cancelLabel}
        </Button>
        <Button variant="primary" onClick={submit}>
          {o.okLabel}
        </Button>
      </div>
    </Card>
  );
}

function OverwriteCard({ question, answer }) {
  const o = question.options;
  const overwriteRef = useRef(null);
  useEffect(
    () =>
      pushModalKeys((e) => {
        if (e.key === 'Escape') answer('cancel');
        else if (e.key === 'Enter') answer('overwrite');
        else return false;
        return true;
      }),
    [answer],
  );
  return (
    <Card width={420} onDismiss={() => answer('cancel')} initialRef={overwriteRef} testId="overwrite-dialog" label={o.title}>
      <div className="flex items-center gap-2 pr-8">
        <TriangleAlert size={18} className="shrink-0 text-amber-400" aria-hidden="true" />
        <h2 className="text-base font-semibold text-fg">{o.title}</h2>
      </div>
      <p className="mt-3 text-sm text-muted">{o.line}</p>
      <p className="mt-1 break-all font-mono text-sm text-amber-300">{o.name}</p>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <Button ref={overwriteRef} variant="primary" onClick={() => answer('overwrite')}>
          Overwrite
        </Button>
        <Button onClick={() => answer('skip')}>Skip</Button>
        {o.batch && (
          <>
            <Button onClick={() => answer('overwrite-all')}>Overwrite all</Button>
            <Button onClick={() => answer('skip-all')}>Skip all</Button>
          </>
        )}
      </div>
      <div className="mt-3 flex justify-end">
        <Button variant="destructive-ghost" size="sm" onClick={() => answer('cancel')}>
          Cancel batch
        </Button>
      </div>
    </Card>
  );
}

// Holds at most one pending question per kind; a newer question of the same
// kind answers the older one with the kind's cancel value.
let questionSeq = 0;

function usePending(cancelValue) {
  const [pending, setPending] = useState(null);
  const ref = useRef(null);
  const ask = useCallback(
    (options) =>
      new Promise((resolve) => {
        const restoreFocus = ref.current?.restoreFocus ?? document.activeElement;
        ref.current?.resolve(cancelValue);
        const question = { id: ++questionSeq, options, resolve, restoreFocus };
        ref.current = question;
        setPending(question);
      }),
    [cancelValue],
  );
  const answer = useCallback((value) => {
    const question = ref.current;
    if (!question) return;
    ref.current = null;
    setPending(null);
    question.resolve(value);
    returnFocus(question.restoreFocus);
  }, []);
  return [pending, ask, answer];
}

export function ConfirmProvider({ children }) {
  const [confirmQ, askConfirm, answerConfirm] = usePending(false);
  const [promptQ, askPrompt, answerPrompt] = usePending(null);
  const [overwriteQ, askOverwrite, answerOverwrite] = usePending('cancel');
  const confirm = useCallback((options) => askConfirm(normaliseConfirm(options)), [askConfirm]);
  const textPrompt = useCallback((options) => askPrompt(normalisePrompt(options)), [askPrompt]);
  const overwritePrompt = useCallback((options) => askOverwrite(normaliseOverwrite(options)), [askOverwrite]);
  const value = useMemo(() => ({ confirm, textPrompt, overwritePrompt }), [confirm, textPrompt, overwritePrompt]);
  return (
    <ConfirmContext.Provider value={value}>
      {children}
      {overwriteQ && <OverwriteCard key={overwriteQ.id} question={overwriteQ} answer={answerOverwrite} />}
      {promptQ && <PromptCard key={promptQ.id} question={promptQ} answer={answerPrompt} />}
      {confirmQ && <ConfirmCard key={confirmQ.id} question={confirmQ} answer={answerConfirm} />}
    </ConfirmContext.Provider>
  );
}

export function useConfirm() {
  const ctx = useContext(ConfirmContext);
  if (!ctx) throw new Error('useConfirm must be used within <ConfirmProvider>');
  return ctx.confirm;
}

export function useTextPrompt() {
  const ctx = useContext(ConfirmContext);
  if (!ctx) throw new Error('useTextPrompt must be used within <ConfirmProvider>');
  return ctx.textPrompt;
}

export function useOverwritePrompt() {
  const ctx = useContext(ConfirmContext);
  if (!ctx) throw new Error('useOverwritePrompt must be used within <ConfirmProvider>');
  return ctx.overwritePrompt;
}

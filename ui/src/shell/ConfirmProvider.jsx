// Shared questions drawn over the whole interface: a confirmation and a
// one-line text prompt. Each call completes with the user's answer.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { TriangleAlert, X } from 'lucide-react';

const ConfirmContext = createContext(null);

function normaliseConfirm(options) {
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

function normalisePrompt(options) {
  const o = options ?? {};
  return {
    title: o.title ?? 'Enter value',
    message: o.message,
    placeholder: o.placeholder ?? '',
    okLabel: o.okLabel ?? 'OK',
    cancelLabel: o.cancelLabel ?? 'Cancel',
    initialValue: o.initialValue ?? '',
    password: Boolean(o.password),
    validate: o.validate,
  };
}

function Backdrop({ onDismiss, children }) {
  return (
    <div
      className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>
  );
}

function ConfirmCard({ question, answer }) {
  const okRef = useRef(null);
  useEffect(() => {
    okRef.current?.focus();
    const onKey = (e) => {
      if (e.key !== 'Escape' && e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      answer(e.key === 'Enter');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [answer]);
  const o = question.options;
  return (
    <Backdrop onDismiss={() => answer(false)}>
      <div role="dialog" aria-modal="true" className="relative w-[380px] rounded-xl border border-zinc-800 bg-zinc-950 p-5 shadow-2xl animate-in">
        <button type="button" aria-label="Close" className="absolute right-3 top-3 text-zinc-500 hover:text-white" onClick={() => answer(false)}>
          <X size={16} />
        </button>
        <div className="flex items-center gap-2 pr-6">
          <TriangleAlert size={18} className={o.destructive ? 'text-red-400' : 'text-amber-400'} />
          <h2 className="text-sm font-semibold text-white">{o.title}</h2>
        </div>
        {o.message && <p className="mt-3 whitespace-pre-line text-sm text-zinc-400">{o.message}</p>}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-lg px-3 py-1.5 text-sm text-zinc-300 hover:bg-zinc-800" onClick={() => answer(false)}>
            {o.cancelLabel}
          </button>
          <button
            ref={okRef}
            type="button"
            className={`rounded-lg px-3 py-1.5 text-sm font-medium text-white ${o.destructive ? 'bg-red-600 hover:bg-red-500' : 'bg-primary hover:bg-primary/80'}`}
            onClick={() => answer(true)}
          >
            {o.okLabel}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

function PromptCard({ question, answer }) {
  const o = question.options;
  const [text, setText] = useState(o.initialValue);
  const [error, setError] = useState(null);
  const fieldRef = useRef(null);
  const submit = () => {
    const value = text.trim();
    const problem = o.validate ? o.validate(value) : null;
    if (problem) setError(problem);
    else answer(value);
  };
  useEffect(() => {
    fieldRef.current?.focus();
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      answer(null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [answer]);
  return (
    <Backdrop onDismiss={() => answer(null)}>
      <div role="dialog" aria-modal="true" className="relative w-[400px] rounded-xl border border-zinc-800 bg-zinc-950 p-5 shadow-2xl animate-in">
        <button type="button" aria-label="Close" className="absolute right-3 top-3 text-zinc-500 hover:text-white" onClick={() => answer(null)}>
          <X size={16} />
        </button>
        <h2 className="pr-6 text-sm font-semibold text-white">{o.title}</h2>
        {o.message && <p className="mt-2 whitespace-pre-line text-sm text-zinc-400">{o.message}</p>}
        <input
          ref={fieldRef}
          type={o.password ? 'password' : 'text'}
          value={text}
          placeholder={o.placeholder}
          className="mt-4 w-full rounded-lg border border-zinc-800 bg-zinc-900 px-3 py-2 text-sm text-white outline-none focus:border-primary/60"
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
        {error && <p className="mt-2 text-xs text-red-400">{error}</p>}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-lg px-3 py-1.5 text-sm text-zinc-300 hover:bg-zinc-800" onClick={() => answer(null)}>
            {o.cancelLabel}
          </button>
          <button type="button" className="rounded-lg bg-primary px-3 py-1.5 text-sm font-medium text-white hover:bg-primary/80" onClick={submit}>
            {o.okLabel}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

// Holds at most one pending question per kind; a newer question of the same
// kind answers the older one as cancelled.
let questionSeq = 0;

function usePending(cancelValue) {
  const [pending, setPending] = useState(null);
  const ref = useRef(null);
  const ask = useCallback(
    (options) =>
      new Promise((resolve) => {
        ref.current?.resolve(cancelValue);
        const question = { id: ++questionSeq, options, resolve, restoreFocus: document.activeElement };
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
    const el = question.restoreFocus;
    if (el && el !== document.body && typeof el.focus === 'function') el.focus();
  }, []);
  return [pending, ask, answer];
}

export function ConfirmProvider({ children }) {
  const [confirmQ, askConfirm, answerConfirm] = usePending(false);
  const [promptQ, askPrompt, answerPrompt] = usePending(null);
  const confirm = useCallback((options) => askConfirm(normaliseConfirm(options)), [askConfirm]);
  const textPrompt = useCallback((options) => askPrompt(normalisePrompt(options)), [askPrompt]);
  const value = useMemo(() => ({ confirm, textPrompt }), [confirm, textPrompt]);
  return (
    <ConfirmContext.Provider value={value}>
      {children}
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

// The host-key and keyboard-interactive cards. Everything the server sent is
// drawn as plain text.
import { useEffect, useRef } from 'react';
import { KeyRound, ShieldAlert, ShieldQuestion } from 'lucide-react';
import { Button, PasswordField, TextField } from '../shell/controls/index.js';
import { hostKeyCard, kbiFields, kbiTitle } from './prompts.js';

const TONES = {
  red: { border: 'border-red-500/40', icon: 'text-red-400', accept: 'destructive' },
  amber: { border: 'border-amber-500/40', icon: 'text-amber-400', accept: 'primary' },
};

// A card that arrives below the connection log is brought into view whole.
function useShownWhole(ref, key) {
  useEffect(() => {
    ref.current?.scrollIntoView({ block: 'nearest' });
  }, [ref, key]);
}

function HostKeyCard({ question, onAnswer }) {
  const ref = useRef(null);
  useShownWhole(ref, question);
  const card = hostKeyCard(question);
  const tone = TONES[card.tone];
  const Icon = card.tone === 'red' ? ShieldAlert : ShieldQuestion;
  const nonce = question.nonce;
  return (
    <section
      ref={ref}
      role="alertdialog"
      aria-label={card.title}
      data-testid="host-key-card"
      className={`w-full max-w-xl rounded-lg border ${tone.border} bg-surface p-5 shadow-card`}
    >
      <header className="mb-3 flex items-center gap-2">
        <Icon size={18} className={tone.icon} />
        <h3 className="text-sm font-semibold text-fg">{card.title}</h3>
      </header>
      <div className="space-y-2 text-sm leading-relaxed text-fg">
        {question.mismatch === true ? (
          <>
            <p>{card.lead}</p>
            <p className="break-all font-semibold text-fg">{card.keyLine}</p>
            {card.prior && <p className="break-all font-mono text-xs text-muted">{card.prior}</p>}
            <p>{card.advice}</p>
          </>
        ) : (
          <p>
            {card.lead}
            <br />
            <span className="break-all font-semibold text-fg">{card.keyLine}</span>
            <br />
            {card.advice}
          </p>
        )}
      </div>
      <footer className="mt-4 flex justify-end gap-2">
        {/* A changed key starts on "Abort": Enter alone must not trust it. */}
        <Button autoFocus={question.mismatch === true} onClick={() => onAnswer(nonce, false)}>
          {card.reject}
        </Button>
        <Button variant={tone.accept} autoFocus={question.mismatch !== true} onClick={() => onAnswer(nonce, true)}>
          {card.accept}
        </Button>
      </footer>
    </section>
  );
}

function KbiCard({ question, answers, onType, onSubmit, onCancel }) {
  const fields = kbiFields(question);
  const firstField = useRef(null);
  const ref = useRef(null);
  useShownWhole(ref, question);
  const nonce = question.nonce;
  useEffect(() => {
    firstField.current?.focus({ preventScroll: true });
  }, [question]);
  const instructions = typeof question.instructions === 'string' ? question.instructions : '';
  return (
    <section
      ref={ref}
      role="dialog"
      aria-label={kbiTitle(question)}
      data-testid="kbi-card"
      className="w-full max-w-xl rounded-lg border border-primary/40 bg-surface p-5 shadow-card"
    >
      <header className="mb-3 flex items-center gap-2">
        <KeyRound size={18} className="text-primary" />
        <h3 className="text-sm font-semibold text-fg">{kbiTitle(question)}</h3>
      </header>
      {instructions.trim() && <p className="mb-3 whitespace-pre-wrap text-sm text-muted">{instructions}</p>}
      <form
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit(nonce);
        }}
      >
        {fields.map((f, i) => {
          const Control = f.secret ? PasswordField : TextField;
          return (
            <Control
              key={i}
              ref={i === 0 ? firstField : undefined}
              label={f.label}
              value={answers[i] ?? ''}
              autoComplete="off"
              onChange={(e) => onType(nonce, i, e.target.value)}
              onKeyDown={(e) => {
                // Only Enter in the last field submits.
                if (e.key === 'Enter' && i < fields.length - 1) e.preventDefault();
              }}
            />
          );
        })}
        <div className="flex justify-end gap-2 pt-1">
          <Button onClick={() => onCancel(nonce)}>Cancel</Button>
          <Button type="submit" variant="primary">
            Submit
          </Button>
        </div>
      </form>
    </section>
  );
}

// Both cards, the host key first.
export function PromptStack({ prompts, handlers }) {
  if (!prompts.hostKey && !prompts.kbi) return null;
  return (
    <div className="flex w-full flex-col items-center gap-3">
      {prompts.hostKey && <HostKeyCard question={prompts.hostKey} onAnswer={handlers.answerHostKey} />}
      {prompts.kbi && (
        <KbiCard
          question={prompts.kbi}
          answers={prompts.answers}
          onType={handlers.typeAnswer}
          onSubmit={(nonce) => handlers.answerKbi(nonce, false)}
          onCancel={(nonce) => handlers.answerKbi(nonce, true)}
        />
      )}
    </div>
  );
}

export function PromptOverlay({ prompts, handlers }) {
  if (!prompts.hostKey && !prompts.kbi) return null;
  return (
    <div className="fixed inset-0 z-dialog flex items-start justify-center overflow-y-auto bg-black/60 px-4 pt-16 backdrop-blur-sm">
      <PromptStack prompts={prompts} handlers={handlers} />
    </div>
  );
}

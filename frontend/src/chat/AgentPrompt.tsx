// The agent's questions and permission requests, answered in the composer's place. Nothing here
// takes focus on its own, except the text field the user opens.
import { useEffect, useRef, useState } from 'react';
import {
  answerPermission, dismissQuestion, submitAnswers, type AgentQuestion, type PermissionItem, type QuestionItem,
} from '../agent/agentQuestions';
import { showQuestionAnswer } from '../agent/agentStream';
import { useI18n } from '../core/i18n/store';
import { isComposingKey } from './keys';

function QuestionStep({ question, onAnswer, onCancel }: { question: AgentQuestion; onAnswer(text: string): void; onCancel(): void }) {
  const t = useI18n((s) => s.t);
  const options = question.options ?? [];
  const [writing, setWriting] = useState(false);
  const [choice, setChoice] = useState<string | null>(null);
  const [other, setOther] = useState(false);
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (other) field.current?.focus();
  }, [other]);

  const enterAnswers = (event: React.KeyboardEvent, answer: () => void) => {
    if (event.key !== 'Enter' || isComposingKey(event)) return;
    event.preventDefault();
    answer();
  };

  if (options.length > 0 && !question.isOther) {
    return (
      <div className="flex flex-col gap-1.5">
        {!writing ? (
          <>
            {options.map((o) => (
              <button key={o.label} type="button" className="rounded-md border border-line px-3 py-1.5 text-left hover:bg-bg-3" onClick={() => onAnswer(o.label)}>
                <div className="text-sm text-fg-1">{o.label}</div>
                {o.description ? <div className="text-xs text-fg-3">{o.description}</div> : null}
              </button>
            ))}
            <button type="button" className="text-left text-xs text-fg-3 hover:text-fg-1" onClick={() => setWriting(true)}>
              {t('interaction.type_own_response', 'Type your own response / custom instructions...')}
            </button>
          </>
        ) : (
          <>
            <input
              ref={field}
              autoFocus
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => enterAnswers(e, () => text.trim() && onAnswer(text.trim()))}
              placeholder={t('interaction.type_thoughts_placeholder', 'Type your thoughts or instructions...')}
              className="rounded-md border border-line bg-bg-1 px-2 py-1.5 text-sm text-fg-1"
            />
            <div className="flex gap-2">
              <button type="button" className="text-xs text-fg-3 hover:text-fg-1" onClick={() => setWriting(false)}>
                {t('interaction.back_to_options', 'Back to options')}
              </button>
              <button type="button" disabled={!text.trim()} className="ml-auto rounded bg-accent px-2 py-1 text-xs text-bg-1 disabled:opacity-50" onClick={() => onAnswer(text.trim())}>
                {t('interaction.send', 'Send')}
              </button>
            </div>
          </>
        )}
        <div className="text-[11px] text-fg-3">
          {writing ? t('interaction.custom_input', 'Custom input') : t('interaction.select_or_write', 'Select an option or write in')}
        </div>
      </div>
    );
  }

  const writes = other || options.length === 0;
  const ready = writes ? text.trim() !== '' : choice !== null;
  const submit = () => {
    if (writes) {
      if (text.trim()) onAnswer(text.trim());
    } else if (choice !== null) onAnswer(choice);
  };
  return (
    <div className="flex flex-col gap-1.5" onKeyDown={(e) => !writes && enterAnswers(e, submit)}>
      {options.map((o) => (
        <label key={o.label} className="flex items-center gap-2 text-sm text-fg-1">
          <input type="radio" name={`q-${question.id}`} checked={!other && choice === o.label} onChange={() => { setChoice(o.label); setOther(false); }} />
          {o.label}
          {o.description ? <span className="text-xs text-fg-3">{o.description}</span> : null}
        </label>
      ))}
      {options.length > 0 ? (
        <label className="flex items-center gap-2 text-sm text-fg-1">
          <input type="radio" name={`q-${question.id}`} checked={other} onChange={() => setOther(true)} />
          {t('interaction.other', 'Other')}
        </label>
      ) : null}
      {writes ? (
        <input
          ref={field}
          type={question.isSecret ? 'password' : 'text'}
          value={text}
          onFocus={() => setOther(true)}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => enterAnswers(e, submit)}
          placeholder={t('interaction.type_response_placeholder', 'Type your response...')}
          className="rounded-md border border-line bg-bg-1 px-2 py-1.5 text-sm text-fg-1"
        />
      ) : null}
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-2" data-cancel-prompt="" onClick={onCancel}>
          {t('app.cancel', 'Cancel')}
        </button>
        <button type="button" disabled={!ready} className="rounded bg-accent px-2 py-1 text-xs text-bg-1 disabled:opacity-50" onClick={submit}>
          {t('interaction.submit', 'Submit')}
        </button>
      </div>
    </div>
  );
}

function QuestionPrompt({ item }: { item: QuestionItem }) {
  const t = useI18n((s) => s.t);
  const [step, setStep] = useState(0);
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setStep(0);
    setAnswers({});
    setFailed(false);
  }, [item.rpcId]);

  const cancel = () => dismissQuestion(item);
  const send = (all: Record<string, string>) => {
    const shown = submitAnswers(item, all);
    if (shown === null) {
      setFailed(true);
      return;
    }
    showQuestionAnswer(shown);
  };
  const answer = (text: string) => {
    const question = item.questions[step];
    if (!question) return;
    const all = { ...answers, [question.id]: text };
    setAnswers(all);
    if (step + 1 < item.questions.length) setStep(step + 1);
    else send(all);
  };
  const question = item.questions[Math.min(step, item.questions.length - 1)];
  if (!question) return null;
  return (
    <div className="rounded-lg border border-accent/40 bg-bg-2 p-3" data-question-prompt="">
      <div className="mb-1.5 flex items-center gap-2">
        <span className="text-xs font-semibold text-accent">{question.header || t('interaction.question', 'Question')}</span>
        {item.questions.length > 1 ? (
          <span className="text-[11px] text-fg-3">{t('interaction.step_of', '{n} of {total}', { n: step + 1, total: item.questions.length })}</span>
        ) : null}
        <button type="button" className="ml-auto text-fg-3 hover:text-fg-1" aria-label={t('interaction.cancel_prompt', 'Cancel prompt')} title={t('interaction.cancel_prompt', 'Cancel prompt')} onClick={cancel}>
          ✕
        </button>
      </div>
      {question.question ? <p className="mb-2 whitespace-pre-wrap text-sm text-fg-1">{question.question}</p> : null}
      <QuestionStep key={`${String(item.rpcId)}-${step}`} question={question} onAnswer={answer} onCancel={cancel} />
      {failed ? (
        <p className="mt-2 text-xs text-neg" role="alert">
          {t('interaction.send_failed', 'Your answer could not be sent because the connection dropped. Check your internet and press Send again.')}
        </p>
      ) : null}
      {failed ? (
        <div className="mt-1 flex gap-2">
          <button type="button" className="text-xs text-fg-3 hover:text-fg-1" onClick={() => send(answers)}>{t('interaction.send', 'Send')}</button>
          <button type="button" className="text-xs text-fg-3 hover:text-fg-1" onClick={cancel}>{t('interaction.cancel_and_close', 'Cancel and close')}</button>
        </div>
      ) : null}
    </div>
  );
}

function PermissionPrompt({ item }: { item: PermissionItem }) {
  const t = useI18n((s) => s.t);
  const answer = (grant: boolean, scope: 'turn' | 'session') => answerPermission(item, grant ? scope : 'deny');
  return (
    <div className="rounded-lg border border-warn/40 bg-bg-2 p-3" data-permission-prompt="">
      <div className="text-xs font-semibold text-warn">{t('interaction.permission_request', 'Permission Request')}</div>
      {item.reason ? <p className="my-1.5 whitespace-pre-wrap text-sm text-fg-1">{item.reason}</p> : null}
      <div className="mb-2 flex gap-1.5">
        {item.network ? <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[11px] text-fg-2">{t('interaction.network_access', 'Network access')}</span> : null}
        {item.fileSystem ? <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[11px] text-fg-2">{t('interaction.fs_write', 'File system write')}</span> : null}
      </div>
      <div className="flex gap-2">
        <button type="button" className="rounded bg-accent px-2 py-1 text-xs text-bg-1" onClick={() => answer(true, 'turn')}>{t('interaction.approve_turn', 'Approve (turn)')}</button>
        <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1" onClick={() => answer(true, 'session')}>{t('interaction.approve_session', 'Approve (session)')}</button>
        <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1" onClick={() => answer(false, 'turn')}>{t('interaction.deny', 'Deny')}</button>
      </div>
    </div>
  );
}

export function AgentPrompt({ item }: { item: QuestionItem | PermissionItem }) {
  return item.kind === 'question' ? <QuestionPrompt item={item} /> : <PermissionPrompt item={item} />;
}

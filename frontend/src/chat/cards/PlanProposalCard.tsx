// The agent's plan, to accept, revise or reject before anything runs.
import { AlertTriangle, ListChecks } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { Markdown } from '../Markdown';
import type { PlanProposal } from './planProposal';
import { isComposingKey } from '../keys';

export type PlanResolved = 'accepted' | 'rejected' | 'revised';
type CardState = 'idle' | 'revising' | PlanResolved;

export interface PlanProposalCardProps {
  proposal: PlanProposal;
  superseded: boolean;
  resolvedState?: PlanResolved;
  onAccept(): void;
  onRevise(feedback: string): void;
  onReject(): void;
}

function Line({ tone, text, title }: { tone: 'pos' | 'neg' | 'fg'; text: string; title: string }) {
  const colour = tone === 'pos' ? 'text-pos' : tone === 'neg' ? 'text-neg' : 'text-fg-2';
  return (
    <div className="flex items-center gap-2 rounded-md border border-line bg-bg-2 px-3 py-1.5 text-xs" data-plan-line="">
      <span className={`font-medium ${colour}`}>{text}</span>
      <span className="truncate text-fg-3">{title}</span>
    </div>
  );
}

export function PlanProposalCard({ proposal, superseded, resolvedState, onAccept, onRevise, onReject }: PlanProposalCardProps) {
  const t = useI18n((s) => s.t);
  const [state, setState] = useState<CardState>('idle');
  const [feedback, setFeedback] = useState('');
  const [detailsOpen, setDetailsOpen] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (state === 'revising') area.current?.focus();
  }, [state]);

  const revised = t('plan.revised_see_below', 'Revised: see updated plan below');
  if (resolvedState) {
    const line = resolvedState === 'accepted' ? t('plan.approved_executed', 'Plan approved, executed')
      : resolvedState === 'rejected' ? t('plan.rejected', 'Plan rejected') : revised;
    return <Line tone={resolvedState === 'accepted' ? 'pos' : resolvedState === 'rejected' ? 'neg' : 'fg'} text={line} title={proposal.title} />;
  }
  if (state === 'accepted') return <Line tone="pos" text={t('plan.approved_executing', 'Plan approved, executing now')} title={proposal.title} />;
  if (state === 'rejected') return <Line tone="neg" text={t('plan.rejected', 'Plan rejected')} title={proposal.title} />;
  if (state === 'revised') return <Line tone="fg" text={revised} title={proposal.title} />;

  const sendFeedback = () => {
    const trimmed = feedback.trim();
    if (!trimmed) return;
    onRevise(trimmed);
    setFeedback('');
    setState('revised');
  };
  const cancel = () => {
    setFeedback('');
    setState('idle');
  };

  return (
    <div className="overflow-hidden rounded-lg border border-accent/40 bg-bg-2" data-plan-card="">
      <div className="flex items-center gap-2 border-b border-line bg-accent/10 px-3 py-1.5">
        <ListChecks size={14} className="text-accent" />
        <span className="text-xs font-semibold text-fg-1">{t('plan.proposal_title', 'Plan Proposal')}</span>
        <span className="text-[11px] text-fg-3">{t('plan.review_before_exec', 'Review before executing')}</span>
      </div>
      <div className="flex flex-col gap-2 px-3 py-2 text-sm">
        {proposal.title ? <div className="font-semibold text-fg-1">{proposal.title}</div> : null}
        {proposal.summary ? <div className="text-fg-2">{proposal.summary}</div> : null}
        {proposal.steps.length > 0 ? (
          <ol className="flex flex-col gap-1">
            {proposal.steps.map((s, i) => (
              <li key={i} className="flex gap-2">
                <span className="mt-px flex h-4 w-4 shrink-0 items-center justify-center rounded-full bg-bg-3 text-[10px] text-fg-2">{s.step}</span>
                <span>
                  <span className="text-fg-1">{s.action}</span>
                  {s.detail ? <span className="block text-xs text-fg-3">{s.detail}</span> : null}
                </span>
              </li>
            ))}
          </ol>
        ) : null}
        {proposal.details?.trim() ? (
          <div className="rounded border border-line">
            <button type="button" className="flex w-full items-center gap-1 px-2 py-1 text-left text-xs text-fg-2 hover:text-fg-1" aria-expanded={detailsOpen} onClick={() => setDetailsOpen(!detailsOpen)}>
              <span>{detailsOpen ? '▾' : '▸'}</span>
              <span>{t('plan.details', 'Details')}</span>
              {!detailsOpen ? <span className="text-fg-3">({t('plan.tap_to_expand', 'tap to expand')})</span> : null}
            </button>
            {detailsOpen ? <div className="border-t border-line px-2 py-1" data-plan-details=""><Markdown text={proposal.details} /></div> : null}
          </div>
        ) : null}
        {proposal.tools_used.length > 0 ? (
          <div className="flex flex-wrap gap-1">
            {proposal.tools_used.map((tool) => <span key={tool} className="rounded bg-bg-3 px-1.5 py-px font-mono text-[10px] text-fg-2">{tool}</span>)}
          </div>
        ) : null}
        {proposal.risk_note ? (
          <div className="flex items-start gap-1.5 text-xs text-warn">
            <AlertTriangle size={13} className="mt-px shrink-0" />
            <span>{proposal.risk_note}</span>
          </div>
        ) : null}
        {proposal.needs_insomnia ? (
          <div className="rounded bg-accent/10 px-2 py-1 text-xs text-fg-2" data-plan-auto="">
            <span className="font-semibold text-accent">{t('plan.auto_recommended', 'Auto mode recommended:')}</span>{' '}
            {proposal.insomnia_reason ?? t('plan.insomnia_reason_default', 'This plan benefits from continuous monitoring.')}
          </div>
        ) : null}
        {state === 'revising' ? (
          <div className="flex flex-col gap-1.5">
            <label className="text-xs text-fg-2" htmlFor="plan-feedback">{t('plan.your_feedback', 'Your feedback')}</label>
            <textarea
              id="plan-feedback"
              ref={area}
              rows={2}
              value={feedback}
              placeholder={t('plan.revise_placeholder', 'Tell me what to change...')}
              className="w-full resize-none rounded border border-line bg-bg-1 px-2 py-1 text-sm text-fg-1 outline-none focus:border-accent/60"
              onChange={(e) => setFeedback(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey && !isComposingKey(e)) {
                  e.preventDefault();
                  sendFeedback();
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  cancel();
                }
              }}
            />
            <div className="flex gap-2">
              <button type="button" disabled={!feedback.trim()} className="rounded bg-accent px-2.5 py-1 text-xs font-semibold text-bg-1 disabled:opacity-40" onClick={sendFeedback}>
                {t('plan.send_feedback', 'Send feedback')}
              </button>
              <button type="button" className="rounded border border-line px-2.5 py-1 text-xs text-fg-2 hover:text-fg-1" onClick={cancel}>
                {t('plan.cancel', 'Cancel')}
              </button>
            </div>
          </div>
        ) : superseded ? (
          <div className="text-xs text-fg-3" data-plan-superseded="">{revised}</div>
        ) : (
          <div className="flex flex-wrap gap-2 pt-1">
            <button type="button" className="rounded bg-pos px-2.5 py-1 text-xs font-semibold text-bg-1" onClick={() => { onAccept(); setState('accepted'); }}>
              {t('plan.accept_and_execute', 'Accept & Execute')}
            </button>
            <button type="button" className="rounded border border-line px-2.5 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => setState('revising')}>
              {t('plan.revise', 'Revise')}
            </button>
            <button type="button" className="rounded border border-neg/50 px-2.5 py-1 text-xs text-neg hover:bg-neg/10" onClick={() => { onReject(); setState('rejected'); }}>
              {t('plan.reject', 'Reject')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

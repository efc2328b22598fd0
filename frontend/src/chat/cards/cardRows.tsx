// The chat's own cards as rows of the conversation: each reads its item and wires its replies.
import type { Insights } from '../../agent/toolResults';
import { useAutoRunStore } from '../../automode/runStore';
import { useUiIntents } from '../../core/intents';
import type { CardProps } from '../chatAdapters';
import { planAccepted, planRejected, planRevised, type CardReply } from './cardReplies';
import { InsightsCard } from './InsightsCard';
import { PlanProposalCard } from './PlanProposalCard';
import { parsePlanProposal } from './planProposal';
import { RunSummaryCard } from './RunSummaryCard';

export function PlanRow({ item, superseded, send }: CardProps) {
  const proposal = parsePlanProposal(item.meta ?? item.text);
  if (!proposal) return null;
  const reply = (r: CardReply) => send(r.text, r.display);
  return (
    <PlanProposalCard
      proposal={proposal}
      superseded={superseded}
      resolvedState={item.resolvedState}
      onAccept={() => {
        reply(planAccepted(proposal.needs_insomnia));
        useUiIntents.getState().setRequestedPromptMode('default');
      }}
      onRevise={(feedback) => reply(planRevised(feedback))}
      onReject={() => reply(planRejected())}
    />
  );
}

export function RunSummaryRow({ item }: CardProps) {
  const run = useAutoRunStore((s) => s.runs.find((r) => r.id === item.meta) ?? null);
  // As the banner does, it says the run ended only once that end is stored.
  if (!run || run.phase === 'running' || run.endUnsaved) return null;
  return <RunSummaryCard run={run} />;
}

export function InsightsRow({ item }: CardProps) {
  const insights = item.insights as Insights | undefined;
  if (!insights || (insights.kind !== 'journal' && insights.kind !== 'portfolio')) return null;
  return <InsightsCard insights={insights} />;
}

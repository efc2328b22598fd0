// The proposal cards of Auto Mode and the Sentinel, drawn in the chat. A revision or a decline
// goes to the agent as the user's reply, in the words the agent and the history reader know.
import type { ReactNode } from 'react';
import { AutoModeProposalCard } from '../../automode/ProposalCard';
import { SentinelProposalCard } from '../../sentinel/SentinelProposalCard';
import type { CardProps } from '../chatAdapters';
import { autoProposalDeclined, autoProposalRevised } from '../cards/cardReplies';

export function AutoModeCard({ item, superseded, send }: CardProps): ReactNode {
  return (
    <AutoModeProposalCard
      meta={item.meta ?? item.text}
      superseded={superseded}
      resolvedState={item.resolvedState}
      onRevise={(text) => {
        const reply = autoProposalRevised(text);
        send(reply.text, reply.display);
      }}
      onReject={() => {
        const reply = autoProposalDeclined();
        send(reply.text, reply.display);
      }}
    />
  );
}

export function SentinelCard({ item, superseded }: CardProps): ReactNode {
  return <SentinelProposalCard proposal={item.meta ?? item.text} superseded={superseded} resolvedState={item.resolvedState} />;
}

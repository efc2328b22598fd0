// The proposal cards of Auto Mode and the Sentinel, drawn in the chat. A revision or a decline
// goes to the agent as the user's reply, in the words the agent and the history reader know.
import type { ReactNode } from 'react';
import { AutoModeProposalCard } from '../../automode/ProposalCard';
import { translate } from '../../core/i18n/store';
import { SentinelProposalCard } from '../../sentinel/SentinelProposalCard';
import type { CardProps } from '../chatAdapters';

const REVISE = 'REVISE INSOMNIA PROPOSAL: here is my feedback:';
const DECLINE = 'DECLINED: the user declined this Auto Mode proposal. Do not start a run.';

export function AutoModeCard({ item, superseded, send }: CardProps): ReactNode {
  return (
    <AutoModeProposalCard
      meta={item.meta ?? item.text}
      superseded={superseded}
      resolvedState={item.resolvedState}
      onRevise={(text) => send(`${REVISE} ${text}`, text)}
      onReject={() => send(DECLINE, translate('auto.declined', 'Auto Mode declined'))}
    />
  );
}

export function SentinelCard({ item, superseded }: CardProps): ReactNode {
  return <SentinelProposalCard proposal={item.meta ?? item.text} superseded={superseded} resolvedState={item.resolvedState} />;
}

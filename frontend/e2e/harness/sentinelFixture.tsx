// The Sentinel's proposal card in each state and its arm dialog while another Sentinel runs.
import { type ReactElement } from 'react';
import { useTradingState } from '../../src/core/tradingState';
import { useExchanges } from '../../src/exchanges/connections';
import { SentinelArmDialog } from '../../src/sentinel/SentinelArmDialog';
import { SentinelProposalCard } from '../../src/sentinel/SentinelProposalCard';
import { useSentinelStore } from '../../src/sentinel/store';
import { SentinelScanCardView } from '../../src/sentinel/chat/SentinelScanCard';
import { MemoryNotesView } from '../../src/sentinel/chat/SentinelMemoryNotes';
import { SentinelNextCheck } from '../../src/sentinel/chat/SentinelNextCheck';
import { memoryNotes, sentinelScan } from '../sentinelChatData.mjs';

function seed(): void {
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'a1' }, { exchange: 'okx', testnet: false, accountId: 'o1' }], loaded: true });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a1', paperMode: true });
}

const PROPOSAL = JSON.stringify({ exchange: 'binance', permission_level: 'scout', drawdown_shield_pct: 5, scouting_directive: 'Never sell my ETH position' });

function Cards(): ReactElement {
  seed();
  return (
    <div className="grid max-w-3xl grid-cols-2 items-start gap-4 p-6" data-testid="sentinel-cards">
      <SentinelProposalCard proposal={PROPOSAL} />
      <SentinelProposalCard proposal={PROPOSAL} resolvedState="accepted" />
      <SentinelProposalCard proposal={PROPOSAL} resolvedState="rejected" />
      <SentinelProposalCard proposal={PROPOSAL} superseded />
      {/* Another venue than the active one: it arms that venue's own account. */}
      <SentinelProposalCard proposal={JSON.stringify({ exchange: 'okx' })} />
    </div>
  );
}

function OneAtATime(): ReactElement {
  seed();
  useSentinelStore.setState({ sentinel: { exchange: 'okx', accountId: 'o1', state: 'watching', cashMode: 'live', armedAt: new Date().toISOString() } });
  return <SentinelArmDialog onClose={() => undefined} />;
}

function ChatPieces(): ReactElement {
  seed();
  return (
    <div className="flex max-w-2xl flex-col gap-4 p-6" data-testid="sentinel-chat-pieces">
      <SentinelScanCardView scan={sentinelScan()} />
      <MemoryNotesView raw={memoryNotes()} now={Date.now()} />
      <SentinelNextCheck
        exchange="binance"
        levels={[{ symbol: 'BTC/USDT', side: 'above', level: 61_000 }, { symbol: 'ETH/USDT', side: 'below', level: 2_900 }]}
        nextCheckMs={Date.now() + 95_000}
        lastCheckMs={Date.now() - 25_000}
      />
    </div>
  );
}

export const sentinelFixtures: Record<string, () => ReactElement> = {
  'sentinel-cards': Cards,
  'sentinel-one-at-a-time': OneAtATime,
  'sentinel-chat-pieces': ChatPieces,
};

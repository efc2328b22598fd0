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
    </div>
  );
}

function OneAtATime(): ReactElement {
  seed();
  useSentinelStore.setState({ sentinel: { exchange: 'okx', accountId: 'o1', state: 'watching', cashMode: 'live', armedAt: new Date().toISOString() } });
  return <SentinelArmDialog onClose={() => undefined} />;
}

const SCAN = {
  exchange: 'binance', equity: 10_412.35, peakEquity: 10_600, drawdownPct: 1.77,
  positions: [{ symbol: 'BTC/USDT', qty: 0.05 }, { symbol: 'ETH/USDT', qty: -0.4 }],
  riskSummary: 'Exposure 31% of equity; both stops within 2.5%.', wins: 3, losses: 1, totalPnl: 84.2,
  directive: 'Never sell my ETH position <b>bold?</b>',
  morningBriefing: { hoursWatched: 7.5, summaryText: 'Quiet night. One spike on SOL was defended.', volatilitySpikesDefended: 1, lockedProfitUsd: 22.5, scannedOrderBooksCount: 340 },
  tacticalThought: 'BTC holds above its 4h trend line; no reason to add yet.', hasAlert: true, alertReason: 'Drawdown over 1.5%', timestampMs: Date.now(),
};

function notes(): unknown[] {
  const day = 86_400_000;
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const t = midnight.getTime();
  const iso = (ms: number) => new Date(ms).toISOString();
  return [
    { tier: 'weekly', startTime: iso(t - 10 * day), endTime: iso(t - 3 * day), summary: '- [09:00] Watched BTC and ETH all week\n- [14:30 UTC] Raised the ETH stop twice', keyEvents: ['ETH stop raised', 'No drawdown'] },
    { tier: 'daily', startTime: iso(t - 6 * day), endTime: iso(t - 5 * day), summary: 'inside the week: never listed' },
    { tier: 'daily', startTime: iso(t - day), endTime: iso(t), summary: 'Quiet day. [10:15] BTC touched 60,000 [16:40] sold ETH at its target' },
    { tier: 'hourly', startTime: iso(t + 60_000), endTime: iso(t + 3_600_000), summary: '• [00:05] Looked at 40 coins, nothing rising' },
  ];
}

function ChatPieces(): ReactElement {
  seed();
  return (
    <div className="flex max-w-2xl flex-col gap-4 p-6" data-testid="sentinel-chat-pieces">
      <SentinelScanCardView scan={SCAN} />
      <MemoryNotesView raw={notes()} now={Date.now()} />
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

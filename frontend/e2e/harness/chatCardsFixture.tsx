// The chat's cards drawn as conversation rows, with a stand-in desktop bridge for the candle
// card's account data, for the browser tests and their screenshots.
import type { StreamItem } from '../../src/agent/agentStream';
import { useAutoRunStore } from '../../src/automode/runStore';
import type { AutoRun } from '../../src/automode/types';
import { ChatItemRow, type RowCallbacks } from '../../src/chat/ChatItemRow';
import { linkChatAreas } from '../../src/chat/links';
import { translate, useI18n } from '../../src/core/i18n/store';
import { useTradingState } from '../../src/core/tradingState';

declare global {
  interface Window {
    harnessCards: { sent: Array<[string, string | undefined]>; accountCalls: number };
  }
}

const sent: Array<[string, string | undefined]> = [];
window.harnessCards = { sent, accountCalls: 0 };

export function installChatCardsFixture(): void {
  window.__ORBELINE_BRIDGE__ = {
    async invoke(command) {
      if (command === 'live_open_orders') {
        window.harnessCards.accountCalls += 1;
        return [
          { id: 'o1', symbol: 'BTCUSDT', side: 'buy', type: 'LIMIT', qty: 0.05, price: 63_400, status: 'open', timestamp_ms: 0 },
          { id: 'o2', symbol: 'BTC-USDT-SWAP', side: 'sell', type: 'TAKE_PROFIT', qty: 0.05, price: 65_400, status: 'open', timestamp_ms: 0 },
        ];
      }
      if (command === 'live_positions') return [{ symbol: 'BTC/USDT', side: 'long', qty: 0.1, avg_price: 64_050, sl: 63_750, tp: null }];
      if (command === 'live_exchange_account') return { balances: [], total_usd_estimate: 10_000 };
      if (command === 'list_conditional_orders') return [{ id: 7, exchange: 'binance', symbol: 'BTC/USDT', side: 'sell', qty: 0.1, order_type: 'trailing_stop', trigger_price: 64_600, created_at_ms: 0 }];
      throw `Command ${command} not found`;
    },
    async listen() {
      return () => undefined;
    },
  };
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
  linkChatAreas();
}

const HOUR = 3_600_000;
export function candles(n: number, start = 64_000, seed = 1): Array<Record<string, number>> {
  const out = [];
  let price = start;
  let s = seed;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
  const t0 = Date.UTC(2026, 11, 10);
  for (let i = 0; i < n; i++) {
    const open = price;
    const close = open + (rnd() - 0.48) * 400;
    const r = (v: number) => Math.round(v * 10) / 10;
    out.push({ timestamp_ms: t0 + i * HOUR, open: r(open), high: r(Math.max(open, close) + rnd() * 150), low: r(Math.min(open, close) - rnd() * 150), close: r(close), volume: 10 });
    price = close;
  }
  return out;
}

const PLAN = {
  title: 'Trim BTC exposure before CPI',
  summary: 'Cut the BTC long by half and protect the rest with a stop under the range.',
  steps: [
    { step: 1, action: 'Sell 0.05 BTC at market', detail: 'About $3,200 notional' },
    { step: 2, action: 'Place a stop at 62,900', detail: 'Below the two tests of support' },
  ],
  tools_used: ['place_order', 'set_stop_loss'],
  risk_note: 'Slippage may be higher around the CPI release.',
  details: '**Why now**: funding is positive and open interest rose 8 % today.',
  needs_insomnia: true,
  insomnia_reason: null,
};

const RUN: AutoRun = {
  id: 'run-1', goal: {}, start_equity_usd: 10_000, start_ms: Date.now() - 3_725_000, end_ms: Date.now(), phase: 'complete', iterations: 12,
  current_equity_usd: 10_412.5, last_narration: null, end_reason: 'target equity 10400 reached', cash_mode: 'test', account_id: null,
  origin_session_id: 's1', summary_text: 'Took three long scalps on BTC pullbacks; two won, one stopped out. Target reached after 62 minutes.', runner: 'engine',
};

function items(which: string, count: number): StreamItem[] {
  const plan = JSON.stringify(PLAN);
  if (which === 'bench') {
    return Array.from({ length: count }, (_, i) => ({ id: `c${i}`, kind: 'chart_data' as const, text: '', chartData: { kind: 'candles', symbol: 'BTC/USDT', tf: '1h', data: candles(80, 64_000, i + 1) } }));
  }
  // An Auto Mode run's checks as its engine writes them into the chat, then its halted end.
  if (which === 'run') {
    return [
      { id: 'k1', kind: 'system', text: translate('stream.check_n', 'Check #{n}', { n: 1 }) },
      { id: 'k1a', kind: 'agent', text: 'BTC/USDT is still ranging between 89,800 and 90,400; no entry yet.' },
      { id: 'k2', kind: 'system', text: translate('stream.check_n', 'Check #{n}', { n: 2 }) },
      { id: 'k2e', kind: 'system', text: translate('auto.check_retry', 'Check could not start, retrying shortly.') },
      { id: 'k3', kind: 'system', text: translate('stream.check_n', 'Check #{n}', { n: 3 }) },
      { id: 's3', kind: 'insomnia_summary', text: '', meta: 'run-3' },
      { id: 's2', kind: 'insomnia_summary', text: '', meta: 'run-2' },
    ];
  }
  if (which === 'plans') {
    return [
      { id: 'p1', kind: 'plan_proposal', text: '', meta: plan, resolvedState: 'accepted' },
      { id: 'p2', kind: 'plan_proposal', text: '', meta: JSON.stringify({ ...PLAN, title: 'First idea' }) },
      { id: 'p3', kind: 'plan_proposal', text: '', meta: plan },
      { id: 's1', kind: 'insomnia_summary', text: '', meta: 'run-1' },
      { id: 's2', kind: 'insomnia_summary', text: '', meta: 'run-2' },
    ];
  }
  return [
    { id: 'm1', kind: 'chart_data', text: '', chartData: { kind: 'candles', symbol: 'BTC/USDT', tf: '1h', data: candles(80) } },
    {
      id: 'm2', kind: 'chart_data', text: '', chartData: {
        kind: 'orderbook', symbol: 'BTC/USDT',
        bids: Array.from({ length: 12 }, (_, i) => ({ price: 64_210 - i * 5, qty: 0.2 + i * 0.13 })),
        asks: Array.from({ length: 12 }, (_, i) => ({ price: 64_215 + i * 5, qty: 0.15 + i * 0.11 })),
      },
    },
    {
      id: 'm3', kind: 'chart_data', text: '', chartData: {
        kind: 'stats', data: [
          { symbol: 'BTC/USDT', last: 64_212.5, change_pct: 2.31, volume_24h: 1.83e9 },
          { symbol: 'PEPE/USDT', last: 0.00001234, change_pct: -11.4, volume_24h: 4.1e8 },
          { symbol: 'ETH/USDT', last: 3_120.4, change_pct: -0.84, volume_24h: 9.2e8 },
          { symbol: 'XRP/USDT', last: 0.5231, change_pct: 5.6, volume_24h: 2.2e8 },
        ],
      },
    },
    {
      id: 'm4', kind: 'insights', text: '', insights: {
        kind: 'journal', currency: 'USD', trades: 34, days: 90, minAny: 5, minVerdict: 20, status: 'ok', verdictReady: true, winRate: 55.9,
        expectancy: 12.4, profitFactor: 1.5, maxDrawdown: 380, net: 421.6, curve: [0, 40, 25, 120, 90, 200, 310, 280, 421.6],
        strengths: [{ dimension: 'session', key: 'london', trades: 12, winRate: 66.7, net: 380 }, { dimension: 'symbol', key: 'BTC/USDT', trades: 9, winRate: 60, net: 210 }],
        leaks: [{ dimension: 'hold', key: 'under_15m', trades: 8, winRate: 25, net: -190 }],
      },
    },
    {
      id: 'm5', kind: 'insights', text: '', insights: {
        kind: 'portfolio', status: 'ok', currency: 'USD', gross: 18_400, net: 12_000, largestPct: 42, confidence: 95, var1: 620, es1: 910,
        classes: [{ name: 'crypto', share: 71 }, { name: 'forex', share: 21 }, { name: 'metals', share: 8 }], sharedDays: 180, needed: 30,
        mc: { days: 30, p5: -1_450, p50: 120, p95: 1_980, lossPct: 38 },
      },
    },
  ];
}

const callbacks: RowCallbacks = {
  onOpenTool: () => undefined,
  onRetryConnection: async () => undefined,
  send: (text, display) => void sent.push([text, display]),
};

export function ChatCardsFixture({ params }: { params: URLSearchParams }) {
  const which = params.get('cards') ?? 'market';
  // Drawn again once the stored language's dictionary is in.
  useI18n((s) => s.t);
  useAutoRunStore.setState({ runs: [RUN, { ...RUN, id: 'run-2', phase: 'halted', end_reason: 'user halted', summary_text: null, current_equity_usd: 9_870 },
    { ...RUN, id: 'run-3', phase: 'halted', end_reason: 'user halted from chat banner', current_equity_usd: 9_988.85, summary_text: 'Bought 0.002 BTC at 90,036 on the pullback; halted before the target with the position still open.' }] });
  const rows = items(which, Number(params.get('count') ?? 50));
  const supersededBefore = rows.map((i) => i.kind).lastIndexOf('plan_proposal');
  return (
    <div className="h-full overflow-y-auto bg-bg-1 text-fg-1" data-scroller="">
      <div className="mx-auto flex max-w-2xl flex-col gap-3 p-4">
        {rows.map((item, i) => (
          <div key={item.id} data-row={item.id}>
            <ChatItemRow item={item} superseded={item.kind === 'plan_proposal' && i < supersededBefore} callbacks={callbacks} />
          </div>
        ))}
      </div>
    </div>
  );
}

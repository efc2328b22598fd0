// The market tools with the real stores against the fake backend: the market panel, the markets
// overlay and the weekly journal (?fixture=markets), and every market card with both share
// pictures (?fixture=market-cards).
import { useEffect, useState } from 'react';
import type { StreamItem } from '../../src/agent/agentStream';
import type { BacktestResult } from '../../src/agent/toolResults';
import { useAuthStore } from '../../src/account/auth';
import { useTradingState } from '../../src/core/tradingState';
import { useExchanges } from '../../src/exchanges/connections';
import { MarketDataCard, OrderShareCard, TradeShareCard } from '../../src/markets/cards/MarketCards';
import { MarketOverlays } from '../../src/markets/MarketOverlays';
import MarketPanel from '../../src/markets/panel/MarketPanel';
import { openScreenerFromAction } from '../../src/markets/screener/store';
import { useJournal } from '../../src/markets/journal/store';

declare global {
  interface Window {
    harnessMarkets: {
      scene(s: { exchange?: string; accountId?: string; paper?: boolean }): Promise<void>;
      screener(value: unknown): void;
      journal(week: string | null): void;
    };
  }
}

window.harnessMarkets = {
  async scene({ exchange = '', accountId = '', paper = true }) {
    useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: accountId, paperMode: paper });
    useAuthStore.setState({ session: { email: 'demo@orbeline.test', name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 }, initialized: true });
    await useExchanges.getState().refresh();
  },
  screener: (value) => openScreenerFromAction(value),
  journal: (week) => useJournal.getState().open(week, null),
};

export function MarketsFixture() {
  return (
    <div className="flex h-full bg-bg-1 text-fg-1">
      <div className="h-full w-[460px] border-r border-line" data-testid="panel-box"><MarketPanel /></div>
      <MarketOverlays />
    </div>
  );
}

const NOW = Date.now();
const send = () => undefined;
const item = (chartData: unknown, extra: Partial<StreamItem> = {}) => ({ id: 'x', kind: 'chart_data', text: '', chartData, ...extra }) as unknown as StreamItem;

const backtest: BacktestResult = {
  name: 'RSI dip buyer', symbols: ['BTC/USD'], timeframe: '4h', from: '2024-01-01 00:00:00', to: '2024-06-30T00:00', initialCapital: 10_000, returnPct: 18.4,
  buyHoldPct: 11.2, maxDrawdownPct: -9.3, trades: 12, winRatePct: 58, profitFactor: 1.62, expectancyPct: 1.4, sharpe: 1.21, exposurePct: 37,
  oosReturnPct: 3.1, oosFrom: null, profitableWindows: 3, windows: 4,
  equity: Array.from({ length: 60 }, (_, i) => [i, 10_000 + i * 32 + Math.sin(i / 3) * 250] as [number, number]),
  buyHold: Array.from({ length: 60 }, (_, i) => [i, 10_000 + i * 19 + Math.cos(i / 5) * 300] as [number, number]),
  drawdown: Array.from({ length: 60 }, (_, i) => [i, -Math.abs(Math.sin(i / 3)) * 9] as [number, number]),
  tradeRows: Array.from({ length: 12 }, (_, i) => ({ side: i % 3 ? 'long' : 'short', symbol: 'BTC/USD', entry_time: `2024-0${1 + (i % 6)}-1${i % 9}`, pnl_pct: ((i * 7) % 11) - 4 })),
  warnings: ['too_few_trades', 'short_on_spot'],
};

export const CARDS: Array<[string, StreamItem]> = [
  ['trades', item({ kind: 'trades', symbol: 'BTC/USDT', data: Array.from({ length: 8 }, (_, i) => ({ timestamp_ms: NOW - i * 40_000, price: 90_000 + i * 3, qty: 0.01 * (i + 1), side: i % 3 ? 'buy' : 'sell', cost: 0 })) })],
  ['indicators', item({ kind: 'indicators', symbol: 'ETH/USDT', tf: '4h', price: 3105, data: [
    { indicator: 'RSI(14)', value: 27.4, interpretation: 'oversold' }, { indicator: 'MACD', macd: 12.3, histogram: -4.1, interpretation: 'bearish cross' },
    { indicator: 'BB(20)', value: 3105, upper: 3300, middle: 3150, lower: 3000, percent_b: 0.35 }, { indicator: 'EMA(50)', value: 3180.2, interpretation: 'price below' },
    { indicator: 'ATR', value: 64.2, interpretation: 'normal <b>range</b>' },
  ] })],
  ['feargreed', item({ kind: 'feargreed', value: 72, classification: 'Greed', timestamp: String(Math.floor(NOW / 1000)) })],
  ['funding', item({ kind: 'funding', data: [
    { symbol: 'BTCUSDT', funding_rate: 0.0001, funding_rate_pct: 0.01, next_funding_time_ms: NOW + 3 * 3_600_000 + 20 * 60_000, mark_price: 90_012, index_price: 90_000 },
    { symbol: 'ETHUSDT', funding_rate: -0.0003, funding_rate_pct: -0.03, next_funding_time_ms: NOW + 25 * 60_000, mark_price: 3102, index_price: 3100 },
    { symbol: 'SOLUSDT', funding_rate: 0.00005, funding_rate_pct: 0.005, next_funding_time_ms: NOW - 1000, mark_price: 142.5, index_price: 142.4 },
  ] })],
  ['sr', item({ kind: 'sr', data: { symbol: 'BTC/USDT', timeframe: '1d', price: 90_000, resistance: [92_500, 95_000], pivot: 89_200, support: [0, 86_000, 84_100] } })],
  ['backtest', item({ kind: 'backtest', data: backtest })],
];

export function MarketCardsFixture() {
  const [ready, setReady] = useState(false);
  useEffect(() => setReady(true), []);
  return (
    <div className="h-full overflow-auto bg-bg-1 p-4 text-fg-1" data-ready={ready || undefined}>
      <div className="flex flex-col gap-4">
        {CARDS.map(([name, i]) => <div key={name} data-testid={`card-${name}-box`} className="w-fit"><MarketDataCard data={i.chartData as unknown as Record<string, unknown>} item={i} /></div>)}
        <div data-testid="share-order-box" className="w-[640px]">
          <OrderShareCard superseded={false} send={send} item={{ id: 'o', kind: 'order_placed', text: '', orderShare: { symbol: 'BTC/USDT', exchange: 'binance', side: 'buy', short: false, entry_price: 65_000, stop_price: 63_700, target_price: 68_900, paper_mode: true, order_type: 'limit', timestamp_ms: NOW } } as unknown as StreamItem} />
        </div>
        <div data-testid="share-trade-box" className="w-[640px]">
          <TradeShareCard superseded={false} send={send} item={{ id: 't', kind: 'trade_closed', text: '', tradeShare: { symbol: 'ETH/USDT', exchange: 'kraken', side: 'sell', qty: 0.5, entry_price: 3020, exit_price: 3105, pnl_usd: 42.5, pnl_pct: 2.81, duration_ms: 5_400_000, paper_mode: false, currency: 'USD', timestamp_ms: NOW } } as unknown as StreamItem} />
        </div>
      </div>
    </div>
  );
}

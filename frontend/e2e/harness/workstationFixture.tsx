// The chart workstation with the real stores against the fake venues: one pane grid ("ws"), the
// market stage beside a stand-in chat panel ("stage"), or the market panel's small chart
// ("dashboard"). window.chartHarness drives the stores.
import { useEffect, useState } from 'react';
import { Workstation } from '../../src/charts/pane/Workstation';
import { DashboardPane } from '../../src/charts/pane/DashboardPane';
import { MarketStageHost } from '../../src/charts/stage/MarketStageHost';
import { useChartFocus, type ChartRequestParts } from '../../src/charts/stage/focus';
import { useMarketStage } from '../../src/charts/stage/marketStage';
import { chartContextText } from '../../src/charts/stage/context';
import { parseSignalSpec } from '../../src/charts/signals/signals';
import { useChartSignals } from '../../src/charts/signals/store';
import { usePendingPrompt } from '../../src/chat/pendingPrompt';
import { loadCandles } from '../../src/charts/candles';
import { useChartDrawings } from '../../src/charts/drawings';
import { newStyle } from '../../src/charts/drawings/interaction';

declare global {
  interface Window {
    chartHarness?: {
      ask(parts: ChartRequestParts): number;
      handled(): number;
      panes(): number;
      context(): string;
      stage(): { open: boolean; full: boolean; by: string };
      showStage(): void;
      openStage(symbol: string): void;
      signals(symbol: string, args: unknown): void;
      prompt(): string | null;
      drawSelected(symbol: string, price: number): string;
      selection(): string[];
    };
  }
}

const MARKET = {
  symbol: 'BTC/USDT',
  exchange: 'binance',
  exchangeLabel: 'Binance',
  availableSymbols: ['BTC/USDT', 'ETH/USDT', 'SOL/USDT'],
  openOrders: [{ id: 'o-1', symbol: 'BTCUSDT', side: 'buy', type: 'LIMIT', price: 0, qty: 0.1 }],
  positions: [],
};

export function WorkstationFixture({ params }: { params: URLSearchParams }) {
  const mode = params.get('mode') ?? 'ws';
  const limit = Number(params.get('limit') ?? NaN);
  const [symbol, setSymbol] = useState(MARKET.symbol);
  const base = Number.isFinite(limit) ? { ...MARKET, openOrders: [{ ...MARKET.openOrders[0]!, price: limit }] } : MARKET;
  const market = { ...base, symbol };
  // The benchmark asks for longer series than a pane's first load.
  const bars = Number(params.get('bars') ?? NaN);
  const loader = Number.isFinite(bars) ? (r: Parameters<typeof loadCandles>[0]) => loadCandles(r.limit || r.endTimeMs ? r : { ...r, limit: bars }) : undefined;
  useEffect(() => {
    window.chartHarness = {
      ask(parts) {
        useChartFocus.getState().ask(parts);
        return useChartFocus.getState().request!.at;
      },
      handled: () => useChartFocus.getState().handled,
      panes: () => useChartFocus.getState().panes,
      context: chartContextText,
      stage: () => {
        const s = useMarketStage.getState();
        return { open: s.open, full: s.full, by: s.by };
      },
      showStage: () => useMarketStage.getState().show(),
      openStage: (symbol) => useMarketStage.getState().openByUser(symbol),
      signals(symbol, args) {
        const spec = parseSignalSpec(args);
        if (spec) useChartSignals.getState().show({ symbol, spec, name: String((args as { name?: string }).name ?? 'EMA cross') });
      },
      prompt: () => usePendingPrompt.getState().pending,
      drawSelected(symbol, price) {
        const id = useChartDrawings.getState().add(symbol, { kind: 'hline', points: [{ time: Math.floor(Date.now() / 1000), price }], style: newStyle('hline'), source: 'user' });
        useChartDrawings.getState().select(id);
        return id;
      },
      selection: () => useChartDrawings.getState().selection,
    };
    return () => {
      delete window.chartHarness;
    };
  }, []);

  if (mode === 'dashboard') {
    return (
      <div className="h-full bg-bg-1 p-2 text-fg-1">
        <div className="h-[320px] w-[520px] border border-line" data-testid="dashboard-box"><DashboardPane market={market} /></div>
      </div>
    );
  }
  if (mode === 'stage') {
    const chatWidth = Number(params.get('chat') ?? 420);
    return (
      <div className="flex h-full flex-col bg-bg-1 text-fg-1">
        <header className="h-10 shrink-0 border-b border-line bg-bg-2" />
        <div className="flex min-h-0 flex-1">
          <section data-panel="agent" className="h-full shrink-0 border-r border-line p-3 text-[12px] text-fg-2" style={{ width: chatWidth }}>
            Chat
          </section>
          <section data-panel="account" className="h-full flex-1 p-3 text-[12px] text-fg-3">Account</section>
        </div>
        <MarketStageHost />
      </div>
    );
  }
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <Workstation market={market} onSymbolChange={setSymbol} {...(loader ? { loader } : {})} />
    </div>
  );
}

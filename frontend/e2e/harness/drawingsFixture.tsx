// The drawing tools, bar replay and the agent's chart actions with the real stores: two panes of one
// market on two venues ("pair"), or the workstation ("ws"). window.drawHarness drives the stores.
import { useEffect, useState } from 'react';
import { applyChartToolReported, showBacktestTrades } from '../../src/charts/agentActions';
import { placeAgentDrawings, useChartDrawings, type Drawing } from '../../src/charts/drawings';
import { newStyle } from '../../src/charts/drawings/interaction';
import { ChartPane } from '../../src/charts/pane/ChartPane';
import { DashboardPane } from '../../src/charts/pane/DashboardPane';
import { Workstation } from '../../src/charts/pane/Workstation';
import { useReplay } from '../../src/charts/replay/store';
import { useChartFocus } from '../../src/charts/stage/focus';

declare global {
  interface Window {
    drawHarness?: {
      list(symbol: string): Drawing[];
      state(): { tool: string; selection: string[]; magnet: boolean };
      set(patch: Record<string, unknown>): void;
      place(symbol: string, specs: unknown[], bar?: number): number;
      placeRaw(d: Pick<Drawing, 'kind' | 'points' | 'text'>): string;
      act(action: string, args: Record<string, unknown>, callId: string): Promise<unknown>;
      backtest(result: unknown, callId: string): void;
      replay(): unknown;
      focus(): unknown;
    };
  }
}

export function DrawingsFixture({ params }: { params: URLSearchParams }) {
  const mode = params.get('mode') ?? 'pair';
  const [symbol, setSymbol] = useState('BTC/USDT');
  useEffect(() => {
    window.drawHarness = {
      list: (s) => useChartDrawings.getState().list(s),
      state: () => {
        const s = useChartDrawings.getState();
        return { tool: s.tool, selection: s.selection, magnet: s.magnet };
      },
      set: (patch) => useChartDrawings.setState(patch),
      place: (s, specs, bar) => placeAgentDrawings(s, specs, bar),
      placeRaw: (d) => useChartDrawings.getState().add('BTC/USDT', { ...d, style: newStyle(d.kind), source: 'user' }),
      act: (action, args, callId) => applyChartToolReported(action, args, callId),
      backtest: (result, callId) => showBacktestTrades(result, callId),
      replay: () => {
        const r = useReplay.getState();
        return { session: r.session ? { ...r.session, state: { ...r.session.state, candles: r.session.state.candles.length } } : null, error: r.error, loading: r.loading, pending: r.pending };
      },
      focus: () => ({ ...useChartFocus.getState().focus, panes: useChartFocus.getState().panes, handled: useChartFocus.getState().handled }),
    };
    return () => {
      delete window.drawHarness;
    };
  }, []);

  if (mode === 'dashboard') {
    return (
      <div className="h-[320px] w-[560px] border border-line bg-bg-1 text-fg-1" data-testid="dashboard-box">
        <DashboardPane market={{ symbol: 'BTC/USDT', exchange: 'binance', exchangeLabel: 'Binance' }} />
      </div>
    );
  }
  if (mode === 'ws') {
    return (
      <div className="h-full bg-bg-1 text-fg-1">
        <Workstation market={{ symbol, exchange: 'binance', exchangeLabel: 'Binance', availableSymbols: ['BTC/USDT', 'ETH/USDT'] }} onSymbolChange={setSymbol} />
      </div>
    );
  }
  return (
    <div className="grid h-full grid-cols-2 gap-1 bg-bg-1 text-fg-1">
      <div className="min-h-0 border border-line" data-testid="pane-a">
        <ChartPane paneId="dw-a" venue="binance" venueLabel="Binance" symbol={symbol} onSymbolChange={setSymbol} defaultTf="1h" active />
      </div>
      <div className="min-h-0 border border-line" data-testid="pane-b">
        <ChartPane paneId="dw-b" venue="coinbase" venueLabel="Coinbase" symbol="BTC/USD" defaultTf="1h" active={false} />
      </div>
    </div>
  );
}

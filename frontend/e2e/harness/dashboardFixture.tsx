// The account panel and the header's account controls with the real stores, for the browser
// tests: window.harnessDashboard sets the scene (active account, session, stops) and the tests
// drive the fake backend.
import { useEffect, useState } from 'react';
import { useAuthStore } from '../../src/account/auth';
import { invalidateAllQueries } from '../../src/core/bridge';
import { useTradingState, type StopEntry } from '../../src/core/tradingState';
import { useExchanges } from '../../src/exchanges/connections';
import { AccountChip, AccountDeletionCard, AccountSwitcher } from '../../src/shell/account';
import { AccountDashboard } from '../../src/shell/dashboard';
import { usePendingPrompt } from '../../src/chat/pendingPrompt';
import { liveSocket, useLiveSocket } from '../../src/core/live';
import { priceKey, useLivePrices } from '../../src/core/prices';
import { renderCounts } from '../../src/shell/dashboard/renderCounts';
import { registerUserReset } from '../../src/core/userChange';

declare global {
  interface Window {
    harnessDashboard: {
      scene(s: { exchange?: string; accountId?: string; paper?: boolean; email?: string | null; stopped?: Record<string, Partial<StopEntry>> }): Promise<void>;
      refresh(): void;
      /** Back to "no list read yet", as at a start or a change of user. */
      unload(): void;
      pending(): string | null;
      connectRequests(): number;
      /** Whether /live carries the account, and how many pongs the page has received. */
      live(key: string): { healthy: boolean; pongs: number };
    };
  }
}

let connectRequests = 0;
let pongs = 0;
liveSocket.onMessage((m) => {
  if (m.type === 'pong') pongs += 1;
});
// A fixture mounted in place of another (harness.tsx) counts from nothing, as after a load.
registerUserReset('harness dashboard counts', () => {
  connectRequests = 0;
  pongs = 0;
});

window.harnessDashboard = {
  async scene({ exchange = '', accountId = '', paper = true, email = null, stopped = {} }) {
    useTradingState.setState({
      activeExchange: exchange,
      activeExchangeAccountId: accountId,
      paperMode: paper,
      stoppedExchanges: Object.fromEntries(Object.entries(stopped).map(([k, v]) => [k, { reason: '', setAt: 1, mode: 'cancel', actions: null, ...v }])),
    });
    useAuthStore.setState({ session: email ? { email, name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 } : null, initialized: true });
    await useExchanges.getState().refresh();
  },
  refresh: () => invalidateAllQueries(),
  unload: () => useExchanges.setState({ connected: [], loaded: false }),
  pending: () => usePendingPrompt.getState().pending,
  connectRequests: () => connectRequests,
  live: (key) => ({ healthy: useLiveSocket.getState().isHealthy(key), pongs }),
};

export function DashboardFixture() {
  const [ready, setReady] = useState(false);
  useEffect(() => setReady(true), []);
  return (
    <div className="flex h-full flex-col bg-bg-1 text-fg-1">
      <header className="flex h-10 items-center justify-end gap-2 border-b border-line px-3" data-testid="header">
        <AccountSwitcher onOpenConnectModal={() => { connectRequests += 1; }} />
        <AccountChip />
      </header>
      <div className="flex min-h-0 flex-1">
        <div className="w-[420px] border-r border-line" data-testid="panel">{ready ? <AccountDashboard /> : null}</div>
        <div className="flex-1 p-4"><AccountDeletionCard /></div>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Benchmark: a live account of `n` holdings on /live (as the socket store holds it), with price
// ticks fed straight into the price store.

declare global {
  interface Window {
    harnessDashboardBench: {
      /** `ticking`: how many of the holdings tick (all by default). */
      start(n: number, ratePerSymbol: number, ticking?: number): void;
      stop(): void;
      counts(): { dashboard: number; row: number; quietRow: number; ticks: number };
    };
  }
}

let benchTimer: ReturnType<typeof setInterval> | null = null;
let benchTicks = 0;

window.harnessDashboardBench = {
  start(n, rate, ticking = n) {
    const assets = Array.from({ length: n }, (_, i) => `A${i}`);
    const key = 'binance#testnet#bench';
    useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'bench', accountName: 'Bench' }], loaded: true });
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'bench', paperMode: true, stoppedExchanges: {} });
    useLiveSocket.setState({
      socketHealthy: true,
      accounts: {
        [key]: {
          snapshot: {
            balances: [{ asset: 'USDT', free: 1000, locked: 0, usd_value: 1000 }, ...assets.map((asset) => ({ asset, free: 1, locked: 0, usd_value: 100 }))],
            total_usd: 1000 + 100 * n,
          },
          openOrders: [],
          feedState: 'live',
        },
      },
    });
    let step = 0;
    const every = 1000 / rate;
    benchTimer = setInterval(() => {
      step += 1;
      const ts = Date.now();
      useLivePrices.getState().ingestTicks(
        assets.slice(0, ticking).map((asset, i) => ({ key: priceKey('binance', `${asset}/USDT`), price: 100 + ((step + i) % 7) * 0.1, ts })),
        'ws',
      );
      benchTicks += ticking;
    }, every);
  },
  stop() {
    if (benchTimer) clearInterval(benchTimer);
    benchTimer = null;
  },
  counts: () => ({ dashboard: renderCounts.dashboard, row: renderCounts.rows.get('A0') ?? 0, quietRow: renderCounts.rows.get('A5') ?? 0, ticks: benchTicks }),
};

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

declare global {
  interface Window {
    harnessDashboard: {
      scene(s: { exchange?: string; accountId?: string; paper?: boolean; email?: string | null; stopped?: Record<string, Partial<StopEntry>> }): Promise<void>;
      refresh(): void;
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

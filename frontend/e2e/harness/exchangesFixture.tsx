// The exchanges dialog and the broker forms for the browser tests, on the browser path against the
// fake backend. Hooks on window.harnessConnect seed the stores and open the dialog.
import { type ReactElement } from 'react';
import { useAuthStore } from '../../src/account/auth';
import { Toaster } from '../../src/core/toast';
import { useTradingState, type TradingState } from '../../src/core/tradingState';
import { ApiKeyConnectForm } from '../../src/exchanges/ApiKeyConnectForm';
import { useExchangeCatalog, useMergedVenues, type CatalogEntry } from '../../src/exchanges/catalog';
import { useExchanges } from '../../src/exchanges/connections';
import { ExchangesModalHost, OPEN_EXCHANGES_EVENT } from '../../src/exchanges/ExchangesModalHost';
import { LIVE_DEFAULT_LIMITS, MetaTraderConnectForm } from '../../src/exchanges/MetaTraderConnectForm';

declare global {
  interface Window {
    harnessConnect: {
      open(): void;
      signIn(email: string | null): void;
      state(patch: Partial<TradingState>): void;
      catalog(entries: CatalogEntry[], ctraderSignIn?: boolean): void;
      /** What the stores hold, for the tests' checks. */
      snapshot(): { trading: Pick<TradingState, 'activeExchange' | 'activeExchangeAccountId' | 'paperMode'>; error: string | null };
    };
  }
}

window.harnessConnect = {
  open: () => void document.dispatchEvent(new Event(OPEN_EXCHANGES_EVENT)),
  signIn(email) {
    useAuthStore.setState({
      session: email ? { email, name: 'Test User', picture: null, expires_at_unix: 0, expires_in_seconds: 3600 } : null,
    });
  },
  state: (patch) => useTradingState.setState(patch),
  catalog(entries, ctraderSignIn = false) {
    useExchangeCatalog.setState({ entries: Object.fromEntries(entries.map((e) => [e.id, e])), ctraderSignIn, loadedAt: Date.now() });
  },
  snapshot() {
    const { activeExchange, activeExchangeAccountId, paperMode } = useTradingState.getState();
    return { trading: { activeExchange, activeExchangeAccountId, paperMode }, error: useExchanges.getState().error };
  },
};

function Page({ children }: { children?: ReactElement }) {
  return (
    <div className="h-full overflow-auto bg-bg-1 p-6 text-fg-1">
      {children}
      <Toaster />
    </div>
  );
}

/** One broker form on its own, as step 2 of the wizard shows it. */
function FormCard({ kind }: { kind: 'mt' | 'ctrader' }) {
  const params = new URLSearchParams(location.search);
  const merged = useMergedVenues();
  const venue = params.get('venue') ?? (kind === 'mt' ? 'mt5' : 'ctrader');
  const paper = params.get('paper') !== 'false';
  const meta = merged[venue];
  if (!meta) return <p>unknown venue {venue}</p>;
  const done = () => document.body.setAttribute('data-connected', 'yes');
  const common = { venueId: venue, meta, paper, limits: LIVE_DEFAULT_LIMITS, nickname: params.get('nickname') ?? '', onDone: done, onBack: () => undefined };
  return (
    <Page>
      <div className="mx-auto max-w-xl rounded-xl border border-line bg-bg-2 p-5" data-testid="form-card">
        {kind === 'mt' ? <MetaTraderConnectForm {...common} /> : <ApiKeyConnectForm {...common} connectionType="ctrader" />}
      </div>
    </Page>
  );
}

export const exchangesFixtures: Record<string, () => ReactElement> = {
  exchanges: () => (
    <Page>
      <ExchangesModalHost />
    </Page>
  ),
  'mt-connect': () => <FormCard kind="mt" />,
  ctrader: () => <FormCard kind="ctrader" />,
};

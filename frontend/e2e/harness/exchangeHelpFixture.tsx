// Credential re-entry, the help centre and the venue marks, for the browser tests. Hooks on
// window.harnessExchangeHelp seed the stores.
import { useEffect, useState } from 'react';
import { useTheme, type Theme } from '../../src/core/theme';
import { Toaster } from '../../src/core/toast';
import { useTradingState } from '../../src/core/tradingState';
import { useExchanges, type ExchangeConnection } from '../../src/exchanges/connections';
import { useCredentialReentry, type AuthFailure } from '../../src/exchanges/credentialReentry';
import { HelpCenter, type HelpSection, type HelpTab } from '../../src/exchanges/HelpCenter';
import { venueLogos } from '../../src/exchanges/logos';
import { ReconnectPrompt } from '../../src/exchanges/ReconnectPrompt';
import { UpdateCredentialsModal } from '../../src/exchanges/UpdateCredentialsModal';
import { BrokerLogo, VenueLogo } from '../../src/exchanges/VenueLogo';

declare global {
  interface Window {
    harnessExchangeHelp: {
      connect(list: ExchangeConnection[]): void;
      active(exchange: string, accountId: string, paper: boolean): void;
      fail(failure: AuthFailure | null): void;
      theme(theme: Theme): void;
      reentry(): { open: boolean; suppressedUntil: number; active: AuthFailure | null };
      trading(): { activeExchange: string; activeExchangeAccountId: string; paperMode: boolean };
    };
  }
}

window.harnessExchangeHelp = {
  connect: (list) => useExchanges.setState({ connected: list, loaded: true }),
  active: (exchange, accountId, paper) => useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: accountId, paperMode: paper }),
  fail: (failure) => useCredentialReentry.getState().setAuthError(failure),
  theme: (theme) => useTheme.getState().set(theme),
  reentry: () => {
    const s = useCredentialReentry.getState();
    return { open: s.updateModalOpen, suppressedUntil: s.suppressedUntil, active: s.activeAuthError };
  },
  trading: () => {
    const s = useTradingState.getState();
    return { activeExchange: s.activeExchange, activeExchangeAccountId: s.activeExchangeAccountId, paperMode: s.paperMode };
  },
};

function Header() {
  return (
    <header id="header" className="flex h-12 items-center gap-2 border-b border-line bg-bg-2 px-3">
      <span className="text-sm font-semibold">Orbeline</span>
    </header>
  );
}

function ReentryFixture() {
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <Header />
      <main className="p-4 text-sm text-fg-2">Workspace</main>
      <ReconnectPrompt />
      <UpdateCredentialsModal />
      <Toaster />
    </div>
  );
}

function HelpFixture({ params }: { params: URLSearchParams }) {
  const [open, setOpen] = useState(true);
  useEffect(() => {
    const reopen = () => setOpen(true);
    window.addEventListener('harness:open-help', reopen);
    return () => window.removeEventListener('harness:open-help', reopen);
  }, []);
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <Header />
      <HelpCenter
        open={open}
        onClose={() => setOpen(false)}
        initialSection={(params.get('section') as HelpSection | null) ?? undefined}
        initialVenue={params.get('venue') ?? undefined}
        initialTab={(params.get('tab') as HelpTab | null) ?? undefined}
      />
    </div>
  );
}

const BROKER_NAMES = ['Pepperstone-MT5-Live01', 'ICMarketsSC-Demo', 'XMGlobal-Real 1', 'FTMO', 'Interactive Brokers', 'Gate.io'];

function LogosFixture() {
  return (
    <div className="h-full overflow-auto bg-bg-1 p-4 text-fg-1" id="logos">
      <div className="grid grid-cols-8 gap-3">
        {[...Object.keys(venueLogos), 'hfm', 'axi', 'fxpro', 'mt4'].map((id) => (
          <div key={id} className="flex flex-col items-center gap-1 text-[10px] text-fg-3" data-logo-id={id}>
            <VenueLogo name={id} size={32} />
            {id}
          </div>
        ))}
      </div>
      <div className="mt-4 flex flex-wrap gap-3">
        {BROKER_NAMES.map((name) => (
          <span key={name} className="flex items-center gap-1 text-xs text-fg-2" data-broker={name}>
            <BrokerLogo name={name} />
            {name}
          </span>
        ))}
      </div>
    </div>
  );
}

export function exchangeHelpFixtures(params: URLSearchParams) {
  return {
    reentry: ReentryFixture,
    help: () => <HelpFixture params={params} />,
    logos: LogosFixture,
  };
}

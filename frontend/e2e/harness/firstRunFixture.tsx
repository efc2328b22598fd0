// The first-run screens for the browser tests: the sign-in screen, the language chooser, the risk
// welcome handing over to the tour on a stand-in workstation with the tour marks, and the Feedback
// button on a stand-in status bar. Hooks on window.harnessFirstRun drive the stores.
import type { ReactElement } from 'react';
import { useAuthStore } from '../../src/account/auth';
import { useRiskSettings } from '../../src/agent/riskSettings';
import type { BridgeConnection } from '../../src/core/bridge/types';
import { useI18n } from '../../src/core/i18n/store';
import { useTradingState } from '../../src/core/tradingState';
import { FeedbackButton } from '../../src/shell/feedback';
import { LanguageChooser, RiskWelcome, SignInScreen } from '../../src/shell/signin';
import { OnboardingTour } from '../../src/shell/tour';

declare global {
  interface Window {
    harnessFirstRun: {
      auth(patch: { busy?: boolean; error?: string | null; email?: string }): void;
    };
  }
}

window.harnessFirstRun = {
  auth: ({ busy, error, email }) => {
    useAuthStore.setState({
      ...(busy === undefined ? {} : { busy }),
      ...(error === undefined ? {} : { error }),
      ...(email === undefined ? {} : { session: { email, name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 } }),
    });
  },
};


const ACCOUNTS: BridgeConnection[] = [{ exchange: 'binance', testnet: true, accountId: 'paper-1' }];

function Workstation() {
  const mark = 'rounded-lg border border-line bg-bg-2 p-3 text-xs text-fg-3';
  return (
    <div className="flex h-full flex-col bg-bg-1">
      <header className="flex h-11 items-center gap-2 border-b border-line px-3">
        <span className="font-semibold text-fg-1">Orbeline</span>
        <span className="flex-1" />
        <span data-tour="accounts" className={mark}>Binance · Paper</span>
        <span data-tour="kill-switch" className={mark}>Kill</span>
        <span data-tour="settings" className={mark}>⚙</span>
      </header>
      <main className="flex flex-1 gap-2 p-2">
        <section data-tour="agent-chat" className={`${mark} w-1/3`}>Agent chat</section>
        <section data-tour="dashboard" className={`${mark} flex-1`}>Dashboard</section>
      </main>
      <footer className="flex h-7 items-center justify-end gap-2 border-t border-line bg-status-bar px-3 text-status-bar-fg">
        <FeedbackButton />
      </footer>
    </div>
  );
}

const fixture = new URLSearchParams(location.search).get('fixture');
// The very first start: no language chosen yet.
if (fixture === 'chooser') useI18n.setState({ chosen: false });
if (fixture === 'risk-welcome') {
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'paper-1', paperMode: true });
  // The built-in paper limits, without asking the backend.
  useRiskSettings.setState({ loaded: true });
}

function Welcome() {
  return (
    <>
      <Workstation />
      <RiskWelcome connected={ACCOUNTS} />
      <OnboardingTour loaded connected={ACCOUNTS} />
    </>
  );
}

function Feedback() {
  return <Workstation />;
}

export const firstRunFixtures: Record<string, () => ReactElement> = {
  signin: () => <SignInScreen />,
  chooser: () => <LanguageChooser />,
  'risk-welcome': Welcome,
  feedback: Feedback,
};

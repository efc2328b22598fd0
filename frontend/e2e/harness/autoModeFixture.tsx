// Auto Mode's proposal card, run chip and run banner with the real run store, for the browser
// tests. The page acts as the desktop app through a small stand-in bridge that keeps saved runs;
// the engine is replaced by one that only records what it is asked to drive.
import type { ReactElement } from 'react';
import { useSessions, type Session } from '../../src/agent/sessions';
import { AutoModeProposalCard } from '../../src/automode/ProposalCard';
import { AutoRunBanner, AutoRunChip } from '../../src/automode/RunViews';
import { setRunDriverLoader, useAutoRunStore } from '../../src/automode/runStore';
import type { AutoRun } from '../../src/automode/types';
import { useActiveAccountEquity } from '../../src/core/equity';
import { useTradingState } from '../../src/core/tradingState';
import { AutoModeLivePage } from './autoModeLiveFixture';

declare global {
  interface Window {
    harnessAuto: {
      saved: unknown[];
      driven: string[];
      put(runs: AutoRun[], sessions: Session[], currentId: string | null): void;
    };
  }
}

const saved: unknown[] = [];
const driven: string[] = [];

export function installAutoModeFixture(): void {
  window.__ORBELINE_BRIDGE__ = {
    async invoke(command, args) {
      if (command === 'insomnia_run_save') {
        saved.push(args?.run);
        return null;
      }
      if (command === 'insomnia_end_note' || command === 'insomnia_end_forget') return null;
      if (command === 'insomnia_end_list') return [];
      if (command === 'live_exchange_account') return { balances: [], total_usd_estimate: 1000 };
      throw `Command ${command} not found`;
    },
    async listen() {
      return () => undefined;
    },
  };
  setRunDriverLoader(async () => ({ start: (run) => void driven.push(run.id), stop: () => undefined }));
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
  useActiveAccountEquity.getState().setEquity(1000, 'binance', 0, null, 'test');
  window.harnessAuto = {
    saved,
    driven,
    put(runs, sessions, currentId) {
      // The runs show their own equity: no fresher header figure.
      useActiveAccountEquity.getState().setEquity(null, null);
      useSessions.setState({ sessions, currentId });
      useAutoRunStore.setState({ runs });
    },
  };
}

const PROPOSAL = {
  goal_summary: 'Grow the paper account by 10% scalping BTC/USDT on pullbacks',
  goals: { target_equity_usd: 1100, time_limit_ms: 90 * 60_000 },
  exchange: 'binance',
  trigger: 'RSI(14) on the 5m chart crosses back above 55',
  constraints: 'No leverage. At most two open positions. Stop loss 1% under entry.',
  probability_of_success: 64,
  probability_analysis: 'BTC is ranging with healthy volume; a 10% gain in 90 minutes needs several clean scalps.',
  risk_limits: { max_loss_usd: 50, max_single_trade_usd: 250 },
};

function Cards() {
  const meta = JSON.stringify(PROPOSAL);
  const noop = () => undefined;
  return (
    <div className="flex w-[560px] flex-col gap-4 p-4">
      <div data-testid="card-open"><AutoModeProposalCard meta={meta} onRevise={noop} onReject={noop} /></div>
      <div data-testid="card-superseded"><AutoModeProposalCard meta={meta} superseded onRevise={noop} onReject={noop} /></div>
    </div>
  );
}

function Banners() {
  const runs = useAutoRunStore((s) => s.runs);
  return (
    <div className="flex w-[620px] flex-col gap-1 pb-3">
      {runs.filter((r) => !r.fromHistory).map((run) => <AutoRunBanner key={run.id} run={run} />)}
    </div>
  );
}

function AutoModePage(): ReactElement {
  return (
    <div className="min-h-screen bg-bg-1 text-fg-1">
      <header id="header" className="flex h-12 items-center gap-2 border-b border-line bg-bg-1 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <span className="flex-1" />
        <AutoRunChip />
      </header>
      <div className="flex gap-4">
        <div id="cards"><Cards /></div>
        <div id="banners" className="pt-2"><Banners /></div>
      </div>
    </div>
  );
}

if (new URLSearchParams(location.search).get('fixture') === 'automode') installAutoModeFixture();

export const autoModeFixtures = { automode: AutoModePage, 'automode-live': AutoModeLivePage };

// Auto Mode driven for real: the agent client, the stream store, the run store and the engine
// against the fake backend's /agent socket and account data. The page is the browser build, so a
// run is started through window.harnessAutoLive as the proposal card starts it in the desktop app.
import type { ReactElement } from 'react';
import { useAgentStream } from '../../src/agent/agentStream';
import { useSessions } from '../../src/agent/sessions';
import { useConversationRun } from '../../src/automode/chatAdapter';
import { AutoModeProposalCard, readProposal } from '../../src/automode/ProposalCard';
import { AutoRunBanner, AutoRunChip } from '../../src/automode/RunViews';
import { newRun, useAutoRunStore } from '../../src/automode/runStore';
import { useTradingState } from '../../src/core/tradingState';

declare global {
  interface Window {
    harnessAutoLive: {
      send(text: string): Promise<void>;
      /** Registers a run from the newest proposal in the stream; its id. */
      startFromProposal(maxChecks?: number): string;
      runs(): unknown[];
    };
  }
}

if (new URLSearchParams(location.search).get('fixture') === 'automode-live') {
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: 'demo-paper' });
  const sessionId = useSessions.getState().newSession('Auto Mode demo');
  window.harnessAutoLive = {
    send: (text) => useAgentStream.getState().sendUserMessage(text),
    startFromProposal(maxChecks) {
      const item = [...useAgentStream.getState().items].reverse().find((i) => i.kind === 'insomnia_proposal');
      const proposal = readProposal(item?.meta);
      if (!proposal) throw new Error('no proposal in the stream');
      const g = proposal.goals;
      const run = newRun({
        goal: {
          exchange: proposal.exchange ?? 'binance',
          ...(typeof g.target_return_pct === 'number' ? { target_return_pct: g.target_return_pct } : {}),
          ...(typeof g.time_limit_ms === 'number' ? { time_limit_ms: g.time_limit_ms } : {}),
          max_iterations: maxChecks ?? g.max_iterations ?? undefined,
          ...(proposal.constraints ? { operator_context: proposal.constraints } : {}),
        },
        start_equity_usd: 0,
        cash_mode: 'test',
        account_id: 'demo-paper',
        origin_session_id: sessionId,
      });
      useAutoRunStore.getState().register(run);
      return run.id;
    },
    runs: () => useAutoRunStore.getState().runs,
  };
}

function Conversation() {
  const items = useAgentStream((s) => s.items);
  const currentId = useSessions((s) => s.currentId);
  const run = useConversationRun(currentId);
  return (
    <div className="flex w-[640px] flex-col gap-2 p-3">
      {run && !run.bannerDismissed && <AutoRunBanner run={run} />}
      {items.map((item) => {
        if (item.kind === 'insomnia_proposal') {
          return <div key={item.id} data-testid="stream-proposal"><AutoModeProposalCard meta={item.meta ?? ''} onRevise={() => undefined} onReject={() => undefined} /></div>;
        }
        return (
          <div key={item.id} data-kind={item.kind} data-id={item.id} className="rounded bg-bg-2 px-2 py-1 text-xs text-fg-2">
            {item.text || item.kind}
          </div>
        );
      })}
    </div>
  );
}

export function AutoModeLivePage(): ReactElement {
  return (
    <div className="min-h-screen bg-bg-1 text-fg-1">
      <header className="flex h-12 items-center gap-2 border-b border-line bg-bg-1 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <span className="flex-1" />
        <AutoRunChip />
      </header>
      <Conversation />
    </div>
  );
}

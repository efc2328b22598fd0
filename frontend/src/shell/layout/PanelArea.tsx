// The desktop's panels side by side: agent, account, market, each in its own error boundary.
import { lazy, Suspense, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { SplitPane } from '../../core/window/SplitPane';
import { useSentinelFocus } from '../../sentinel/screen/focus';
import { usePanels, visiblePanels, type PanelName } from './panels';
import { AgentChat, Dashboard, MarketHistoryPanel, ModelChip } from './slots';

// The Sentinel's full screen is its own chunk, loaded the first time it is shown.
const SentinelLiveView = lazy(() => import('../../sentinel/screen/SentinelLiveScreen'));

export const PANEL_WEIGHTS: Record<PanelName, number> = { agent: 2, account: 1, market: 1 };
export const PANEL_MIN_PX = 220;

type T = (key: string, fallback: string) => string;

export interface PanelDef {
  tour?: string;
  area: string;
  label(t: T): string;
  tip(t: T): string;
  /** The name its error boundary shows. */
  boundary(t: T): string;
  control?: () => ReactNode;
  content: () => ReactNode;
}

export const PANEL_DEFS: Record<PanelName, PanelDef> = {
  agent: {
    tour: 'agent-chat',
    area: 'chat',
    label: (t) => t('app.agent', 'AGENT'),
    tip: (t) => t('app.agent_tip', 'Your AI trading agent. Analyse markets, place orders, manage risk, and run continuously in Auto mode.'),
    boundary: (t) => t('app.err_agent_stream', 'Agent stream'),
    control: ModelChip,
    content: AgentChat,
  },
  account: {
    tour: 'dashboard',
    area: 'portfolio',
    label: (t) => t('app.account', 'ACCOUNT'),
    tip: (t) => t('app.account_tip', 'Your portfolio, risk limits, equity chart, positions, and open orders for the active exchange.'),
    boundary: (t) => t('cmd.panel_dashboard', 'Dashboard'),
    content: Dashboard,
  },
  market: {
    area: 'trade_history',
    label: (t) => t('app.market_history', 'MARKET & HISTORY'),
    tip: (t) => t('app.market_history_tip', 'Live price chart for the active symbol, plus your full trade history with filtering and fill details.'),
    boundary: (t) => t('app.err_trade_history', 'Trade history'),
    content: MarketHistoryPanel,
  },
};

/** The split's id: each combination of visible panels keeps its own sizes. */
export function splitId(names: readonly PanelName[]): string {
  return `main-${names.join('-')}`;
}

/** Sizes while the Sentinel view is shown: the agent panel 36 %, the others share the rest. */
export function sentinelSizes(names: readonly PanelName[]): number[] | null {
  if (names[0] !== 'agent' || names.length < 2) return null;
  const rest = 64 / (names.length - 1);
  return names.map((_, i) => (i === 0 ? 36 : rest));
}

function Panel({ name, last }: { name: PanelName; last: boolean }) {
  const t = useI18n((s) => s.t);
  const paper = useTradingState((s) => s.paperMode);
  const def = PANEL_DEFS[name];
  const Control = def.control;
  const Content = def.content;
  return (
    <section
      className={`flex h-full min-w-0 flex-col ${last ? '' : 'border-r border-line'}`}
      data-tour={def.tour}
      data-attention={def.area}
      data-panel={name}
    >
      <div className="group flex h-8 shrink-0 items-center gap-2 border-b border-line px-3">
        <span className={`text-[11px] font-semibold tracking-wider uppercase ${paper ? 'text-info' : 'text-pos'}`}>{def.label(t)}</span>
        <span
          className="flex h-4 w-4 cursor-help items-center justify-center rounded-full border border-line text-[10px] text-fg-3 opacity-0 group-hover:opacity-100"
          title={def.tip(t)}
        >
          ?
        </span>
        <div className="flex-1" />
        {Control && <Control />}
      </div>
      <div className="min-h-0 flex-1 overflow-hidden">
        <PanelErrorBoundary name={def.boundary(t)}>
          <Content />
        </PanelErrorBoundary>
      </div>
    </section>
  );
}

export function PanelArea({ override = null }: { override?: readonly number[] | null }) {
  const t = useI18n((s) => s.t);
  const visible = usePanels((s) => s.visible);
  const names = visiblePanels(visible);
  const id = splitId(names);
  const sentinelShown = useSentinelFocus();
  const sizes = sentinelShown ? sentinelSizes(names) : null;
  // Over every panel but the agent's, which stays beside it.
  const left = sizes ? `${sizes[0]}%` : '0';
  return (
    <div className="relative flex min-h-0 flex-1">
      <SplitPane key={id} id={id} defaultSizes={names.map((n) => PANEL_WEIGHTS[n])} minPx={PANEL_MIN_PX} override={sizes ?? override}>
        {names.map((name, i) => (
          <Panel key={name} name={name} last={i === names.length - 1} />
        ))}
      </SplitPane>
      {sentinelShown && (
        <div className="vorn-overlay-in absolute inset-y-0 right-0 layer-panel border-l border-line" style={{ left }} data-attention="sentinel">
          <PanelErrorBoundary name={t('sentinel.title', 'Didizaza Duvizeze')}>
            <Suspense fallback={null}>
              <SentinelLiveView />
            </Suspense>
          </PanelErrorBoundary>
        </div>
      )}
    </div>
  );
}

// The market stage: the chart workstation beside the agent chat or over the window, with who
// opened it, the account's equity, its buttons and the auto-close bar.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAgentStream } from '../../agent/agentStream';
import { useActiveAccountEquity } from '../../core/equity';
import { useI18n } from '../../core/i18n/store';
import { formatMoney } from '../../core/format/money';
import { useTradingState } from '../../core/tradingState';
import { usePrivacy, MASK } from '../../shell/dashboard/privacy';
import { Workstation } from '../pane/Workstation';
import { useChartDrawings } from '../drawings/store';
import { askAgentAboutCharts } from './askAgent';
import { AUTO_CLOSE_MS, autoCloseTimer } from './autoClose';
import { useChartFocus } from './focus';
import { useMarketStage, type StageMarket } from './marketStage';
import { sidePlace, type Box } from './placement';
import { primeFirstPane } from './prime';
import { useSentinelScreen } from '../../sentinel/screen/screenStore';

function measurePlace(): Box | null {
  const chat = document.querySelector<HTMLElement>('[data-panel=agent]');
  return sidePlace(chat ? chat.getBoundingClientRect() : null, window.innerWidth);
}

function useSidePlace(): Box | null {
  const [place, setPlace] = useState<Box | null>(measurePlace);
  useEffect(() => {
    const measure = () => {
      const next = measurePlace();
      setPlace((old) => (old && next && old.left === next.left && old.top === next.top && old.width === next.width && old.height === next.height ? old : next));
    };
    measure();
    window.addEventListener('resize', measure);
    const chat = document.querySelector<HTMLElement>('[data-panel=agent]');
    const observer = chat && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (chat) observer?.observe(chat);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, []);
  return place;
}

/** The stage's market: the published one (unless the own market is for another venue) overlaid with the own one. */
export function stageMarket(published: StageMarket | null, own: StageMarket | null, startSymbol: string | null, fallback: { exchange: string; accountId: string; paper: boolean; focused: string | null }): StageMarket {
  const base = published && (!own || own.exchange.toLowerCase() === published.exchange.toLowerCase()) ? published : null;
  const merged: Partial<StageMarket> = { ...(base ?? {}), ...(own ?? {}) };
  const exchange = merged.exchange || fallback.exchange || 'binance';
  const symbol = startSymbol || merged.symbol || fallback.focused || 'BTC/USD';
  return {
    ...merged,
    exchange,
    symbol,
    testnet: merged.testnet ?? fallback.paper,
    ...(merged.accountId ?? fallback.accountId ? { accountId: merged.accountId ?? fallback.accountId } : {}),
  };
}

function EquityLine({ market }: { market: StageMarket }) {
  const t = useI18n((s) => s.t);
  const equity = useActiveAccountEquity();
  const hide = usePrivacy((s) => s.hideBalances);
  if (equity.equityUsd === null || !equity.exchange || equity.exchange.toLowerCase() !== market.exchange.toLowerCase()) return null;
  if (equity.cashMode && (equity.cashMode === 'test') !== Boolean(market.testnet)) return null;
  const pnl = equity.todayPnl;
  return (
    <div className="flex items-center gap-3 text-[11px]" data-testid="stage-equity">
      <span className="text-fg-3">{t('app.total_equity', 'Total equity')}</span>
      <span className="font-mono text-fg-1">{hide ? MASK : formatMoney(equity.equityUsd)}</span>
      {pnl !== null && (
        <>
          <span className="text-fg-3">{t('app.today', 'Today')}</span>
          <span className={`font-mono ${hide ? 'text-fg-1' : pnl >= 0 ? 'text-pos' : 'text-neg'}`}>{hide ? MASK : `${pnl >= 0 ? '+' : ''}${formatMoney(pnl)}`}</span>
        </>
      )}
    </div>
  );
}

/** The workstation of one opening: an agent's opening first writes its request into pane ws-0. */
function StageWorkstation(props: React.ComponentProps<typeof Workstation> & { prime: boolean }) {
  const { prime, ...rest } = props;
  const [symbol] = useState(() => (prime ? primeFirstPane() : null));
  useEffect(() => {
    if (prime) useMarketStage.setState({ prime: false, ...(symbol ? { startSymbol: symbol } : {}) });
  }, [prime, symbol]);
  return <Workstation {...rest} market={symbol && !useMarketStage.getState().startSymbol ? { ...rest.market, symbol } : rest.market} />;
}

export default function MarketStageView() {
  const t = useI18n((s) => s.t);
  const stage = useMarketStage();
  const place = useSidePlace();
  const turnRunning = useAgentStream((s) => s.turnRunning);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccount = useTradingState((s) => s.activeExchangeAccountId);
  const paper = useTradingState((s) => s.paperMode);
  const focused = useChartFocus((s) => s.focus?.symbol ?? null);
  const hovered = useRef(false);
  const idleRef = useRef<() => boolean>(() => true);
  idleRef.current = () => !useAgentStream.getState().turnRunning && !hovered.current;
  const [barStart, setBarStart] = useState<number | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const [asking, setAsking] = useState(false);
  const sentinel = useSentinelScreen((s) => s.shown);

  const side = stage.open && !stage.full && place !== null;
  useEffect(() => {
    if (stage.open && !stage.full && place === null && stage.by === 'agent') useMarketStage.getState().setFull(true);
  }, [stage.open, stage.full, stage.by, place]);

  useEffect(() => {
    if (!stage.open) return undefined;
    return autoCloseTimer(() => idleRef.current(), setBarStart);
  }, [stage.open]);

  useEffect(() => {
    if (!stage.open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
      // Only with the cursor tool and nothing selected: a drawing in hand is not a wish to leave.
      const drawings = useChartDrawings.getState();
      if (drawings.tool !== 'cursor' || drawings.selection.length > 0) return;
      e.preventDefault();
      const s = useMarketStage.getState();
      if (s.full && place !== null) s.setFull(false);
      else s.minimise();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [stage.open, place]);

  const market = stageMarket(stage.market, stage.own, stage.startSymbol, { exchange: activeExchange, accountId: activeAccount, paper, focused });
  const primed = stage.prime;
  const onSymbolChange = useCallback((symbol: string) => {
    useMarketStage.setState({ startSymbol: symbol });
    useMarketStage.getState().market?.onSymbolChange?.(symbol);
  }, []);

  if (!stage.open) return null;
  const box = side && place ? place : null;
  const byAgent = stage.by === 'agent';
  const claim = () => useMarketStage.getState().claim();
  const leave = () => {
    const s = useMarketStage.getState();
    if (place !== null) s.setFull(false);
    else s.minimise();
  };
  return (
    <div
      ref={root}
      key={stage.opened}
      className="fixed layer-panel flex flex-col border-l border-line bg-bg-1"
      style={box ? { left: box.left, top: box.top, width: box.width, height: box.height } : { left: 0, right: 0, bottom: 0, top: place?.top ?? 0 }}
      data-testid="market-stage"
      data-mode={box ? 'side' : 'full'}
      data-attention="chart"
      onPointerDownCapture={claim}
      onWheelCapture={claim}
      onPointerEnter={() => { hovered.current = true; }}
      onPointerLeave={() => { hovered.current = false; }}
    >
      <div className="relative flex h-9 shrink-0 items-center gap-2 border-b border-line px-3">
        {byAgent && (
          // One line in a narrow window: the header is one row high, so a long title is cut, never wrapped over the toolbar.
          <span className="min-w-0 truncate text-[12px] font-medium text-fg-1" data-testid="stage-lead"
            title={turnRunning ? t('chart.stage_working', 'The agent is working on this chart') : t('chart.stage_done', "The agent's work on this chart")}>
            {turnRunning ? t('chart.stage_working', 'The agent is working on this chart') : t('chart.stage_done', "The agent's work on this chart")}
          </span>
        )}
        {box && <EquityLine market={market} />}
        <div className="flex-1" />
        {sentinel && (
          <button type="button" className="shrink-0 whitespace-nowrap rounded px-2 py-1 text-[11px] text-fg-2 hover:bg-bg-3" onClick={() => useMarketStage.getState().minimise()}>
            {t('chart.back_to_sentinel', 'Back to Didizaza Duvizeze')}
          </button>
        )}
        {byAgent && (
          <button type="button" title={t('chart.stage_keep_tip', 'Keep the large chart open until you minimise it')}
            className={`shrink-0 whitespace-nowrap rounded px-2 py-1 text-[11px] hover:bg-bg-3 ${stage.pinned ? 'text-accent' : 'text-fg-2'}`} onClick={() => useMarketStage.getState().togglePin()}>
            {t('chart.stage_keep', 'Keep open')}
          </button>
        )}
        {box && (
          <button type="button" data-testid="stage-full" title={t('chart.stage_full_tip', 'Give the charts the whole window')}
            className="shrink-0 whitespace-nowrap rounded px-2 py-1 text-[11px] text-fg-2 hover:bg-bg-3" onClick={() => useMarketStage.getState().setFull(true)}>
            {t('chart.stage_full', 'Full screen')}
          </button>
        )}
        {!box && place !== null && (
          <button type="button" data-testid="stage-beside" title={t('chart.stage_beside_tip', 'Put the charts beside the agent chat')}
            className="shrink-0 whitespace-nowrap rounded px-2 py-1 text-[11px] text-fg-2 hover:bg-bg-3" onClick={() => useMarketStage.getState().setFull(false)}>
            {t('chart.stage_beside', 'Show the chat')}
          </button>
        )}
        <button type="button" data-testid="stage-close"
          title={sentinel ? t('chart.back_to_sentinel', 'Back to Didizaza Duvizeze') : t('chart.stage_minimise_tip', 'Back to the small chart. Your account panels come back.')}
          className="shrink-0 rounded px-2 py-1 text-[13px] text-fg-2 hover:bg-bg-3" onClick={() => useMarketStage.getState().minimise()}>
          ✕
        </button>
        {barStart !== null && byAgent && !stage.pinned && (
          <div key={`${barStart}-${stage.activity}`} className="absolute right-0 bottom-0 left-0 h-0.5 origin-left bg-accent/70"
            style={{ animation: `vorn-stage-shrink ${AUTO_CLOSE_MS}ms linear forwards` }} data-testid="stage-timer" />
        )}
      </div>
      <div className="min-h-0 flex-1">
        <StageWorkstation
          key={stage.opened}
          prime={primed}
          market={market}
          onSymbolChange={onSymbolChange}
          lead={<span />}
          actions={(picture, symbols) => (
            <button
              type="button"
              disabled={asking}
              title={t('chart.ask_agent_tip', 'Send a picture of these charts to the agent. You can edit the question before sending.')}
              className="rounded border border-line px-2 py-0.5 text-[11px] text-fg-1 hover:bg-bg-3 disabled:opacity-50"
              onClick={() => {
                setAsking(true);
                void askAgentAboutCharts(picture, symbols).then((done) => {
                  setAsking(false);
                  if (done) leave();
                });
              }}
            >
              {t('chart.ask_agent', 'Ask the agent')}
            </button>
          )}
        />
      </div>
    </div>
  );
}

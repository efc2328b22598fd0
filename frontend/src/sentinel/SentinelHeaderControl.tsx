// The Sentinel's header button: a popover that offers to turn it on, or, while it runs, its status
// panel with pause, resume, configure, expand and turn off.
import { Loader2, Radar } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { HEADER_LEVELS, useHeaderCollapsed } from '../core/headerLevel';
import { AnchoredMenu } from '../core/window/AnchoredMenu';
import { useI18n } from '../core/i18n/store';
import { useUiIntents } from '../core/intents';
import { VenueLogo } from '../exchanges/VenueLogo';
import { findModel, useModelStore } from '../account/models';
import { useExchanges } from '../exchanges/connections';
import { armChoice, choiceLabel, sentinelAccountLabel } from './account';
import { pct, runLength, signedPct } from './screen/sectionText';
import './chatLink';
import { sentinelMoney, useNow } from './figures';
import { SentinelArmDialog } from './SentinelArmDialog';
import { TurnOffChoice } from './TurnOffChoice';
import { useSentinelEquity } from './liveEquity';
import { useSentinelScreen } from './screen/screenStore';
import {
  isActive, pausedReasonLabel, scansOnHoldLabel, sentinelHoldingCount, sentinelLook,
  sentinelRunSeconds, useSentinelStore, type SentinelColor, type SentinelRecord,
} from './store';

export const LOOK_CLASS: Record<SentinelColor, string> = {
  muted: 'text-fg-3 border-line',
  amber: 'text-warn border-warn/50 bg-warn/10',
  teal: 'text-teal-400 border-teal-500/50 bg-teal-500/10',
  rose: 'text-rose-400 border-rose-500/50 bg-rose-500/10',
  lightTeal: 'text-teal-300 border-teal-300/60 bg-teal-300/10',
};


export { useSentinelEquity } from './liveEquity';

export function tradeCounts(record: SentinelRecord) {
  const board = record.scoreboard;
  if (board && typeof board.trades === 'number') {
    const n = (k: string) => (typeof board[k] === 'number' ? (board[k] as number) : 0);
    return { orders: n('trades'), opened: n('open'), closed: n('closed'), wins: n('wins'), losses: n('losses'), evens: n('evens'), noResult: n('noResult') };
  }
  const trades = record.sessionTrades ?? 0;
  const wins = record.sessionWins ?? 0;
  const losses = record.sessionLosses ?? 0;
  const evens = record.sessionBreakEvens ?? 0;
  const decided = wins + losses + evens;
  const closed = Math.min(Math.max(record.sessionClosed ?? 0, decided), Math.max(trades, decided));
  return { orders: trades, opened: Math.max(0, trades - closed), closed, wins, losses, evens, noResult: Math.max(0, closed - decided) };
}

function StatusPanel({ record, onClose }: { record: SentinelRecord; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const accounts = useExchanges((s) => s.connected);
  const busy = useSentinelStore((s) => s.busy);
  const models = useModelStore((s) => s.models);
  const now = useNow(1_000);
  const [confirming, setConfirming] = useState(false);
  const { equity, start, peak } = useSentinelEquity(record);
  const look = sentinelLook(record);
  const exchange = record.exchange ?? '';
  const changePct = start > 0 ? ((equity - start) / start) * 100 : 0;
  const shield = record.drawdownShieldPct ?? 5;
  const dd = peak > 0 ? Math.max(0, ((peak - equity) / peak) * 100) : 0;
  const counts = tradeCounts(record);
  const watch = record.permissions?.watchOnly === true;
  const currency = record.currency || 'USD';
  const model = record.model ? (findModel(record.model, models ?? undefined)?.display ?? record.model) : null;
  const store = useSentinelStore.getState();
  const busyText = busy === 'off' ? t('sentinel.turning_off', 'Turning off…') : busy === 'pause' ? t('sentinel.pausing', 'Pausing…') : busy === 'resume' ? t('sentinel.resuming', 'Resuming…') : null;
  return (
    <div className="w-80 p-3 text-sm" data-testid="sentinel-status-panel">
      <div className="flex items-center justify-between gap-2">
        <span className="truncate font-semibold text-fg-1">{sentinelAccountLabel(exchange, record.accountId, record.cashMode === 'test', accounts)}</span>
        <span className="font-mono text-xs text-fg-3" data-testid="sentinel-run-time">{runLength(sentinelRunSeconds(record, now))}</span>
      </div>
      {look.onHold && (
        <div className="mt-2 rounded border border-rose-500/40 bg-rose-500/10 p-2 text-xs">
          <div className="font-semibold text-rose-400">{scansOnHoldLabel(record.scansOnHold?.code)}</div>
          <div className="text-fg-2">{t('sentinel.hold_guard_still_runs', 'Drawdown shield and risk limits are still checked every 30 seconds. Scans resume on their own when the limit resets.')}</div>
        </div>
      )}
      {look.paused && (
        <div className="mt-2 rounded border border-warn/40 bg-warn/10 p-2 text-xs" data-testid="sentinel-paused-note">
          <div className="font-semibold text-warn">{pausedReasonLabel(record.pausedReason ?? 'user') || t('sentinel.paused_state', 'Paused')}</div>
          {record.pausedDetail && <div className="text-fg-2">{record.pausedDetail}</div>}
        </div>
      )}
      <div className="mt-3 flex items-baseline justify-between">
        <span className="text-xs text-fg-3">{t('sentinel.equity', 'Equity')}</span>
        <span className="font-mono text-fg-1">{sentinelMoney(equity, currency)}</span>
      </div>
      <div className="text-right text-xs text-fg-3">
        {Math.abs(changePct) < 0.005 ? t('sentinel.unchanged', 'unchanged') : <span className={changePct > 0 ? 'text-pos' : 'text-neg'}>{signedPct(changePct)}</span>}{' '}
        {t('sentinel.since_start', 'since start')}
      </div>
      <div className="mt-1 flex justify-between text-xs text-fg-3">
        <span>{t('sentinel.start', 'Start')} {sentinelMoney(start, currency)}</span>
        <span>{t('sentinel.peak', 'Peak')} {sentinelMoney(peak, currency)}</span>
      </div>
      <div className="mt-2 flex justify-between text-xs">
        <span className="text-fg-3">{t('sentinel.drawdown', 'Drawdown')}</span>
        <span className="font-mono text-fg-2">{pct(dd)} / {pct(shield, 0)}</span>
      </div>
      <div className="mt-1 h-1.5 overflow-hidden rounded bg-bg-3">
        <div className={`h-full ${dd / shield >= 0.8 ? 'bg-neg' : dd / shield >= 0.5 ? 'bg-warn' : 'bg-teal-500'}`} style={{ width: `${Math.min(100, (dd / shield) * 100)}%` }} />
      </div>
      <div className="mt-2 text-xs text-fg-2">
        <span className="text-fg-3">{t('app.trades', 'Trades')}</span>{' '}
        {counts.wins} {t('sentinel.won', 'won')} · {counts.losses} {t('sentinel.lost', 'lost')}
        {counts.evens > 0 && <> · {counts.evens} {t('sentinel.even', 'even')}</>}
        {' · '}
        {counts.orders === 0
          ? t('sentinel.trades_none', 'none yet')
          : t('sentinel.trades_open_closed', '{open} open now · {closed} closed', { open: counts.opened, closed: counts.closed })}
        {counts.noResult > 0 && (
          <span title={t('sentinel.trades_no_result_tip', "Closed, but the exchange's trade history does not show the entry price (opened before the history starts, or outside the app), so there is no profit or loss figure. Not counted as won or lost.")}>
            {' · '}{t('sentinel.trades_no_result', '{count} closed with no known result', { count: counts.noResult })}
          </span>
        )}
      </div>
      <div className="mt-1 text-xs text-fg-3" data-testid="sentinel-perm-line">
        {t('sentinel.shield_pct', 'Shield {pct}%', { pct: shield })} · {watch ? t('sentinel.perm_watch_only', 'watches and reports only') : t('sentinel.perm_trades_on_own', 'trades on its own')}
        {model && <> · {t('sentinel.uses_model', 'uses {model}', { model })}</>}
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        {busyText ? (
          <span className="flex items-center gap-1 text-xs text-fg-2"><Loader2 size={12} className="animate-spin" aria-hidden />{busyText}</span>
        ) : (
          <>
            {look.paused ? (
              <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => void store.resume(exchange)}>{t('sentinel.resume', 'Resume')}</button>
            ) : (
              <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => void store.pause(exchange)}>{t('sentinel.pause', 'Pause')}</button>
            )}
            <button
              type="button"
              title={t('sentinel.expand_tooltip', 'Open Didizaza Duvizeze full screen: what it holds, every trade and its live stream')}
              className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3"
              onClick={() => {
                onClose();
                void useSentinelScreen.getState().openView(record);
              }}
            >
              {t('sentinel.expand', 'Expand')}
            </button>
            <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => { onClose(); store.openConfigModal(); }}>
              {t('sentinel.configure', 'Configure')}
            </button>
            <button type="button" className="rounded border border-neg/50 px-2 py-1 text-xs text-neg hover:bg-neg/10" onClick={() => setConfirming(true)}>
              {t('sentinel.disarm', 'Turn off')}
            </button>
          </>
        )}
      </div>
      {confirming && !busyText && <TurnOffChoice record={record} onDone={() => setConfirming(false)} />}
    </div>
  );
}

function Popover({ onInvoke, onClose }: { onInvoke(): void; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const accounts = useExchanges((s) => s.connected);
  const choice = armChoice(accounts);
  // With accounts connected but none to be told, the dialog it opens says why.
  const target = choice.target ?? (accounts.length > 0 ? {} : null);
  const label = choiceLabel(choice, accounts);
  return (
    <div className="w-80 p-3 text-sm" data-testid="sentinel-popover">
      <div className="font-semibold text-fg-1">{t('sentinel.title', 'Didizaza Duvizeze')}</div>
      <div className="text-xs text-fg-3">{t('sentinel.modal_subtitle_plan', 'Market guardian and opportunity scanner')}</div>
      <p className="mt-2 text-xs text-fg-2">
        {target
          ? t('sentinel.info_body', 'Didizaza Duvizeze stays active 24/7 watching your portfolio on {exchange}. It guards against drawdowns, captures opportunities, tracks wins & losses, notifies you of critical market alerts while you are away, and logs thoughts directly to its dedicated chat.', { exchange: label })
          : t('sentinel.info_body_no_account', 'Didizaza Duvizeze stays active 24/7 watching your connected portfolio. It guards against drawdowns, captures opportunities, tracks wins & losses, notifies you of critical market alerts while you are away, and logs thoughts directly to its dedicated chat.')}
      </p>
      {target ? (
        <button type="button" className="mt-3 w-full rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-bg-1" onClick={onInvoke}>
          {t('sentinel.invoke_on_exchange', 'Invoke on {exchange}', { exchange: label })}
        </button>
      ) : (
        <button
          type="button"
          className="mt-3 w-full rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3"
          onClick={() => {
            onClose();
            useUiIntents.getState().setRequestedModal('exchanges');
          }}
        >
          {t('sentinel.connect_to_arm', 'Connect an account to turn on Didizaza Duvizeze')}
        </button>
      )}
    </div>
  );
}

export function SentinelHeaderControl(): ReactNode {
  const t = useI18n((s) => s.t);
  const compact = useHeaderCollapsed(HEADER_LEVELS.sentinel);
  const record = useSentinelStore((s) => s.sentinel);
  const armOpen = useSentinelStore((s) => s.isArmModalOpen);
  const configOpen = useSentinelStore((s) => s.isConfigModalOpen);
  const initialDirective = useSentinelStore((s) => s.initialDirective);
  const screenOpen = useSentinelScreen((s) => s.open);
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const active = isActive(record) ? record : null;
  const look = sentinelLook(active);
  const { equity, start } = useSentinelEquity(active);
  const polling = !!active && !look.paused;

  useEffect(() => {
    void useSentinelStore.getState().fetchStatus();
  }, []);

  useEffect(() => {
    if (!polling) return undefined;
    useSentinelStore.getState().poll();
    return () => useSentinelStore.getState().stopPolling();
  }, [polling]);

  useEffect(() => {
    if (!open || !active?.exchange) return;
    void useSentinelStore.getState().fetchActivity(active.exchange, 20);
    void useSentinelStore.getState().fetchStats(active.exchange);
  }, [open, active?.exchange]);

  const changePct = start > 0 ? ((equity - start) / start) * 100 : 0;
  const holding = active ? sentinelHoldingCount(active) : 0;
  return (
    <div className="shrink-0" data-no-drag data-testid="sentinel-header-control">
      <button
        ref={trigger}
        type="button"
        aria-expanded={open}
        data-testid="sentinel-header-button"
        data-state={active ? (look.paused ? 'paused' : 'on') : 'off'}
        className={`flex h-8 items-center gap-1.5 rounded-full border px-3 text-xs ${active ? LOOK_CLASS[look.color] : 'border-line text-fg-2 hover:bg-bg-3'}`}
        onClick={() => setOpen(!open)}
      >
        <Radar size={14} aria-hidden className={look.spin ? 'animate-[spin_1.8s_linear_infinite]' : ''} />
        {!compact && <span className="font-medium">{t('sentinel.title', 'Didizaza Duvizeze')}</span>}
        {active?.exchange && <VenueLogo name={active.exchange} size={14} />}
        {active && !screenOpen && (
          <span className="font-mono" data-testid="sentinel-pill-change">
            {signedPct(changePct)}
            {holding > 0 && <> · {t('sentinel.pill_holding', '{n} holding', { n: holding })}</>}
          </span>
        )}
      </button>
      <AnchoredMenu anchor={trigger} open={open} onClose={() => setOpen(false)} width={320} testId="sentinel-header-menu">
          {active ? (
            <StatusPanel record={active} onClose={() => setOpen(false)} />
          ) : (
            <Popover
              onClose={() => setOpen(false)}
              onInvoke={() => {
                setOpen(false);
                useSentinelStore.getState().openArmModal();
              }}
            />
          )}
      </AnchoredMenu>
      {armOpen && (
        <SentinelArmDialog initialDirective={initialDirective} onClose={() => useSentinelStore.getState().closeArmModal()} />
      )}
      {configOpen && active && <SentinelArmDialog configureMode onClose={() => useSentinelStore.getState().closeConfigModal()} />}
    </div>
  );
}

export default SentinelHeaderControl;

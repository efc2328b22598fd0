// The Sentinel's full screen: header with the mode switch and turn off, the account with its live
// line, drawdown and money kept safe, the market-closed note, the plan and the brief. Holdings,
// bots, rules, trades, watch lists, schedules and alerts have their places in the body.
import { Loader2, Minimize2, Radar } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { AnchoredMenu } from '../../core/window/AnchoredMenu';
import { useI18n } from '../../core/i18n/store';
import { isLiveSocketHealthy, useSentinelHoldingsRefresh } from '../../core/live';
import { useLivePrices } from '../../core/prices';
import { useLivePriceSubscriptions } from '../../core/prices/hooks';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { permissionsFor, type SentinelMode } from '../account';
import {
  isActive, sentinelHolds, unreadablePlanParts, sentinelLook, sentinelRunSeconds, useSentinelStore, type SentinelRecord,
} from '../store';
import { buildSentinelView, followedSymbols, livePrice, readWatching, snapshotEquity, venuePrices, type SentinelView } from './model';
import { sentinelFeed } from './feed';
import { addSamples, watchedMarkets } from './watch';
import { clockTime, moneyIn, pct, planValue, runLength, signedMoney, signedPct } from './sectionText';
import { UnreadableNote } from './Section';
import { HoldingsSection } from './HoldingsSection';
import { BotsSection } from './BotsSection';
import { TickRulesSection } from './TickRulesSection';
import { TradesSection } from './TradesSection';
import { WatchingSection } from './WatchingSection';
import { WatchMarketsSection } from './WatchMarketsSection';
import { SchedulesSection } from './SchedulesSection';
import { keepSentence, opensInLabel, planAskChips, planModeName, planRows, planSentence, share } from './planText';
import { sentinelStage } from './focus';
import { useSentinelScreen } from './screenStore';
import { sentinelMoney, useNow } from '../figures';

const SAMPLES = 180;


/**
 * A question under its trigger, closed by Escape or a press outside. It is drawn in the menu layer
 * over every panel (a portal), so the agent panel beside a narrow screen never cuts it off.
 */
function Question({ anchor, title, body, confirm, onConfirm, onCancel, extra }: {
  anchor: RefObject<HTMLElement | null>; title: string; body?: string; confirm: string; onConfirm(): void; onCancel(): void; extra?: ReactNode;
}) {
  const t = useI18n((s) => s.t);
  return (
    <AnchoredMenu anchor={anchor} open onClose={onCancel} width={320} className="rounded-xl p-3 text-sm shadow-2xl" testId="sentinel-question">
      <div className="font-semibold text-fg-1">{title}</div>
      {body && <p className="mt-1 text-xs text-fg-2">{body}</p>}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-2 hover:bg-bg-3" onClick={onCancel}>{t('app.cancel', 'Cancel')}</button>
        {extra}
        <button type="button" className="rounded bg-accent px-2 py-1 text-xs font-semibold text-bg-1" onClick={onConfirm}>{confirm}</button>
      </div>
    </AnchoredMenu>
  );
}

function ModeSwitch({ record, watch }: { record: SentinelRecord; watch: boolean }) {
  const t = useI18n((s) => s.t);
  const busy = useSentinelStore((s) => s.busy);
  const [asking, setAsking] = useState<SentinelMode | null>(null);
  const switcher = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);
  const [switching, setSwitching] = useState(false);
  const current: SentinelMode = watch ? 'watch' : 'trade';
  const go = async (mode: SentinelMode) => {
    setAsking(null);
    setSwitching(true);
    // The whole permissions of the chosen mode, as the dialog sends them.
    const ok = await useSentinelStore.getState().updateConfig(record.exchange ?? '', { permissions: permissionsFor(mode) });
    setSwitching(false);
    setFailed(!ok);
  };
  const option = (mode: SentinelMode, label: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={current === mode}
      disabled={!!busy || switching}
      data-testid={`sentinel-switch-${mode}`}
      className={`rounded-md px-2.5 py-1 text-xs ${current === mode ? 'bg-accent text-bg-1' : 'text-fg-2 hover:bg-bg-3'} disabled:opacity-50`}
      onClick={() => mode !== current && setAsking(mode)}
    >
      {label}
    </button>
  );
  return (
    <div className="relative flex items-center gap-2">
      <div ref={switcher} role="radiogroup" className="flex rounded-lg border border-line p-0.5">
        {option('watch', t('sentinel.mode_watch_title', 'Watch and tell me'))}
        {option('trade', t('sentinel.mode_trade_title', 'Trade for me'))}
      </div>
      {switching && <Loader2 size={12} className="animate-spin text-fg-3" aria-hidden />}
      {failed && <span role="alert" className="text-xs text-neg">{t('sentinel.brief_switch_failed', 'It could not switch just now. Try again in a minute.')}</span>}
      {asking === 'watch' && (
        <Question
          anchor={switcher}
          title={t('sentinel.switch_watch_q', 'Switch to Watch and tell me?')}
          body={t('sentinel.switch_watch_body', 'It stops buying and selling. Coins it holds keep their stop and target on the exchange.')}
          confirm={t('sentinel.switch_confirm', 'Switch')}
          onConfirm={() => void go('watch')}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking === 'trade' && (
        <Question
          anchor={switcher}
          title={t('sentinel.switch_trade_q', 'Switch to Trade for me?')}
          body={t('sentinel.switch_trade_body', "It starts trading by its plan again, inside this account's risk limits. You can change the plan any time: just tell it in the chat.")}
          confirm={t('sentinel.switch_confirm', 'Switch')}
          onConfirm={() => void go('trade')}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}

function ScreenHeader({ record, view, now }: { record: SentinelRecord; view: SentinelView; now: number }) {
  const t = useI18n((s) => s.t);
  const busy = useSentinelStore((s) => s.busy);
  const [confirmOff, setConfirmOff] = useState(false);
  const offButton = useRef<HTMLButtonElement>(null);
  const look = sentinelLook(record);
  const exchange = record.exchange ?? '';
  const store = useSentinelStore.getState();
  const holds = sentinelHolds(record);
  const off = (keep: boolean) => {
    setConfirmOff(false);
    void store.disarm(exchange, { keep });
  };
  const status = busy === 'off' ? t('sentinel.turning_off', 'Turning off…') : look.paused ? t('sentinel.paused_state', 'Paused') : null;
  return (
    <div className="flex flex-wrap items-center gap-3 border-b border-line px-4 py-2.5">
      <Radar size={18} aria-hidden className={`text-teal-400 ${look.spin ? 'animate-[spin_1.8s_linear_infinite]' : ''}`} />
      <h2 className="text-base font-semibold text-fg-1">{t('sentinel.title', 'Didizaza Duvizeze')}</h2>
      <ModeSwitch record={record} watch={view.watch} />
      {status && <span className="text-xs text-warn" data-testid="sentinel-screen-status">{status}</span>}
      <div className="flex-1" />
      <span className="flex items-center gap-1.5 text-xs">
        {exchange && <VenueLogo name={exchange} size={16} />}
        <span className={`rounded px-1.5 py-0.5 font-semibold ${record.cashMode === 'live' ? 'bg-pos/15 text-pos' : 'bg-info/15 text-info'}`}>
          {record.cashMode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}
        </span>
      </span>
      <span className="font-mono text-xs text-fg-2" title={t('sentinel.ran_for', 'How long this run has been on')}>{runLength(sentinelRunSeconds(record, now))}</span>
      {sentinelStage() && (
        <button
          type="button"
          title={t('sentinel.open_chart_tip', 'Open the chart over this screen. Back to Didizaza Duvizeze on the chart brings you here again.')}
          className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3"
          data-testid="sentinel-open-chart"
          onClick={() => sentinelStage()?.openByUser(exchange, record.accountId || undefined, view.holdings.find((h) => h.symbol)?.symbol)}
        >
          {t('sentinel.open_chart', 'Chart')}
        </button>
      )}
      {look.paused ? (
        <button type="button" disabled={!!busy} className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => void store.resume(exchange)}>{t('sentinel.resume', 'Resume')}</button>
      ) : (
        <button type="button" disabled={!!busy} className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => void store.pause(exchange)}>{t('sentinel.pause', 'Pause')}</button>
      )}
      <span className="relative">
        <button ref={offButton} type="button" disabled={!!busy} className="rounded border border-neg/50 px-2 py-1 text-xs text-neg hover:bg-neg/10" onClick={() => setConfirmOff(true)}>
          {t('sentinel.turn_off', 'Turn off')}
        </button>
        {confirmOff && (holds ? (
          <Question
            anchor={offButton}
            title={t('chat.turn_off_q', 'Turn off?')}
            body={t('sentinel.turn_off_holds', 'It holds positions. Sell them, or keep them with their stop and target on the exchange?')}
            confirm={t('sentinel.turn_off_sell', 'Sell and turn off')}
            onConfirm={() => off(false)}
            onCancel={() => setConfirmOff(false)}
            extra={<button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => off(true)}>{t('sentinel.turn_off_keep', 'Keep and turn off')}</button>}
          />
        ) : (
          <Question anchor={offButton} title={t('chat.turn_off_q', 'Turn off?')} confirm={t('app.yes', 'Yes')} onConfirm={() => off(true)} onCancel={() => setConfirmOff(false)} />
        ))}
      </span>
      <button
        type="button"
        title={t('sentinel.minimize_title_v2', 'Back to your account and charts. Expand in its chat, or the Didizaza Duvizeze button at the top, brings this back.')}
        className="flex items-center gap-1 rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3"
        onClick={() => useSentinelScreen.getState().minimize(record)}
      >
        <Minimize2 size={12} aria-hidden />
        {t('sentinel.minimize', 'Minimize')}
      </button>
    </div>
  );
}

function EquityLine({ values, start, peakIndex }: { values: readonly number[]; start: number; peakIndex: number }) {
  const t = useI18n((s) => s.t);
  if (values.length < 2) return <div className="h-28" />;
  const lo = Math.min(start, ...values);
  const hi = Math.max(start, ...values);
  const span = hi - lo || 1;
  const x = (i: number) => (i / (values.length - 1)) * 100;
  const y = (v: number) => 96 - ((v - lo) / span) * 92;
  const points = values.map((v, i) => `${x(i)},${y(v)}`).join(' ');
  const last = values.length - 1;
  return (
    <div className="relative">
    <span className="absolute left-0 text-[10px] text-fg-3" style={{ top: `calc(${y(start)}% - 14px)` }}>{t('sentinel.chart_start', 'Start')}</span>
    <svg viewBox="0 0 100 100" preserveAspectRatio="none" className="h-28 w-full" data-testid="sentinel-equity-line">
      <line x1="0" x2="100" y1={y(start)} y2={y(start)} stroke="currentColor" className="text-fg-3" strokeDasharray="2 2" strokeWidth="0.4" vectorEffect="non-scaling-stroke" />
      <polyline points={points} fill="none" stroke="currentColor" className="text-teal-400" strokeWidth="1.5" vectorEffect="non-scaling-stroke" />
      <circle cx={x(peakIndex)} cy={y(values[peakIndex]!)} r="1.2" className="fill-pos" />
      <circle cx={x(last)} cy={y(values[last]!)} r="1.5" className="fill-teal-300" />
    </svg>
    </div>
  );
}

function lastSavedAt(record: SentinelRecord): number {
  const last = record.equityLine?.at(-1);
  return Array.isArray(last) && typeof last[0] === 'number' ? last[0] : 0;
}

function AccountSection({ record, view, samples }: { record: SentinelRecord; view: SentinelView; samples: ReadonlyArray<readonly [number, number]> }) {
  const t = useI18n((s) => s.t);
  const currency = record.currency || 'USD';
  const running = !sentinelLook(record).paused;
  const dd = view.drawdown;
  const limit = dd ? pct(dd.limitPct, Number.isInteger(dd.limitPct) ? 0 : 1) : '';
  const keep = view.plan.keep;
  const keepRule = !(keep.share > 0) ? t('sentinel.kept_rule_off', 'Nothing is set aside.')
    : keep.mode === 'account' ? t('sentinel.kept_rule_account', 'Every hour {share} of the account is set aside.', { share: share(keep.share) })
      : keep.mode === 'high' ? t('sentinel.kept_rule_high', '{share} of each new high is set aside.', { share: share(keep.share) })
        : t('sentinel.kept_rule_profit', "Every hour {share} of that hour's profit is set aside.", { share: share(keep.share) });
  const since = lastSavedAt(record);
  const line = [...view.line.slice(0, -1), ...samples.filter(([at]) => at > since).map(([, v]) => v), view.equity];
  const values = line.length >= 2 ? line : view.line;
  const peakIndex = values.lastIndexOf(Math.max(...values));
  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4" data-testid="sentinel-account">
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-semibold text-fg-1">{t('sentinel.live_account', 'Account')}</h3>
        {running && <span className="rounded bg-pos/15 px-1.5 text-[10px] font-semibold text-pos">{t('sentinel.live_tape', 'Live')}</span>}
      </div>
      <div className="mt-2 flex flex-wrap items-baseline gap-3">
        <span className="font-mono text-2xl text-fg-1" data-testid="sentinel-equity">{sentinelMoney(view.equity, currency)}</span>
        <span className={`font-mono text-sm ${view.change >= 0 ? 'text-pos' : 'text-neg'}`}>{signedMoney((v) => sentinelMoney(v, currency), view.change)}</span>
        <span className="text-xs text-fg-3">{t('sentinel.live_this_run', '{pct} this run', { pct: signedPct(view.changePct) })}</span>
      </div>
      <div className="mt-1 flex gap-4 text-xs text-fg-3">
        <span>{t('sentinel.live_started', 'Started at')} {sentinelMoney(view.start, currency)}</span>
        <span>{t('sentinel.live_peak', 'Peak')} {sentinelMoney(view.peak, currency)}</span>
        <span>{t('sentinel.live_lowest', 'Lowest')} {sentinelMoney(view.low, currency)}</span>
      </div>
      <EquityLine values={values} start={view.start} peakIndex={peakIndex} />
      {dd && (
        <div
          className="mt-2"
          title={view.watch
            ? t('sentinel.dd_explain_watch', 'If the account falls {limit} from its highest point during this run, Didizaza Duvizeze tells you. It never sells anything.', { limit })
            : t('sentinel.dd_explain', 'If the account falls {limit} from its highest point during this Didizaza Duvizeze run, everything it bought is sold and this account is stopped.', { limit })}
        >
          <div className="flex justify-between text-xs">
            <span className="text-fg-3">{t('sentinel.dd_label', 'Drawdown')} <span className="font-mono text-fg-2">{pct(dd.pct)}</span></span>
            <span className="text-fg-3">{t('sentinel.dd_limit', 'limit {limit}', { limit })}</span>
          </div>
          <div className="mt-1 h-2 overflow-hidden rounded bg-bg-3">
            <div className={`h-full ${dd.used >= 0.8 ? 'bg-neg' : dd.used >= 0.5 ? 'bg-warn' : 'bg-teal-500'}`} style={{ width: `${Math.min(100, dd.used * 100)}%` }} />
          </div>
        </div>
      )}
      {!view.watch && (
        <div className="mt-3 rounded-lg border border-line bg-bg-1 p-3 text-xs" data-testid="sentinel-kept">
          <div className="flex justify-between">
            <span className="font-semibold text-fg-1">{t('sentinel.kept_safe', 'Kept safe')} <span className="font-mono">{sentinelMoney(view.kept, currency)}</span></span>
            {running && keep.share > 0 && view.keptNextInMs !== null && (
              <span className="text-fg-3">{t('sentinel.kept_next', 'next in {time}', { time: runLength(view.keptNextInMs / 1000) })}</span>
            )}
          </div>
          <div className="mt-1 text-fg-2">{keepRule}</div>
          <div className="text-fg-3">{t('sentinel.kept_how', 'It stays in your account and is never traded again.')}</div>
        </div>
      )}
    </section>
  );
}

function MarketClosed({ view }: { view: SentinelView }) {
  const t = useI18n((s) => s.t);
  if (!view.marketClosed) return null;
  return (
    <section className="rounded-xl border border-warn/40 bg-warn/10 p-3 text-sm" data-testid="sentinel-market-closed">
      <div className="flex justify-between">
        <span className="font-semibold text-warn">{t('sentinel.market_closed', 'Markets closed')}</span>
        <span className="text-xs text-fg-2">{t('sentinel.market_closed_opens_in', 'Opens in {time}', { time: opensInLabel(view.marketClosed.opensInMs) })}</span>
      </div>
      <p className="mt-1 text-xs text-fg-2">
        {view.accountKind === 'stocks'
          ? t('sentinel.market_closed_stocks_note', 'The US stock market is shut right now. It keeps guarding your account and starts checking again at the open.')
          : t('sentinel.market_closed_forex_note', 'Forex and CFD markets are shut right now. It keeps guarding your account and starts checking again at the open.')}
      </p>
    </section>
  );
}

function PlanCard({ record, view, now }: { record: SentinelRecord; view: SentinelView; now: number }) {
  const t = useI18n((s) => s.t);
  const [undone, setUndone] = useState<string | null>(null);
  const plan = view.plan;
  const newest = view.planChanges[0];
  // The rows the newest change touched light up for its first 4 s.
  const fresh = newest && now - Date.parse(String(newest.at)) < 4_000;
  const changedKeys = new Set(fresh && Array.isArray(newest.changes) ? newest.changes.map((c) => String((c as { key?: unknown }).key)) : []);
  const rowChanged = (key: string) => changedKeys.has(key) || (key === 'buy_when' && ['mode', 'timetable', 'pace'].some((k) => changedKeys.has(k)));
  const keep = keepSentence(plan);
  const hasTarget = plan.hunt.target > 0;
  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4" data-testid="sentinel-plan">
      <div className="flex items-baseline justify-between">
        <h3 className="text-sm font-semibold text-fg-1">{t('sentinel.plan_title', 'The plan right now')}</h3>
        <span className="text-xs text-teal-400">{planModeName(plan, view.mode)}</span>
      </div>
      <UnreadableNote count={unreadablePlanParts(record.tradingPlan)} testId="sentinel-plan-unreadable" className="mt-1" />
      <p className="mt-2 text-sm text-fg-2">{planSentence(plan, view.mode, view.accountKind)}{keep && <> {keep}</>}</p>
      <dl className="mt-3 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-xs">
        {planRows(plan, view.mode).map((row) => (
          <div key={row.key} className={`contents ${rowChanged(row.key) ? 'text-accent' : ''}`}>
            <dt className="text-fg-3">{row.label}</dt>
            <dd className="text-fg-1">{row.value}</dd>
          </div>
        ))}
      </dl>
      {plan.timetable.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1">
          {plan.timetable.map((e) => (
            <span key={`${e.at}-${e.mode}`} className="rounded-full border border-line px-2 py-0.5 text-[11px] text-fg-2">
              {t('sentinel.plan_from', 'From {at}: {mode}', { at: e.at, mode: planModeName({ ...plan, name: undefined }, e.mode) })}
            </span>
          ))}
        </div>
      )}
      <div className="mt-3 space-y-1 text-xs">
        {view.planChanges.length === 0 ? (
          <p className="text-fg-3">{t('sentinel.plan_started', 'Started with the default plan. Ask in the chat to change it.')}</p>
        ) : view.planChanges.slice(0, 6).map((c, i) => {
          const said = String(c.said ?? '');
          const at = String(c.at ?? '');
          const changes = Array.isArray(c.changes) ? c.changes.map((x) => {
            const ch = (x ?? {}) as { key?: unknown; from?: unknown; to?: unknown };
            return `${String(ch.key)}: ${planValue(ch.from)} → ${planValue(ch.to)}`;
          }).join('; ') : '';
          const undoable = i === 0 && !!c.before && said !== 'Undo';
          return (
            <div key={`${at}-${i}`} className="flex items-center gap-2" title={changes}>
              <span className="font-mono text-fg-3">{Number.isFinite(Date.parse(at)) ? clockTime(Date.parse(at), false) : ''}</span>
              <span className="text-fg-3">{c.by === 'sentinel' ? t('sentinel.plan_by_sentinel', 'Didizaza Duvizeze') : t('sentinel.plan_by_you', 'You')}</span>
              <span className="flex-1 truncate text-fg-1">{said === 'Undo' ? t('sentinel.plan_undo', 'Undo') : said}</span>
              {undoable && (undone === at ? (
                <span className="text-fg-3">{t('sentinel.plan_undone', 'Undone')}</span>
              ) : (
                <button
                  type="button"
                  className="rounded border border-line px-1.5 text-fg-1 hover:bg-bg-3"
                  onClick={async () => {
                    if (await useSentinelStore.getState().undoPlan(record.exchange ?? '', at)) setUndone(at);
                  }}
                >
                  {t('sentinel.plan_undo', 'Undo')}
                </button>
              ))}
            </div>
          );
        })}
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-1 text-xs">
        <span className="text-fg-3">{t('sentinel.plan_ask', 'Ask it to')}</span>
        {planAskChips(view.accountKind, hasTarget).map((chip) => (
          <button
            key={chip.key}
            type="button"
            className="rounded-full border border-line px-2 py-0.5 text-fg-2 hover:bg-bg-3"
            onClick={() => void useSentinelStore.getState().instruct(record.exchange ?? '', chip.text)}
          >
            {chip.text}
          </button>
        ))}
      </div>
    </section>
  );
}

function Brief({ record, view }: { record: SentinelRecord; view: SentinelView }) {
  const t = useI18n((s) => s.t);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [failed, setFailed] = useState<string | null>(null);
  const [confirmTrade, setConfirmTrade] = useState(false);
  const [switching, setSwitching] = useState(false);
  const tradeButton = useRef<HTMLButtonElement>(null);
  const exchange = record.exchange ?? '';
  const switchTo = async (mode: SentinelMode) => {
    setConfirmTrade(false);
    setSwitching(true);
    const ok = await useSentinelStore.getState().updateConfig(exchange, { permissions: permissionsFor(mode) });
    setSwitching(false);
    setFailed(ok ? null : t('sentinel.brief_switch_failed', 'It could not switch just now. Try again in a minute.'));
  };
  const save = async () => {
    const ok = await useSentinelStore.getState().updateConfig(exchange, { customDirective: draft.trim() });
    if (ok) {
      setEditing(false);
      setFailed(null);
    } else setFailed(t('sentinel.brief_failed', 'That did not save. Try again.'));
  };
  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4 text-sm" data-testid="sentinel-brief">
      <div className="relative flex gap-2">
        <button type="button" disabled={switching} className={`rounded px-2 py-1 text-xs ${view.watch ? 'bg-accent text-bg-1' : 'border border-line text-fg-2'}`} onClick={() => !view.watch && void switchTo('watch')}>
          {t('sentinel.mode_watch_title', 'Watch and tell me')}
        </button>
        <button ref={tradeButton} type="button" disabled={switching} className={`rounded px-2 py-1 text-xs ${!view.watch ? 'bg-accent text-bg-1' : 'border border-line text-fg-2'}`} onClick={() => view.watch && setConfirmTrade(true)}>
          {t('sentinel.mode_trade_title', 'Trade for me')}
        </button>
        {switching && <span className="text-xs text-fg-3">{t('sentinel.brief_switching', 'Switching...')}</span>}
        {confirmTrade && (
          <Question
            anchor={tradeButton}
            title={t('sentinel.mode_trade_title', 'Trade for me')}
            body={t('sentinel.brief_trade_confirm', "It will start buying and selling with its plan, inside this account's risk limits. You can change the plan any time: just tell it in the chat.")}
            confirm={t('sentinel.brief_trade_go', 'Start trading')}
            onConfirm={() => void switchTo('trade')}
            onCancel={() => setConfirmTrade(false)}
          />
        )}
      </div>
      {view.watch && <p className="mt-2 text-xs text-fg-2">{t('sentinel.brief_watch_note', 'It never buys or sells. Anything held keeps its stop and target on the exchange.')}</p>}
      <div className="mt-3 flex items-center justify-between">
        <h3 className="text-xs font-semibold text-fg-1">{t('sentinel.brief_mind', 'What it keeps in mind')}</h3>
        {!editing && (
          <button type="button" className="text-xs text-accent" onClick={() => { setDraft(record.customDirective ?? ''); setEditing(true); }}>
            {t('sentinel.brief_edit', 'Edit')}
          </button>
        )}
      </div>
      {editing ? (
        <div className="mt-1 flex flex-col gap-2">
          <textarea value={draft} maxLength={2000} rows={3} className="rounded-lg border border-line bg-bg-1 px-2 py-1 text-sm text-fg-1" onChange={(e) => setDraft(e.target.value)} />
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-2" onClick={() => setEditing(false)}>{t('app.cancel', 'Cancel')}</button>
            <button type="button" className="rounded bg-accent px-2 py-1 text-xs font-semibold text-bg-1" onClick={() => void save()}>{t('app.save', 'Save')}</button>
          </div>
        </div>
      ) : (
        <p className="mt-1 text-xs whitespace-pre-wrap text-fg-2">
          {record.customDirective?.trim() || t('sentinel.brief_mind_empty', 'Nothing yet. Tell it what to focus on, for example: keep losses small, or watch gold.')}
        </p>
      )}
      {failed && <p role="alert" className="mt-1 text-xs text-neg">{failed}</p>}
    </section>
  );
}

export interface SentinelLiveScreenProps {
  record: SentinelRecord;
}

export function SentinelLiveScreen({ record }: SentinelLiveScreenProps): ReactNode {
  const activity = useSentinelStore((s) => s.activity);
  const activityUnreadable = useSentinelStore((s) => s.activityUnreadable);
  const snapshot = useSentinelStore((s) => s.holdingsSnapshot);
  // Prices are read on the 1 s clock, not on every tick of up to 28 markets.
  const prices = useLivePrices.getState().prices;
  const now = useNow(1000);
  const [samples, setSamples] = useState<Array<readonly [number, number]>>([]);
  const exchange = record.exchange ?? '';
  useSentinelHoldingsRefresh(exchange);
  useLivePriceSubscriptions(exchange, followedSymbols(record, snapshot?.holdings ?? []));
  const live = venuePrices(prices, exchange);
  const liveEquity = snapshot && snapshot.exchange.toLowerCase() === exchange.toLowerCase() ? snapshotEquity(snapshot, live, now) : null;
  const view = buildSentinelView(record, activity, now, liveEquity, live);
  const feed = sentinelFeed(record, activity);
  const money = moneyIn(record.currency);
  const running = !record.endedAt && !sentinelLook(record).paused;

  useEffect(() => {
    setSamples((old) => [...old, [now, view.equity] as const].slice(-SAMPLES));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [now]);

  // The screen's own samples of the markets it lists by their live price, once a second.
  const [priceSamples, setPriceSamples] = useState<Record<string, number[]>>({});
  const ownSnapshot = snapshot && snapshot.exchange.toLowerCase() === exchange.toLowerCase() ? snapshot : null;
  const accountHoldings = ownSnapshot?.holdings ?? [];
  const snapshotUnreadable = ownSnapshot?.unreadable ?? 0;
  const priceOf = (symbol: string) => livePrice(live, symbol);
  const sampled = [
    ...(view.watch ? watchedMarkets(record, accountHoldings).map((m) => m.symbol) : []),
    ...readWatching(record).items.filter((w) => !w.blocked).slice(0, 16).map((w) => w.symbol),
  ];
  useEffect(() => {
    setPriceSamples((old) => addSamples(old, Object.fromEntries(sampled.map((s) => [s, priceOf(s)]))));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [now]);

  // Without a healthy /live socket the status is fetched every 3 s.
  useEffect(() => {
    const timer = setInterval(() => {
      if (!isLiveSocketHealthy()) void useSentinelStore.getState().fetchStatus();
    }, 3_000);
    return () => clearInterval(timer);
  }, []);

  return (
    <div className="flex h-full flex-col overflow-hidden bg-bg-1" data-testid="sentinel-live-screen" data-mode={view.watch ? 'watch' : 'trade'}>
      <ScreenHeader record={record} view={view} now={now} />
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto p-4">
        <AccountSection record={record} view={view} samples={samples} />
        <MarketClosed view={view} />
        {!view.watch && <PlanCard record={record} view={view} now={now} />}
        <Brief record={record} view={view} />
        <div className="grid gap-3 xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
          <div className="min-w-0 space-y-3">
            {!view.watch && <HoldingsSection view={view} money={money} exchange={exchange} now={now} snapshotUnreadable={snapshotUnreadable} />}
            <BotsSection bots={record.bots} watch={view.watch} money={money} exchange={exchange} now={now} priceOf={priceOf} />
            <TickRulesSection rules={record.tickRules} state={record.tickRuleState} now={now} />
            <SchedulesSection record={record} watch={view.watch} running={running} now={now} priceOf={priceOf} />
            {!view.watch && <TradesSection feed={feed} view={view} money={money} livePrice={priceOf} unreadable={activityUnreadable} />}
          </div>
          <div className="min-w-0 space-y-3">
            {!view.watch ? (
              <WatchingSection record={record} view={view} samples={priceSamples} priceOf={priceOf} now={now} />
            ) : watchedMarkets(record, accountHoldings).length === 0 && readWatching(record).items.length > 0 ? (
              <WatchingSection record={record} view={view} samples={priceSamples} priceOf={priceOf} now={now} rowsOnly />
            ) : (
              <WatchMarketsSection record={record} holdings={accountHoldings} samples={priceSamples} priceOf={priceOf} unreadable={snapshotUnreadable} />
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

/** The screen for the store's active record, or nothing. */
export function SentinelLiveView(): ReactNode {
  const record = useSentinelStore((s) => s.sentinel);
  if (!isActive(record)) return null;
  return <SentinelLiveScreen record={record} />;
}

export default SentinelLiveView;

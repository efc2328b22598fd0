// The header's chip of running Auto Mode runs with its list, and the run banner at the top of the
// conversation that started a run.
import { Clock, Moon, Percent, TrendingUp } from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { switchSessionWithAccountCheck, useSessions } from '../agent/sessions';
import { equityFor, useActiveAccountEquity } from '../core/equity';
import { formatMoney } from '../core/format/money';
import { HEADER_LEVELS, useHeaderCollapsed } from '../core/headerLevel';
import { getFmt, useI18n } from '../core/i18n/store';
import { Tooltip } from '../core/Tooltip';
import { RollingMoney } from '../core/widgets/figures';
import { useTradingState } from '../core/tradingState';
import { AnchoredMenu } from '../core/window/AnchoredMenu';
import { VenueLogo } from '../exchanges/VenueLogo';
import { runSession } from './chatAdapter';
import { endReasonText, runCurrency } from './format';
import { useNow } from '../core/format/clock';
import { goalProgressAxes, leadingAxis, type GoalAxis } from './progress';
import { runAccountId, useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

/** Now, every second while `live` (the shared clock); standing still otherwise. */
function useRunNow(live: boolean): number {
  const now = useNow(live ? 1000 : 0);
  return live ? Math.max(now, Date.now() - 1000) : now;
}

/**
 * The header's equity while the run goes on, when it is of the run's own account (exchange, paper
 * flag and account); an ended run, or one whose account is not the one shown, keeps its own.
 */
function useFresherEquity(run: AutoRun): number {
  const active = useTradingState((s) => s.activeExchange);
  const exchange = run.goal.exchange || active;
  const live = useActiveAccountEquity((s) => {
    // No id is the exchange's default account: another account's equity is never the run's.
    const own = runAccountId(run) || null;
    return (s.accountId || null) === own ? equityFor(s, { exchange, cashMode: run.cash_mode }) : null;
  });
  return run.phase === 'running' && live !== null ? live : run.current_equity_usd;
}

const signed = (v: number) => getFmt().percent(v, 2, true);

export function AutoRunChip(): ReactNode {
  const t = useI18n((s) => s.t);
  const runs = useAutoRunStore((s) => s.runs);
  // A run whose end is not stored yet stays listed, as ending, until it is.
  const active = runs.filter((r) => r.runner !== 'server' && !r.fromHistory && (r.phase === 'running' || r.endUnsaved));
  const compact = useHeaderCollapsed(HEADER_LEVELS.picker);
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  if (active.length === 0) return null;
  const n = active.length;
  const title = n > 1 ? t('auto.n_runs_active_title', '{count} auto runs active', { count: n }) : t('auto.one_run_active_title', '1 auto run active');
  const logos = active.map((r) => r.goal.exchange).filter((e): e is string => !!e).slice(0, 3);
  return (
    <>
      <Tooltip content={title} position="bottom">
        <button
          ref={trigger}
          type="button"
          data-testid="auto-runs-chip"
          aria-label={title}
          aria-expanded={open}
          onClick={() => setOpen((v) => !v)}
          className="flex h-7 items-center gap-1.5 rounded-full border border-accent/40 bg-accent/10 px-2.5 text-xs text-accent hover:bg-accent/20"
        >
          <Moon size={13} aria-hidden className="animate-pulse" />
          <span className="font-semibold tabular-nums">{n}</span>
          {!compact && <span>{n > 1 ? t('auto.run_plural', 'auto runs') : t('auto.run_singular', 'auto run')}</span>}
          {!compact && logos.map((e, i) => <VenueLogo key={`${e}-${i}`} name={e} size={14} />)}
        </button>
      </Tooltip>
      <AnchoredMenu anchor={trigger} open={open} onClose={() => setOpen(false)} width={340} className="p-2" testId="auto-runs-list">
        <div className="px-1 pb-1.5 text-[11px] font-semibold uppercase tracking-wide text-fg-3">{t('insomnia.auto_mode', 'Auto Mode')}</div>
        <div className="flex max-h-[420px] flex-col gap-2 overflow-y-auto">
          {active.map((run) => <AutoRunCard key={run.id} run={run} onClose={() => setOpen(false)} />)}
        </div>
      </AnchoredMenu>
    </>
  );
}

export function AutoRunCard({ run, onClose }: { run: AutoRun; onClose(): void }): ReactNode {
  const t = useI18n((s) => s.t);
  const session = useSessions((s) => runSession(run, s.sessions));
  const currentId = useSessions((s) => s.currentId);
  const origin = session?.id ?? run.origin_session_id;
  const halt = useAutoRunStore((s) => s.halt);
  // The run the halt is being confirmed for: another run in this place never inherits the question.
  const [confirmingRun, setConfirming] = useState<string | null>(null);
  const confirming = confirmingRun === run.id && run.phase === 'running';
  const now = useRunNow(true);
  const equity = useFresherEquity(run);
  const context = run.goal.operator_context?.trim() ?? '';
  const title = session?.title || context.slice(0, 50) || t('auto.run_title_default', 'Auto Run');
  const start = run.start_equity_usd;
  const cur = runCurrency(run);
  const lead = leadingAxis(goalProgressAxes(run, now, equity));
  const change = start > 0 ? ((equity - start) / start) * 100 : 0;
  return (
    <div data-testid="auto-run-card" className="rounded-lg border border-line bg-bg-2 p-2.5 text-xs">
      <div className="flex items-start gap-2">
        {run.goal.exchange && <VenueLogo name={run.goal.exchange} size={18} />}
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold text-fg-1">{title}</div>
          {context && <div className="truncate text-fg-3">{context.slice(0, 60)}</div>}
        </div>
        <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[10px] text-fg-2">
          {run.cash_mode === 'test' ? t('notify.mode_paper', 'paper (demo)') : t('notify.mode_live', 'live')}
        </span>
        {run.phase === 'running' ? (
          <span className="flex items-center gap-1 text-accent">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />
            {t('insomnia.running', 'running')}
          </span>
        ) : (
          <EndingNote />
        )}
      </div>
      <div className="mt-2 flex items-baseline gap-2">
        {start > 0 ? (
          <>
            <span className="font-semibold tabular-nums text-fg-1">{formatMoney(equity, cur)}</span>
            <span className={`tabular-nums ${change >= 0 ? 'text-pos' : 'text-neg'}`}>{signed(change)}</span>
          </>
        ) : (
          <span className="text-fg-3">{t('insomnia.syncing', 'syncing...')}</span>
        )}
        <span className="ml-auto tabular-nums text-fg-3">{getFmt().duration(now - run.start_ms)}</span>
      </div>
      {lead && (
        <div className="mt-1.5">
          <div className="flex justify-between text-[11px] text-fg-3">
            <span>{lead.label}</span>
            <span className="tabular-nums">{lead.current} / {lead.target}</span>
          </div>
          <div className="mt-0.5 h-1 overflow-hidden rounded bg-bg-3">
            <div className="h-full bg-accent" style={{ width: `${lead.pct}%` }} />
          </div>
        </div>
      )}
      <div className="mt-2 flex items-center gap-2">
        {origin && origin !== currentId ? (
          <button
            type="button"
            className="text-accent hover:underline"
            onClick={() => {
              void switchSessionWithAccountCheck(origin).then((switched) => {
                if (switched) onClose();
              });
            }}
          >
            {t('insomnia.revisit_chat', 'Revisit chat')}
          </button>
        ) : origin ? (
          <span className="text-fg-3">{t('insomnia.current_chat', 'current chat')}</span>
        ) : null}
        <span className="flex-1" />
        {confirming ? (
          <>
            <button type="button" className="rounded bg-neg/15 px-2 py-0.5 font-semibold text-neg" onClick={() => halt(run.id, 'user halted')}>
              {t('insomnia.confirm_halt', 'Confirm halt')}
            </button>
            <button type="button" className="px-2 py-0.5 text-fg-2" onClick={() => setConfirming(null)}>{t('app.cancel', 'Cancel')}</button>
          </>
        ) : run.phase === 'running' ? (
          <button type="button" className="rounded border border-line px-2 py-0.5 text-fg-2 hover:text-neg" onClick={() => setConfirming(run.id)}>
            {t('insomnia.halt', 'Halt')}
          </button>
        ) : null}
      </div>
    </div>
  );
}

const AXIS_ICON: Record<GoalAxis['kind'], typeof Clock> = { equity: TrendingUp, return: Percent, time: Clock };

/** A run stopped here whose end is not stored yet: it is not called ended until it is. */
function EndingNote(): ReactNode {
  const t = useI18n((s) => s.t);
  return (
    <Tooltip content={t('auto.end_unsaved_hint', 'Nothing more runs. Saving is retried until the end is stored.')}>
      <span data-testid="auto-run-ending" className="font-semibold text-warn">{t('auto.status_ending', 'stopping, saving…')}</span>
    </Tooltip>
  );
}

export function AutoRunBanner({ run }: { run: AutoRun }): ReactNode {
  const t = useI18n((s) => s.t);
  const halt = useAutoRunStore((s) => s.halt);
  const dismiss = useAutoRunStore((s) => s.dismissBanner);
  // The run the halt question is for: a new run shown in this banner starts without it.
  const [askingRun, setAsking] = useState<string | null>(null);
  const [showProgress, setShowProgress] = useState(true);
  const runningNow = run.phase === 'running';
  const asking = askingRun === run.id && runningNow;
  const ending = !runningNow && !!run.endUnsaved;
  const now = useRunNow(runningNow);
  const equity = useFresherEquity(run);
  // The run's own account's currency, whichever account is shown now.
  const cur = runCurrency(run);
  const start = run.start_equity_usd;
  const change = ((equity - (start > 0 ? start : 1)) / (start > 0 ? start : 1)) * 100;
  const elapsed = (run.end_ms ?? now) - run.start_ms;
  const axes = goalProgressAxes(run, run.end_ms ?? now, equity);
  const g = run.goal;
  const tone = ending ? 'warn' : run.phase === 'complete' ? 'pos' : run.phase === 'halted' ? 'warn' : 'accent';
  const toneClass = { pos: 'border-pos/40 bg-pos/10 text-pos', warn: 'border-warn/40 bg-warn/10 text-warn', accent: 'border-accent/40 bg-accent/10 text-accent' }[tone];
  const status = run.phase === 'complete' ? t('chat.status_complete', 'complete') : run.phase === 'halted' ? t('chat.status_halted', 'halted') : t('insomnia.running', 'running');
  const whole = (v: number) => formatMoney(v, cur, { decimals: 0 });
  const reason = run.phase !== 'running' && !ending ? endReasonText(run.end_reason) : null;
  return (
    <div data-testid="auto-run-banner" data-phase={ending ? 'ending' : run.phase} className={`mx-3 mt-2 rounded-lg border px-3 py-2 text-xs ${toneClass}`}>
      <div className="flex items-center gap-2">
        <Moon size={14} aria-hidden />
        <span className="font-semibold text-fg-1">{t('insomnia.auto_mode', 'Auto Mode')}</span>
        <span className="flex items-center gap-1 font-semibold">
          {runningNow && <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />}
          {ending ? <EndingNote /> : status}
        </span>
        <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[10px] text-fg-2">{t('auto_mode.this_device', 'This device')}</span>
        <span className="tabular-nums text-fg-3">{getFmt().duration(elapsed, { seconds: true })}</span>
        <span className="flex-1" />
        {runningNow ? (
          asking ? (
            <span className="flex items-center gap-1.5">
              <span className="text-fg-1">{t('chat.halt_run_q', 'Halt run?')}</span>
              <button type="button" className="rounded bg-neg/15 px-2 py-0.5 font-semibold text-neg" onClick={() => halt(run.id, 'user halted from chat banner')}>
                {t('chat.yes_halt', 'Yes, halt')}
              </button>
              <button type="button" className="px-1.5 py-0.5 text-fg-2" onClick={() => setAsking(null)}>{t('app.cancel', 'Cancel')}</button>
            </span>
          ) : (
            <button type="button" className="rounded border border-line px-2 py-0.5 text-fg-2 hover:text-neg" onClick={() => setAsking(run.id)}>
              {t('insomnia.halt', 'Halt')}
            </button>
          )
        ) : ending ? null : (
          <Tooltip content={t('chat.dismiss_banner', 'Dismiss banner (keeps the run summary)')}>
            <button type="button" className="rounded border border-line px-2 py-0.5 text-fg-2" onClick={() => dismiss(run.id)}>{t('app.dismiss', 'Dismiss')}</button>
          </Tooltip>
        )}
        <Tooltip content={showProgress ? t('chat.hide_goal_progress', 'Hide goal progress') : t('chat.show_goal_progress', 'Show goal progress')}>
          <button type="button" className="px-1.5 py-0.5 text-fg-3 hover:text-fg-1" onClick={() => setShowProgress((v) => !v)}>
            {showProgress ? t('chat.collapse', 'Collapse') : t('chat.expand', 'Expand')}
          </button>
        </Tooltip>
      </div>
      <div className="mt-1 flex min-w-0 items-baseline gap-1.5 text-fg-2">
        {start > 0 && (g.target_equity_usd != null || g.target_return_pct != null) ? (
          <>
            <RollingMoney text={formatMoney(equity, cur)} value={equity} className="font-semibold tabular-nums text-fg-1" />
            <span className={`tabular-nums ${change >= 0 ? 'text-pos' : 'text-neg'}`}>{signed(change)}</span>
            <span>{t('chat.since_start', 'since start')}</span>
          </>
        ) : start > 0 ? (
          <>
            <span>{t('chat.watching_market', 'Watching the market')}</span>
            <span>·</span>
            <span className="tabular-nums">{t('chat.equity_amount', 'equity {amount}', { amount: formatMoney(equity, cur) })}</span>
            {change !== 0 && <span className={`tabular-nums ${change >= 0 ? 'text-pos' : 'text-neg'}`}>{signed(change)}</span>}
          </>
        ) : (
          <span>{t('chat.syncing_equity', 'syncing equity…')}</span>
        )}
        {reason && (
          <Tooltip content={reason}>
            <span data-testid="auto-run-reason" className="min-w-0 truncate">· {reason}</span>
          </Tooltip>
        )}
      </div>
      {showProgress && (axes.length > 0 || g.max_loss_usd || g.max_exposure_usd || g.max_single_trade_usd) && (
        <div className="mt-2 flex flex-col gap-1.5">
          {axes.map((axis) => {
            const Icon = AXIS_ICON[axis.kind];
            return (
              <div key={axis.kind} data-testid={`axis-${axis.kind}`} className={axis.isCritical ? 'text-fg-1' : 'text-fg-3'}>
                <div className="flex items-center gap-1.5">
                  <Icon size={12} aria-hidden />
                  <span>{axis.label}</span>
                  <span className="tabular-nums">{axis.current} / {axis.target}</span>
                  <span className="ml-auto tabular-nums font-semibold">{getFmt().percent(axis.pct, 0)}</span>
                </div>
                <div className="mt-0.5 h-1 overflow-hidden rounded bg-bg-3">
                  <div className={`h-full ${axis.isCritical ? 'bg-accent' : 'bg-fg-3'}`} style={{ width: `${axis.pct}%` }} />
                </div>
              </div>
            );
          })}
          {(g.max_loss_usd || g.max_exposure_usd || g.max_single_trade_usd) && (
            <div className="flex flex-wrap gap-3 text-fg-3">
              {g.max_loss_usd ? <span>{t('chat.max_loss', 'max loss')} {whole(g.max_loss_usd)}</span> : null}
              {g.max_exposure_usd ? <span>{t('chat.max_exposure', 'max exposure')} {whole(g.max_exposure_usd)}</span> : null}
              {g.max_single_trade_usd ? <span>{t('chat.max_trade', 'max trade')} {whole(g.max_single_trade_usd)}</span> : null}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

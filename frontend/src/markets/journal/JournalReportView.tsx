// The week's report: statistics, running result, day strip, sources, trades and the side column.
import { useState } from 'react';
import { splitPairSymbol } from '../../core/attribution';
import { getFmt, translate, useFmt, useI18n } from '../../core/i18n/store';
import type { Fmt } from '../../core/format/fmt';
import { dayOf, dayStrip, dayTint, isAiSource, journalStats, runningResult, type JournalAnswer, type JournalTrade } from './report';
import { DAY_MS } from './store';

const DAYS: ReadonlyArray<() => string> = [
  () => translate('journal.day_mon', 'Mon'), () => translate('journal.day_tue', 'Tue'), () => translate('journal.day_wed', 'Wed'),
  () => translate('journal.day_thu', 'Thu'), () => translate('journal.day_fri', 'Fri'), () => translate('journal.day_sat', 'Sat'),
  () => translate('journal.day_sun', 'Sun'),
];
const DERIVATIVES = /usdm|coinm|futures|perp|swap|hyperliquid|deribit|bitmex/;

type Source = 'ai' | 'you' | null;

function whoLabel(who: string, t: ReturnType<typeof useI18n.getState>['t']): string {
  if (who === 'sentinel') return t('journal.by_sentinel', 'Didizaza Duvizeze');
  if (who === 'auto_mode') return t('journal.by_auto_mode', 'Auto Mode');
  if (who === 'agent') return t('journal.by_agent', 'Your agent');
  return t('journal.by_you', 'You');
}

/** A price in the user's language: two decimals from 1,000 up, up to four from 1, up to six below (at least two). */
export function journalPrice(n: number | null, fmt: Fmt = getFmt()): string {
  if (n === null || !Number.isFinite(n)) return '-';
  const abs = Math.abs(n);
  const max = abs >= 1000 ? 2 : abs >= 1 ? 4 : 6;
  return fmt.number(n, { minimumFractionDigits: abs >= 1 && abs < 1000 ? 0 : 2, maximumFractionDigits: max });
}

// A week of very many trades (a bot's) would take the window minutes to draw in full.
const TABLE_ROWS = 500;

function Curve({ trades, from, to }: { trades: readonly JournalTrade[]; from: number; to: number }) {
  const points = runningResult(trades);
  const values = [0, ...points.map((p) => p.v)];
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const span = hi - lo || 1;
  const x = (ms: number) => ((Math.min(Math.max(ms, from), to) - from) / (to - from)) * 300;
  const y = (v: number) => 70 - ((v - lo) / span) * 60;
  const path = [`M0,${y(0)}`, ...points.map((p) => `L${x(p.t)},${y(p.v)}`)].join(' ');
  const final = points.at(-1)?.v ?? 0;
  return (
    <svg viewBox="0 0 300 80" className="h-20 w-full" preserveAspectRatio="none" aria-hidden>
      <line x1="0" x2="300" y1={y(0)} y2={y(0)} stroke="currentColor" strokeOpacity="0.25" strokeDasharray="3 3" />
      <path d={path} fill="none" strokeWidth="2" stroke={final >= 0 ? 'var(--color-pos, #22c55e)' : 'var(--color-neg, #ef4444)'} />
    </svg>
  );
}

export function JournalReportView({ answer, week, accountLabel, onPrevious, canGoBack }: {
  answer: JournalAnswer; week: number; accountLabel: string; onPrevious(): void; canGoBack: boolean;
}) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const [day, setDay] = useState<number | null>(null);
  const [source, setSource] = useState<Source>(null);
  const [expanded, setExpanded] = useState<number | null>(null);
  const { report } = answer;
  const currency = report.totals[0]?.currency || answer.accounts[0]?.currency || 'USD';
  const money = (n: number, signed = true) => fmt.money(n, { currency, signed });

  if (!report.active || (report.trades.length === 0 && report.fills === 0)) {
    return (
      <div className="py-10 text-center text-sm text-fg-2" data-testid="journal-empty">
        {answer.accounts.length === 0
          ? t('journal.no_accounts', 'Connect an exchange or broker account and your journal fills itself: every trade, its result and why it was made.')
          : t('journal.no_trades_account', 'No trades this week on this account.')}
        {answer.accounts.length > 0 && canGoBack ? (
          <div><button type="button" className="mt-3 rounded border border-line px-3 py-1 hover:bg-bg-3" onClick={onPrevious}>{t('journal.prev_week', 'Previous week')}</button></div>
        ) : null}
      </div>
    );
  }

  const bySource = report.trades.filter((x) => source === null || (source === 'ai') === isAiSource(x.who));
  const byDay = report.trades.filter((x) => day === null || dayOf(x, week) === day);
  const shown = bySource.filter((x) => day === null || dayOf(x, week) === day);
  const stats = journalStats(shown);
  const cells = dayStrip(bySource, week);
  const filtered = day !== null || source !== null;
  const total = report.totals[0];
  const headline = !filtered && typeof total?.pnl === 'number' ? total.pnl : stats.net;
  const today = Math.floor((Date.now() - week) / DAY_MS);
  const derivatives = DERIVATIVES.test((report.account?.exchange ?? '').toLowerCase());
  const sourceStats = (ai: boolean) => journalStats(byDay.filter((x) => isAiSource(x.who) === ai));
  const aiWho = [...new Set(byDay.filter((x) => isAiSource(x.who)).map((x) => whoLabel(x.who, t)))];
  const maxMarket = Math.max(0, ...stats.markets.map((m) => Math.abs(m.pnl)));
  const dash = '-';
  const tradeCount = (n: number) => (n === 1 ? t('journal.one_trade', '1 trade') : t('journal.n_trades', '{n} trades', { n: fmt.number(n) }));

  return (
    <div className="grid gap-4 md:grid-cols-[1fr_240px]" data-testid="journal-report">
      <div className="min-w-0 space-y-4">
        <div>
          <div className="text-xs text-fg-3">
            {t('journal.net_result', 'Net result')} · {accountLabel} · {day === null ? t('journal.whole_week', 'Whole week') : fmt.date(week + day * DAY_MS, { weekday: 'long', day: 'numeric', month: 'short', timeZone: 'UTC' })}
          </div>
          <div className={`text-2xl font-semibold tabular-nums ${headline >= 0 ? 'text-pos' : 'text-neg'}`} data-testid="journal-net">
            {money(headline)}
            {!filtered && typeof total?.pct === 'number' && Math.abs(total.pct) >= 0.05 ? <span className="ml-2 text-sm">{fmt.percent(total.pct, 2, true)}</span> : null}
          </div>
          <div className="text-xs text-fg-3">{t('journal.closed_count', '{n} closed, {wins} won, {losses} lost', { n: fmt.number(stats.trades), wins: fmt.number(stats.wins), losses: fmt.number(stats.losses) })}</div>
        </div>
        <div>
          <div className="mb-1 text-xs text-fg-3">{t('journal.running_result', 'Running result')}</div>
          <Curve trades={shown} from={day === null ? week : week + day * DAY_MS} to={day === null ? week + 7 * DAY_MS : week + (day + 1) * DAY_MS} />
        </div>
        <div className="grid grid-cols-2 gap-2 text-xs sm:grid-cols-4" data-testid="journal-cards">
          <div className="rounded border border-line p-2"><div className="text-fg-3">{t('insights.win_rate', 'Win rate')}</div>
            <div className="text-base text-fg-1">{stats.winRate === null ? dash : fmt.percent(stats.winRate, 0)}</div>
            <div className="text-fg-3">{t('journal.wins_losses', '{wins} won, {losses} lost', { wins: stats.wins, losses: stats.losses })}</div></div>
          <div className="rounded border border-line p-2"><div className="text-fg-3">{t('journal.profit_factor', 'Profit factor')}</div>
            <div className="text-base text-fg-1">{stats.profitFactor === null || stats.wins === 0 ? dash : fmt.number(stats.profitFactor, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}</div>
            <div className="text-fg-3">{t('journal.profit_factor_sub', 'Won for every 1 lost')}</div></div>
          <div className="rounded border border-line p-2"><div className="text-fg-3">{t('journal.avg_win', 'Average win')}</div>
            <div className="text-base text-pos">{stats.avgWin === null ? dash : money(stats.avgWin)}</div></div>
          <div className="rounded border border-line p-2"><div className="text-fg-3">{t('journal.avg_loss', 'Average loss')}</div>
            <div className="text-base text-neg">{stats.avgLoss === null ? dash : money(stats.avgLoss)}</div></div>
        </div>
        <div>
          <div className="mb-1 text-xs text-fg-3">{t('journal.day_by_day', 'Day by day')}</div>
          {/* The whole week's cell takes the width its words need on one line; the days share the rest. */}
          <div className="grid grid-cols-[auto_repeat(7,minmax(0,1fr))] gap-1 text-[11px]" data-testid="journal-days">
            <button type="button" className={`rounded border px-1.5 py-1 whitespace-nowrap ${day === null ? 'border-accent' : 'border-line'}`} onClick={() => setDay(null)}>{t('journal.whole_week', 'Whole week')}</button>
            {cells.map((c) => {
              const tint = dayTint(c.pnl, cells);
              const colour = c.pnl >= 0 ? '34,197,94' : '239,68,68';
              return (
                <button key={c.day} type="button" disabled={c.day > today} data-day={c.day}
                  className={`rounded border px-1 py-1 disabled:opacity-40 ${day === c.day ? 'border-accent' : 'border-line'}`}
                  style={tint ? { background: `rgba(${colour},${tint.toFixed(3)})` } : undefined}
                  onClick={() => setDay(day === c.day ? null : c.day)}>
                  <div>{DAYS[c.day]!()} {fmt.date(week + c.day * DAY_MS, { day: 'numeric', timeZone: 'UTC' })}</div>
                  <div className="tabular-nums">{c.trades === 0 ? dash : fmt.number(c.pnl, { minimumFractionDigits: Math.abs(c.pnl) >= 100 ? 0 : 2, maximumFractionDigits: Math.abs(c.pnl) >= 100 ? 0 : 2, signDisplay: 'exceptZero' })}</div>
                  <div className="text-fg-3">{tradeCount(c.trades)}</div>
                </button>
              );
            })}
          </div>
        </div>
        <div className="grid grid-cols-2 gap-2 text-xs">
          {([['ai', true], ['you', false]] as const).map(([id, ai]) => {
            const s = sourceStats(ai);
            return (
              <button key={id} type="button" disabled={s.trades === 0} data-source={id}
                className={`rounded border p-2 text-left disabled:opacity-40 ${source === id ? 'border-accent' : 'border-line'}`}
                onClick={() => setSource(source === id ? null : id)}>
                <div className="font-medium text-fg-1">{ai ? t('journal.placed_by_ai', 'Placed by AI') : t('journal.placed_by_you', 'Placed by you')}</div>
                <div className="text-fg-3">{ai ? (aiWho.length ? aiWho.join(', ') : t('journal.ai_who', 'Your agent, Didizaza Duvizeze, Auto Mode')) : t('journal.you_where', 'In the app or on the exchange')}</div>
                <div className="tabular-nums">{money(s.net)} · {tradeCount(s.trades)} · {s.winRate === null ? dash : fmt.percent(s.winRate, 0)}</div>
              </button>
            );
          })}
        </div>
        <table className="w-full text-xs" data-testid="journal-trades">
          <thead className="text-fg-3"><tr>
            <th className="text-left">{t('journal.col_time', 'Closed')}</th><th className="text-left">{t('journal.col_market', 'Market')}</th>
            <th className="text-left">{t('journal.col_side', 'Side')}</th><th className="text-left">{t('journal.col_prices', 'Entry → exit')}</th>
            <th className="text-left">{t('journal.col_by', 'Placed by')}</th><th className="text-right">{t('journal.col_result', 'Result')}</th>
          </tr></thead>
          <tbody>
            {shown.slice(0, TABLE_ROWS).map((x, i) => {
              const closeReason = x.why_close || (x.exit_code === 'stop_loss_hit' ? t('journal.exit_stop_loss', 'Its stop-loss was reached.') : x.exit_code === 'take_profit_hit' ? t('journal.exit_take_profit', 'Its take-profit was reached.') : '');
              const hasReason = Boolean(x.why_open || closeReason);
              const long = x.direction !== 'short';
              return [
                <tr key={i} className={`border-t border-line ${hasReason ? 'cursor-pointer hover:bg-bg-3' : ''}`} onClick={() => hasReason && setExpanded(expanded === i ? null : i)}>
                  <td className="py-1">{day === null ? fmt.dateTime(x.close_ts, { weekday: 'short', hour: '2-digit', minute: '2-digit', timeZone: 'UTC' }) : fmt.time(x.close_ts, { hour: '2-digit', minute: '2-digit', timeZone: 'UTC' })}</td>
                  <td>{splitPairSymbol(x.symbol)}</td>
                  <td>{derivatives ? (long ? t('journal.long', 'Long') : t('journal.short', 'Short')) : long ? t('journal.buy', 'Buy') : t('journal.sell', 'Sell')}</td>
                  <td className="tabular-nums">{journalPrice(x.entry, fmt)} → {journalPrice(x.exit, fmt)}</td>
                  <td>{whoLabel(x.who, t)}</td>
                  <td className={`text-right tabular-nums ${x.pnl >= 0 ? 'text-pos' : 'text-neg'}`}>{fmt.money(x.pnl, { currency: x.currency || currency, signed: true })}</td>
                </tr>,
                expanded === i ? (
                  <tr key={`${i}-why`}><td colSpan={6} className="bg-bg-1 px-2 py-1.5 text-fg-2">
                    {x.why_open ? <p><span className="text-fg-3">{t('journal.why_opened', 'Why it was opened')}: </span>{x.why_open}</p> : null}
                    {closeReason ? <p><span className="text-fg-3">{t('journal.why_closed', 'Why it was closed')}: </span>{closeReason}</p> : null}
                  </td></tr>
                ) : null,
              ];
            })}
          </tbody>
        </table>
        {shown.length > TABLE_ROWS ? <p className="mt-1 text-xs text-fg-3" data-testid="journal-rows-limited">{t('journal.rows_limited', 'Showing the first {n} of {total} trades; the figures above count them all.', { n: fmt.number(TABLE_ROWS), total: fmt.number(shown.length) })}</p> : null}
        {shown.length === 0 ? <p className="text-xs text-fg-3">{day !== null ? t('journal.no_trades_day', 'No trades closed on this day.') : t('journal.none_closed', 'Nothing closed yet: your positions are still open.')}</p> : null}
      </div>
      <aside className="space-y-4 text-xs">
        {!filtered && report.coach?.text ? (
          <div><div className="mb-1 font-medium text-fg-1">{t('journal.coach_note', "Your coach's note")}</div><p className="whitespace-pre-wrap text-fg-2" data-testid="journal-coach">{report.coach.text}</p></div>
        ) : null}
        {stats.best || stats.worst ? (
          <div><div className="mb-1 font-medium text-fg-1">{t('journal.highlights', 'Best and worst')}</div>
            {stats.best ? <p className="text-fg-2"><span className="text-pos">{t('journal.best_trade', 'Best trade')}</span> {splitPairSymbol(stats.best.symbol)} {money(stats.best.pnl)}{stats.best.why_open ? ` · ${stats.best.why_open}` : ''}</p> : null}
            {stats.worst ? <p className="text-fg-2"><span className="text-neg">{t('journal.worst_trade', 'Worst trade')}</span> {splitPairSymbol(stats.worst.symbol)} {money(stats.worst.pnl)}{(stats.worst.why_close || stats.worst.why_open || stats.worst.exit_code) ? ` · ${stats.worst.why_close || stats.worst.why_open || (stats.worst.exit_code === 'stop_loss_hit' ? t('journal.exit_stop_loss', 'Its stop-loss was reached.') : t('journal.exit_take_profit', 'Its take-profit was reached.'))}` : ''}</p> : null}
          </div>
        ) : null}
        {stats.markets.length > 0 ? (
          <div><div className="mb-1 font-medium text-fg-1">{t('journal.markets', 'Markets')}</div>
            {stats.markets.slice(0, 6).map((m) => (
              <div key={m.symbol} className="mb-1">
                <div className="flex justify-between"><span>{splitPairSymbol(m.symbol)}</span><span className={m.pnl >= 0 ? 'text-pos' : 'text-neg'}>{money(m.pnl)}</span></div>
                <div className="h-1 rounded bg-bg-3"><div className={`h-1 rounded ${m.pnl >= 0 ? 'bg-pos' : 'bg-neg'}`} style={{ width: `${maxMarket ? (Math.abs(m.pnl) / maxMarket) * 100 : 0}%` }} /></div>
              </div>
            ))}
          </div>
        ) : null}
      </aside>
    </div>
  );
}

// A backtest's result in the chat: return against holding, the account value and drops chart,
// the figures, warnings, latest trades and the actions that continue from it.
import { useMemo, useState } from 'react';
import type { BacktestResult } from '../../agent/toolResults';
import { showBacktestTrades } from '../../charts/chartActions';
import { backtestMarksOf, sameBacktestMarks, useBacktestMarks } from '../../charts/replay/store';
import { getFmt, useFmt, useI18n } from '../../core/i18n/store';
import { cardDateMs } from './format';

const W = 560;
const TOP = 150;
const BAND = 40;

function signed(n: number | null, digits = 2): string {
  if (n === null) return '--';
  return getFmt().percent(n, digits, true);
}

/** Account value and buy-and-hold over the top band, drawdown below. */
export function backtestPaths(d: BacktestResult): { equity: string; hold: string; drops: string; capitalY: number | null } {
  const all = [...d.equity, ...d.buyHold].map((p) => p[1]);
  const t0 = d.equity[0]?.[0] ?? 0;
  const t1 = d.equity.at(-1)?.[0] ?? t0 + 1;
  const lo0 = Math.min(...all);
  const hi0 = Math.max(...all);
  const margin = (hi0 - lo0 || Math.abs(hi0) || 1) * 0.08;
  const lo = lo0 - margin;
  const hi = hi0 + margin;
  const x = (t: number) => ((t - t0) / (t1 - t0 || 1)) * W;
  const y = (v: number) => TOP - ((v - lo) / (hi - lo)) * TOP;
  const line = (ps: Array<[number, number]>) => ps.map(([t, v], i) => `${i ? 'L' : 'M'}${x(t).toFixed(1)},${y(v).toFixed(1)}`).join(' ');
  const deepest = Math.min(-0.01, ...d.drawdown.map((p) => p[1]));
  const dy = (v: number) => TOP + (Math.min(0, v) / deepest) * BAND;
  const drops = d.drawdown.length ? `M${x(d.drawdown[0]![0])},${TOP} ${d.drawdown.map(([t, v]) => `L${x(t).toFixed(1)},${dy(v).toFixed(1)}`).join(' ')} L${x(d.drawdown.at(-1)![0])},${TOP} Z` : '';
  const capitalY = d.initialCapital >= lo && d.initialCapital <= hi ? y(d.initialCapital) : null;
  return { equity: line(d.equity), hold: line(d.buyHold), drops, capitalY };
}

// Each press shows the trades again; the chart shows an agent's call only once.
let presses = 0;

function fillPrompt(text: string): void {
  window.dispatchEvent(new CustomEvent('vorn:prompt-fill', { detail: text }));
}

export function BacktestCard({ data: d, raw }: { data: BacktestResult; raw: string }) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const [all, setAll] = useState(false);
  const marks = useMemo(() => backtestMarksOf(d), [d]);
  const onChart = useBacktestMarks((s) => sameBacktestMarks(s.marks, marks));
  const name = d.name || t('backtest.title', 'Backtest');
  const date = (text: string | null) => {
    if (!text) return '';
    const ms = cardDateMs(text);
    return ms === null ? text : fmt.date(ms, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  };
  const good = (d.returnPct ?? 0) >= 0;
  const paths = d.equity.length > 1 ? backtestPaths(d) : null;
  const warn = (code: string): string | null => {
    switch (code) {
      case 'never_traded': return t('backtest.warn_never_traded', 'It never traded in this period: the entry rule was never true.');
      case 'too_few_trades': return t('backtest.warn_too_few', 'Only {n} trades. That is too few to trust; luck can explain it.', { n: d.trades });
      case 'fits_the_past': return t('backtest.warn_fits_past', 'It made money early on but lost in the last part it was judged on. The rules may fit the past, not the market.');
      case 'one_stretch': return t('backtest.warn_one_stretch', 'It made money in only {n} of {m} periods. The result depends on one stretch of the market.', { n: d.profitableWindows, m: d.windows || 4 });
      case 'ruined': return t('backtest.warn_ruined', 'The account would have been wiped out. The size per trade is too large.');
      case 'gaps': return t('backtest.warn_gaps', '{n} gaps in the price history. Nothing was filled in.', { n: 0 });
      case 'short_on_spot': return t('backtest.warn_short_spot', 'This account cannot sell short. The short trades show what an account that can would have done.');
      case 'short_history': return t('backtest.warn_short_history', 'Only {n} candles of {symbol} were available, so the test is shorter than asked.', { n: 0, symbol: d.symbols[0] ?? '' });
      case 'costs_heavy': return t('backtest.warn_costs', 'Costs took {n}% of the profit. Small changes in fees could turn it into a loss.', { n: 0 });
      default: return null;
    }
  };
  const rows = d.tradeRows.filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null);
  const newest = [...rows].reverse();
  const shown = all ? newest : newest.slice(0, 5);
  const figures: Array<[string, string, string?]> = [
    [t('backtest.worst_drop', 'Worst drop'), d.maxDrawdownPct === null ? '--' : getFmt().percent(-Math.abs(d.maxDrawdownPct), 1)],
    [t('backtest.trades', 'Trades'), String(d.trades)],
    [t('backtest.win_rate', 'Won'), d.winRatePct === null ? '--' : `${Math.round(d.winRatePct)}%`],
    [t('backtest.profit_factor', 'Profit factor'), d.profitFactor === null ? '--' : getFmt().number(d.profitFactor, { minimumFractionDigits: 2, maximumFractionDigits: 2 }), d.profitFactor !== null && d.profitFactor >= 1 ? 'text-pos' : undefined],
    [t('backtest.per_trade', 'Average per trade'), signed(d.expectancyPct)],
    [t('backtest.sharpe', 'Sharpe'), d.sharpe === null ? '--' : getFmt().number(d.sharpe, { minimumFractionDigits: 2, maximumFractionDigits: 2 })],
    [t('backtest.in_market', 'Time in a trade'), d.exposurePct === null ? '--' : `${Math.round(d.exposurePct)}%`],
    [t('backtest.unseen', 'Last 30% alone'), signed(d.oosReturnPct)],
  ];
  return (
    <div className="max-w-[600px] rounded-lg border border-line bg-bg-2 p-3 text-xs" data-testid="card-backtest">
      <div className="font-semibold text-fg-1">{name}</div>
      <div className="text-fg-3">{d.symbols.join(', ')}{d.timeframe ? ` · ${d.timeframe}` : ''}{d.from || d.to ? ` · ${date(d.from)} – ${date(d.to)}` : ''}</div>
      <div className="mt-2 flex items-baseline gap-3">
        <span className={`text-2xl font-semibold ${d.returnPct === null ? 'text-fg-2' : good ? 'text-pos' : 'text-neg'}`}>{signed(d.returnPct)}</span>
        {d.buyHoldPct !== null ? <span className="text-fg-3">{t('backtest.vs_hold', 'Holding it: {pct}', { pct: signed(d.buyHoldPct) })}{d.returnPct !== null ? ` · ${d.returnPct > d.buyHoldPct ? t('backtest.beat_hold', 'beat holding') : t('backtest.not_beat_hold', 'did not beat holding')}` : ''}</span> : null}
      </div>
      {paths ? (
        <svg viewBox={`0 0 ${W} 200`} className="mt-2 w-full" role="img" aria-label={t('backtest.chart_label', 'Account value over the test, with buy and hold and the drops below')}>
          {paths.capitalY !== null ? <line x1="0" x2={W} y1={paths.capitalY} y2={paths.capitalY} stroke="currentColor" strokeOpacity="0.3" strokeDasharray="4 4" /> : null}
          <path d={paths.hold} fill="none" stroke="#8b919c" strokeWidth="1.25" />
          <path d={paths.equity} fill="none" stroke={good ? '#22c55e' : '#ef4444'} strokeWidth="2" />
          <path d={paths.drops} fill="rgba(239,68,68,0.35)" />
        </svg>
      ) : null}
      <div className="mt-1 flex gap-3 text-[10px] text-fg-3">
        <span><span className={good ? 'text-pos' : 'text-neg'}>━</span> {t('backtest.legend_strategy', 'This strategy')}</span>
        <span>━ {t('backtest.legend_hold', 'Just holding')}</span>
        <span><span className="text-neg">▆</span> {t('backtest.legend_drops', 'Drops from the top')}</span>
      </div>
      <div className="mt-2 grid grid-cols-4 gap-2">
        {figures.map(([label, value, tone]) => <div key={label}><div className="text-fg-3">{label}</div><div className={`tabular-nums ${tone ?? 'text-fg-1'}`}>{value}</div></div>)}
      </div>
      {d.windows > 0 ? <p className="mt-2 text-fg-2">{t('backtest.windows', 'Made money in {n} of {m} stretches of the test.', { n: d.profitableWindows, m: d.windows })}</p> : null}
      {d.warnings.map(warn).filter((w): w is string => w !== null).map((w) => <p key={w} className="mt-1 rounded bg-warn/10 px-2 py-1 text-warn" data-testid="backtest-warning">{w}</p>)}
      {rows.length > 0 ? (
        <div className="mt-2">
          <div className="mb-1 font-medium text-fg-2">{t('backtest.last_trades', 'Latest trades')}</div>
          {shown.map((r, i) => {
            const result = typeof r.pnl_pct === 'number' ? r.pnl_pct : typeof r.return_pct === 'number' ? r.return_pct : null;
            return (
              <div key={i} className="flex gap-2 tabular-nums" data-testid="backtest-trade">
                <span className={r.side === 'short' ? 'text-neg' : 'text-pos'}>{r.side === 'short' ? t('backtest.side_sell', 'Sell') : t('backtest.side_buy', 'Buy')}</span>
                <span>{String(r.symbol ?? d.symbols[0] ?? '')}</span>
                <span className="text-fg-3">{date(typeof r.entry_time === 'string' || typeof r.entry_time === 'number' ? String(r.entry_time) : null)}</span>
                <span className={`ml-auto ${(result ?? 0) >= 0 ? 'text-pos' : 'text-neg'}`}>{signed(result)}</span>
              </div>
            );
          })}
          {rows.length > 5 ? <button type="button" className="mt-1 text-accent hover:underline" onClick={() => setAll(!all)}>{all ? t('backtest.fewer_trades', 'Show fewer') : t('backtest.all_trades', 'Show the last {n} trades', { n: rows.length })}</button> : null}
        </div>
      ) : null}
      <div className="mt-2 flex flex-wrap gap-2">
        <button type="button" className="rounded border border-line px-2 py-1 hover:bg-bg-3" onClick={() => fillPrompt(t('backtest.run_prompt', 'Run my strategy "{name}" with Didizaza Duvizeze on my paper (demo) account', { name }))}>{t('backtest.run_it', 'Run it')}</button>
        <button type="button" className="rounded border border-line px-2 py-1 hover:bg-bg-3" onClick={() => fillPrompt(t('backtest.vary_prompt', 'Test variations of "{name}" and tell me how robust it is', { name }))}>{t('backtest.vary', 'Test variations')}</button>
        {rows.length > 0 ? <button type="button" className="rounded border border-line px-2 py-1 hover:bg-bg-3" onClick={() => showBacktestTrades(raw, `card-press-${++presses}`)}>{t('backtest.show_on_chart', 'Show trades on chart')}</button> : null}
        {rows.length > 0 && onChart ? <button type="button" className="rounded border border-line px-2 py-1 hover:bg-bg-3" onClick={() => useBacktestMarks.getState().hide()}>{t('backtest.hide_on_chart', 'Hide trades from chart')}</button> : null}
      </div>
      <p className="mt-2 text-[10px] text-fg-3">{t('backtest.footnote', 'After fees, spread and slippage. Past results do not predict future ones.')}</p>
    </div>
  );
}

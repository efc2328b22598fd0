// The insight tools' answers: the user's trading results, or the risk of the open portfolio.
import type { InsightGroup, Insights } from '../../agent/toolResults';
import { formatMoney } from '../../core/format/money';
import { getFmt, useI18n } from '../../core/i18n/store';

type Journal = Extract<Insights, { kind: 'journal' }>;
type Portfolio = Extract<Insights, { kind: 'portfolio' }>;

const pct = (v: number, decimals = 0) => getFmt().percent(v, decimals);

function Figure({ label, value, tone }: { label: string; value: string; tone?: 'pos' | 'neg' }) {
  return (
    <div className="rounded bg-bg-3/60 px-2 py-1">
      <div className="text-[10px] text-fg-3">{label}</div>
      <div className={`font-mono text-sm ${tone === 'pos' ? 'text-pos' : tone === 'neg' ? 'text-neg' : 'text-fg-1'}`}>{value}</div>
    </div>
  );
}

function Curve({ points }: { points: readonly number[] }) {
  if (points.length < 2) return null;
  const lo = Math.min(...points);
  const hi = Math.max(...points);
  const span = hi - lo || 1;
  const d = points.map((v, i) => `${(i / (points.length - 1)) * 100},${28 - ((v - lo) / span) * 26}`).join(' ');
  const up = points.at(-1)! >= points[0]!;
  return (
    <svg viewBox="0 0 100 30" preserveAspectRatio="none" className={`h-8 w-full ${up ? 'text-pos' : 'text-neg'}`} aria-hidden="true">
      <polyline points={d} fill="none" stroke="currentColor" strokeWidth="1.5" vectorEffect="non-scaling-stroke" />
    </svg>
  );
}

function JournalCard({ data }: { data: Journal }) {
  const t = useI18n((s) => s.t);
  const money = (v: number, signed = true) => formatMoney(v, data.currency, { signed });
  const tone = (v: number) => (v >= 0 ? 'pos' as const : 'neg' as const);
  const label = (g: InsightGroup) => (g.dimension === 'symbol' ? g.key : t(`insights.k_${g.key}`, g.key));
  const list = (title: string, groups: readonly InsightGroup[]) => (
    <div className="flex-1">
      <div className="mb-0.5 text-[11px] font-semibold text-fg-2">{title}</div>
      {groups.length === 0 ? <div className="text-[11px] text-fg-3">{t('insights.none_yet', 'Nothing stands out yet.')}</div> : groups.map((g, i) => (
        <div key={i} className="flex items-baseline justify-between gap-2 text-[11px]">
          <span>
            <span className="text-fg-1">{label(g)}</span>{' '}
            <span className="text-fg-3">{t('insights.group_line', '{trades} trades, {winRate} won', { trades: g.trades, winRate: pct(g.winRate) })}</span>
          </span>
          <span className={`font-mono ${g.net >= 0 ? 'text-pos' : 'text-neg'}`}>{money(g.net)}</span>
        </div>
      ))}
    </div>
  );
  return (
    <div className="rounded-lg border border-line bg-bg-2 px-3 py-2" data-card="insights-journal">
      <div className="text-xs font-semibold text-fg-1">{t('insights.journal_title', 'Your trading results')}</div>
      <div className="mb-1.5 text-[11px] text-fg-3">{t('insights.journal_sub', '{n} closed trades in the last {days} days', { n: data.trades, days: data.days })}</div>
      {data.status === 'too_few' ? (
        <div className="text-xs text-fg-2">{t('insights.too_few', 'Only {n} closed trades so far: too few to say what works. At least {min} are needed.', { n: data.trades, min: data.minAny })}</div>
      ) : (
        <>
          <div className="grid grid-cols-4 gap-1.5">
            <Figure label={t('insights.net', 'Net result')} value={money(data.net)} tone={tone(data.net)} />
            <Figure label={t('insights.win_rate', 'Win rate')} value={pct(data.winRate)} />
            <Figure label={t('insights.expectancy', 'Average per trade')} value={money(data.expectancy)} tone={tone(data.expectancy)} />
            <Figure label={t('insights.max_drawdown', 'Deepest dip')} value={money(-Math.abs(data.maxDrawdown), false)} />
          </div>
          <Curve points={data.curve} />
          {!data.verdictReady ? (
            <div className="text-[11px] text-fg-3">{t('insights.not_patterns_yet', 'Fewer than {min} trades: these figures are real but not patterns yet.', { min: data.minVerdict })}</div>
          ) : null}
          <div className="mt-1.5 flex gap-3">
            {list(t('insights.works', 'What works'), data.strengths)}
            {list(t('insights.costs', 'What costs you'), data.leaks)}
          </div>
        </>
      )}
    </div>
  );
}

function PortfolioCard({ data }: { data: Portfolio }) {
  const t = useI18n((s) => s.t);
  const money = (v: number, signed = false) => formatMoney(v, data.currency, { signed });
  return (
    <div className="rounded-lg border border-line bg-bg-2 px-3 py-2" data-card="insights-portfolio">
      <div className="mb-1.5 text-xs font-semibold text-fg-1">{t('insights.portfolio_title', 'Portfolio risk')}</div>
      {data.status === 'flat' ? (
        <div className="text-xs text-fg-2">{t('insights.flat', 'No open positions: nothing is at risk right now.')}</div>
      ) : (
        <>
          <div className="grid grid-cols-2 gap-1.5">
            <Figure label={t('insights.exposure', 'Open exposure')} value={money(data.gross)} />
            <Figure label={t('insights.largest', 'Largest position')} value={pct(data.largestPct)} />
            {data.var1 !== null ? <Figure label={t('insights.day_risk', 'Bad day ({conf}% of days are better)', { conf: data.confidence })} value={money(-Math.abs(data.var1))} tone="neg" /> : null}
            {data.es1 !== null ? <Figure label={t('insights.bad_day_avg', 'Worse days, on average')} value={money(-Math.abs(data.es1))} tone="neg" /> : null}
          </div>
          <div className="mt-1.5 flex flex-col gap-0.5">
            {data.classes.slice(0, 5).map((c) => {
              const share = Math.min(100, Math.max(2, c.share));
              return (
                <div key={c.name} className="flex items-center gap-2 text-[11px]">
                  <span className="w-16 text-fg-2">{t(`insights.class_${c.name}`, c.name)}</span>
                  <span className="h-1.5 flex-1 overflow-hidden rounded bg-bg-3"><span className="block h-full bg-accent" style={{ width: `${share}%` }} /></span>
                  <span className="w-10 text-right font-mono text-fg-3">{pct(c.share)}</span>
                </div>
              );
            })}
          </div>
          <div className="mt-1.5 text-[11px] text-fg-2">
            {data.mc
              ? t('insights.mc_line', 'Next {days} days: most likely between {low} and {high}. Chance of ending down: {pct}.', {
                days: data.mc.days, low: money(data.mc.p5, true), high: money(data.mc.p95, true), pct: pct(data.mc.lossPct),
              })
              : t('insights.short_history', 'Only {days} days of shared price history ({needed} needed), so the risk figures were not worked out.', { days: data.sharedDays, needed: data.needed })}
          </div>
        </>
      )}
    </div>
  );
}

export function InsightsCard({ insights }: { insights: Insights }) {
  return insights.kind === 'journal' ? <JournalCard data={insights} /> : <PortfolioCard data={insights} />;
}

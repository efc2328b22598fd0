// The recent trades, indicators, fear and greed, funding and support/resistance cards.
import type { ChartData } from '../../agent/toolResults';
import { getFmt, useFmt, useI18n } from '../../core/i18n/store';
import { ageParts, buyShare, cardDateMs, cardQty, fearGreedBand, indicatorValue, interpretationTone, srLevels, type Tone } from './format';
import { formatCardPrice } from '../../chat/cards/marketFormat';

type Of<K extends ChartData['kind']> = Extract<ChartData, { kind: K }>;
const TONE: Record<Tone, string> = { pos: 'text-pos', neg: 'text-neg', neutral: 'text-fg-2' };
const frame = 'max-w-[560px] rounded-lg border border-line bg-bg-2 p-3 text-xs';

export function TradesCard({ data }: { data: Of<'trades'> }) {
  const t = useI18n((s) => s.t);
  const buy = Math.round(buyShare(data.data));
  const rows = [...data.data].sort((a, b) => b.timestamp_ms - a.timestamp_ms);
  const now = Date.now();
  const age = (ms: number) => {
    const { n, unit } = ageParts(now - ms);
    return unit === 's' ? `${n}${t('time.s_ago', 's ago')}` : unit === 'm' ? `${n}${t('time.m_ago', 'm ago')}` : `${n}${t('time.h_ago', 'h ago')}`;
  };
  return (
    <div className={frame} data-testid="card-trades">
      <div className="mb-2 flex gap-2"><span className="font-semibold text-fg-1">{data.symbol}</span><span className="text-fg-3">{t('chart.n_trades', '{count} trades', { count: rows.length })} {t('chart.recent_trades', 'recent trades')}</span></div>
      <div className="mb-1 flex h-1.5 overflow-hidden rounded bg-neg/60"><div className="bg-pos" style={{ width: `${buy}%` }} /></div>
      <div className="mb-2 flex justify-between"><span className="text-pos">{t('chart.buy_pct', 'buy {pct}%', { pct: buy })}</span><span className="text-neg">{t('chart.sell_pct', 'sell {pct}%', { pct: 100 - buy })}</span></div>
      <table className="w-full tabular-nums">
        <thead className="text-fg-3"><tr><th className="text-left">{t('chart.time', 'time')}</th><th className="text-left">{t('fills.col_side', 'side')}</th><th className="text-right">{t('fills.col_price', 'price')}</th><th className="text-right">{t('fills.col_qty', 'qty')}</th></tr></thead>
        <tbody>{rows.slice(0, 20).map((r, i) => (
          <tr key={i}><td className="text-fg-3">{age(r.timestamp_ms)}</td><td className={r.side === 'buy' ? 'text-pos' : 'text-neg'}>{r.side === 'buy' ? t('fills.buy', 'buy') : t('fills.sell', 'sell')}</td><td className="text-right">{formatCardPrice(r.price)}</td><td className="text-right">{cardQty(r.qty)}</td></tr>
        ))}</tbody>
      </table>
    </div>
  );
}

function Bar({ pct, colour, centre = false, left = 0 }: { pct: number; colour: string; centre?: boolean; left?: number }) {
  return (
    <div className="relative h-1.5 w-24 rounded bg-bg-3">
      {centre ? <div className="absolute top-0 left-1/2 h-1.5 w-px bg-fg-3" /> : null}
      <div className="absolute top-0 h-1.5 rounded" style={{ left: `${left}%`, width: `${Math.max(0, Math.min(100, pct))}%`, background: colour }} />
    </div>
  );
}

function num(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
}

export function IndicatorRow({ row }: { row: Record<string, unknown> }) {
  const name = String(row.indicator ?? '');
  const upper = name.toUpperCase();
  const value = num(row.value);
  const interp = row.interpretation === undefined || row.interpretation === null ? '' : String(row.interpretation);
  let figure;
  if (upper.startsWith('RSI') && value !== null) {
    const colour = value <= 30 ? 'var(--color-pos, #22c55e)' : value >= 70 ? 'var(--color-neg, #ef4444)' : 'var(--color-accent, #a6a6a6)';
    figure = <><Bar pct={value} colour={colour} /><span data-tone={value <= 30 ? 'pos' : value >= 70 ? 'neg' : 'accent'}>{getFmt().number(value, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}</span></>;
  } else if (upper.startsWith('MACD')) {
    const h = num(row.histogram) ?? 0;
    const m = num(row.macd) ?? value ?? 0;
    const width = Math.min(100, (Math.abs(h) / Math.max(Math.abs(h), Math.abs(m), 0.0001)) * 100) / 2;
    figure = <><Bar pct={width} left={h >= 0 ? 50 : 50 - width} centre colour={h >= 0 ? 'var(--color-pos, #22c55e)' : 'var(--color-neg, #ef4444)'} /><span>{indicatorValue(m)}</span></>;
  } else if (upper.startsWith('BB') || upper.includes('BOLLINGER')) {
    const lo = num(row.lower);
    const hi = num(row.upper);
    const mid = num(row.middle);
    const at = lo !== null && hi !== null && hi !== lo ? Math.max(0, Math.min(100, (((value ?? (mid !== null ? mid - lo : 0)) - (value !== null ? lo : 0)) / (hi - lo)) * 100)) : 50;
    const pb = num(row.percent_b);
    figure = <><div className="relative h-1.5 w-24 rounded bg-bg-3"><div className="absolute -top-0.5 h-2.5 w-0.5 bg-fg-1" style={{ left: `${at}%` }} /></div><span>{pb !== null ? `%B ${getFmt().number(pb, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}` : indicatorValue(mid)}</span></>;
  } else {
    figure = value !== null || upper.startsWith('EMA') || upper.startsWith('SMA') ? <span>{indicatorValue(row.value)}</span> : null;
  }
  return (
    <div className="flex items-center gap-2 border-t border-line py-1" data-testid="indicator-row">
      <span className="w-20 font-medium text-fg-1">{name}</span>
      {figure}
      {interp ? <span className={`ml-auto ${TONE[interpretationTone(interp)]}`}>{interp}</span> : null}
    </div>
  );
}

export function IndicatorsCard({ data }: { data: Of<'indicators'> }) {
  const t = useI18n((s) => s.t);
  return (
    <div className={frame} data-testid="card-indicators">
      <div className="mb-1 flex gap-2"><span className="font-semibold text-fg-1">{data.symbol}</span>{data.tf ? <span className="text-fg-3">{data.tf}</span> : null}{typeof data.price === 'number' ? <span>${formatCardPrice(data.price)}</span> : null}<span className="text-fg-3">{t('chart.indicators', 'indicators')}</span></div>
      {data.data.filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null).map((r, i) => <IndicatorRow key={i} row={r} />)}
    </div>
  );
}

export function FearGreedCard({ data }: { data: Of<'feargreed'> }) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const value = Math.max(0, Math.min(100, data.value));
  const { colour } = fearGreedBand(value);
  const angle = Math.PI + (value / 100) * Math.PI;
  const cx = 60;
  const cy = 60;
  const needle = { x: cx + Math.cos(angle) * 40, y: cy + Math.sin(angle) * 40 };
  const raw = data.timestamp;
  const n = Number(raw);
  const when = raw === undefined ? null : Number.isFinite(n) && String(raw).trim() !== '' ? (n < 1e12 ? n * 1000 : n) : cardDateMs(raw);
  const legend = [
    [t('chart.extreme_fear', 'Extreme Fear'), '0–25', '#f87171'], [t('chart.fear', 'Fear'), '26–45', '#fb923c'], [t('chart.neutral', 'Neutral'), '46–55', '#a8a294'],
    [t('chart.greed', 'Greed'), '56–75', '#a3e635'], [t('chart.extreme_greed', 'Extreme Greed'), '76–100', '#4ade80'],
  ] as const;
  return (
    <div className={frame} data-testid="card-feargreed">
      <div className="mb-1 flex gap-2"><span className="font-semibold text-fg-1">{t('chart.fear_greed_index', 'Fear & Greed Index')}</span>{when !== null ? <span className="text-fg-3">{fmt.date(when, { day: 'numeric', month: 'short', timeZone: 'UTC' })}</span> : null}<span className="text-fg-3">{t('chart.sentiment', 'sentiment')}</span></div>
      <div className="flex items-center gap-4">
        <svg width="120" height="70" viewBox="0 0 120 70" aria-hidden>
          <path d="M14 60 A46 46 0 0 1 106 60" fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="8" />
          {[0, 25, 50, 75, 100].map((tick) => {
            const a = Math.PI + (tick / 100) * Math.PI;
            return <line key={tick} x1={cx + Math.cos(a) * 50} y1={cy + Math.sin(a) * 50} x2={cx + Math.cos(a) * 54} y2={cy + Math.sin(a) * 54} stroke="currentColor" strokeOpacity="0.4" />;
          })}
          <line x1={cx} y1={cy} x2={needle.x} y2={needle.y} stroke={colour} strokeWidth="3" strokeLinecap="round" data-testid="fg-needle" />
          <circle cx={cx} cy={cy} r="3" fill={colour} />
        </svg>
        <div><div className="text-2xl font-semibold" style={{ color: colour }}>{Math.round(data.value)}</div><div style={{ color: colour }}>{data.classification}</div></div>
      </div>
      <div className="mt-2 flex flex-wrap gap-2 text-[10px] text-fg-3">{legend.map(([label, range, c]) => <span key={range}><span style={{ color: c }}>●</span> {label} {range}</span>)}</div>
    </div>
  );
}

export function FundingCard({ data }: { data: Of<'funding'> }) {
  const t = useI18n((s) => s.t);
  const rows = [...data.data].sort((a, b) => Math.abs(b.funding_rate_pct) - Math.abs(a.funding_rate_pct));
  const now = Date.now();
  const next = (ms: number | null) => {
    if (ms === null) return '—';
    const left = ms - now;
    if (left <= 0) return t('chart.now', 'now');
    const h = Math.floor(left / 3_600_000);
    const m = Math.floor((left % 3_600_000) / 60_000);
    return h > 0 ? t('chart.hours_minutes', '{h}h {m}m', { h, m }) : t('chart.minutes', '{m}m', { m });
  };
  return (
    <div className={frame} data-testid="card-funding">
      <div className="mb-1 flex gap-2"><span className="font-semibold text-fg-1">{t('chart.funding_rates', 'Funding Rates')}</span><span className="text-fg-3">{t('chart.n_pairs', '{count} pairs', { count: rows.length })} {t('chart.funding', 'funding')}</span></div>
      <table className="w-full tabular-nums">
        <thead className="text-fg-3"><tr><th className="text-left">{t('app.symbol', 'symbol')}</th><th className="text-right">{t('position.mark', 'mark')}</th><th className="text-left pl-3">{t('chart.rate', 'rate')}</th><th className="text-right">{t('chart.next', 'next')}</th></tr></thead>
        <tbody>{rows.map((r) => (
          <tr key={r.symbol} data-testid="funding-row"><td>{r.symbol}</td><td className="text-right">${formatCardPrice(r.mark_price)}</td>
            <td className="pl-3"><span className="flex items-center gap-1.5"><Bar pct={Math.min(Math.abs(r.funding_rate_pct) * 400, 100)} colour={r.funding_rate_pct >= 0 ? 'var(--color-pos, #22c55e)' : 'var(--color-neg, #ef4444)'} /><span className={r.funding_rate_pct >= 0 ? 'text-pos' : 'text-neg'}>{getFmt().percent(r.funding_rate_pct, 4, true)}</span></span></td>
            <td className="text-right text-fg-3">{next(r.next_funding_time_ms)}</td></tr>
        ))}</tbody>
      </table>
      <p className="mt-1 text-[10px] text-fg-3">{t('chart.funding_note', 'Positive rate: longs pay shorts. Negative: shorts pay longs.')}</p>
    </div>
  );
}

const LEVEL_COLOUR = { price: 'var(--color-accent, #a6a6a6)', resistance: 'var(--color-neg, #ef4444)', pivot: '#a8a294', support: 'var(--color-pos, #22c55e)' } as const;

export function SrCard({ data }: { data: Of<'sr'> }) {
  const t = useI18n((s) => s.t);
  const levels = srLevels(data.data);
  if (levels.length === 0) return null;
  const hi = levels[0]!.price;
  const lo = levels.at(-1)!.price;
  const range = hi - lo || 1;
  const price = levels.find((l) => l.kind === 'price')?.price ?? null;
  const label = (l: (typeof levels)[number]) => (l.kind === 'price' ? t('chart.price_level', 'Price') : l.kind === 'pivot' ? t('chart.pivot', 'Pivot') : l.label);
  const tf = typeof data.data.timeframe === 'string' ? data.data.timeframe : '';
  return (
    <div className={frame} data-testid="card-sr">
      <div className="mb-1 flex gap-2"><span className="font-semibold text-fg-1">{data.data.symbol}</span>{tf ? <span className="text-fg-3">{tf}</span> : null}{price !== null ? <span>${formatCardPrice(price)}</span> : null}<span className="text-fg-3">{t('chart.sr_levels', 'S/R levels')}</span></div>
      {levels.map((l, i) => (
        <div key={i} className="flex items-center gap-2 py-0.5 tabular-nums" data-testid="sr-level">
          <span className="w-10" style={{ color: LEVEL_COLOUR[l.kind] }}>{label(l)}</span>
          <Bar pct={((l.price - lo) / range) * 100} colour={LEVEL_COLOUR[l.kind]} />
          <span>${formatCardPrice(l.price)}</span>
          {l.kind !== 'price' && price ? <span className="ml-auto text-fg-3">{getFmt().percent(((l.price - price) / price) * 100, 2, true)}</span> : null}
        </div>
      ))}
    </div>
  );
}

// Number forms of the market cards.
import { readChartTime } from '../../charts/time';
import { getFmt } from '../../core/i18n/store';

/** Age: seconds under a minute, minutes under an hour, else hours. */
export function ageParts(ms: number): { n: number; unit: 's' | 'm' | 'h' } {
  const s = Math.max(0, ms / 1000);
  if (s < 60) return { n: Math.floor(s), unit: 's' };
  if (s < 3600) return { n: Math.floor(s / 60), unit: 'm' };
  return { n: Math.floor(s / 3600), unit: 'h' };
}

/** Trade quantities: one decimal from 1000, else three significant digits. */
export function cardQty(n: number): string {
  if (Math.abs(n) >= 1000) return getFmt().number(n, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return getFmt().number(n, { maximumSignificantDigits: 3 });
}

/** Buy share of the quantity in percent; 0 when nothing traded at all. */
export function buyShare(trades: ReadonlyArray<{ side: string; qty: number }>): number {
  const total = trades.reduce((a, t) => a + Math.abs(t.qty), 0);
  const buy = trades.filter((t) => t.side === 'buy').reduce((a, t) => a + Math.abs(t.qty), 0);
  return (buy / (total || 1)) * 100;
}

/** Indicator values: one decimal from 1000, 2 from 1, else 3 significant digits; "--" when missing. */
export function indicatorValue(v: unknown): string {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return '--';
  const abs = Math.abs(n);
  if (abs >= 1000) return getFmt().number(n, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  if (abs >= 1) return getFmt().number(n, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return getFmt().number(n, { maximumSignificantDigits: 3 });
}

export type Tone = 'pos' | 'neg' | 'neutral';

export function interpretationTone(text: unknown): Tone {
  const t = String(text ?? '').toLowerCase();
  if (/bullish|oversold|above/.test(t)) return 'pos';
  if (/bearish|overbought|below/.test(t)) return 'neg';
  return 'neutral';
}

/** A card date from the chart time reader (UTC when no zone is given); null when unreadable. */
export function cardDateMs(value: unknown): number | null {
  const s = readChartTime(value);
  return s === null ? null : s * 1000;
}

export interface Level {
  label: string;
  kind: 'price' | 'resistance' | 'pivot' | 'support';
  price: number;
}

function numeric(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
}

/** The levels of a support and resistance answer, highest first; empty when there are none. */
export function srLevels(data: Record<string, unknown>): Level[] {
  const out: Level[] = [];
  const side = (value: unknown, prefix: 'R' | 'S', kind: Level['kind']) => {
    if (Array.isArray(value)) {
      value.forEach((v, i) => {
        const n = numeric(v);
        if (n !== null && n > 0) out.push({ label: `${prefix}${i + 1}`, kind, price: n });
      });
    } else if (value && typeof value === 'object') {
      const o = value as Record<string, unknown>;
      const order = prefix === 'R' ? ['r3', 'r2', 'r1'] : ['s1', 's2', 's3'];
      for (const k of order) {
        const n = numeric(o[k] ?? o[k.toUpperCase()]);
        if (n !== null) out.push({ label: k.toUpperCase(), kind, price: n });
      }
    }
  };
  side(data.resistance, 'R', 'resistance');
  const pivot = numeric(data.pivot);
  if (pivot !== null) out.push({ label: 'pivot', kind: 'pivot', price: pivot });
  side(data.support, 'S', 'support');
  if (out.length === 0) return [];
  const price = numeric(data.current_price ?? data.price);
  if (price !== null) out.push({ label: 'price', kind: 'price', price });
  return out.sort((a, b) => b.price - a.price);
}

/** The fear and greed band: its legend key index and colour. */
export function fearGreedBand(value: number): { band: 0 | 1 | 2 | 3 | 4; colour: string } {
  if (value <= 25) return { band: 0, colour: '#f87171' };
  if (value <= 45) return { band: 1, colour: '#fb923c' };
  if (value <= 55) return { band: 2, colour: '#a8a294' };
  if (value <= 75) return { band: 3, colour: '#a3e635' };
  return { band: 4, colour: '#4ade80' };
}

// What the screener and the heatmap show of the backend's answers: condition labels, error texts,
// the row order, the heatmap's universe and its tiles' colours.
import { getFmt, translate } from '../../core/i18n/store';
import type { Condition, Universe } from './store';

/** A field as a number: its value when a number, else read as one; the default unless non-zero. */
function numberField(condition: Condition, field: string, fallback: number): number {
  const raw = condition[field];
  const n = typeof raw === 'number' ? raw : Number(typeof raw === 'string' ? raw : NaN);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

const PATTERNS: Record<string, () => string> = {
  bullish_engulfing: () => translate('screener.cond_bullish_engulfing', 'Bullish engulfing'),
  bearish_engulfing: () => translate('screener.cond_bearish_engulfing', 'Bearish engulfing'),
  hammer: () => translate('screener.cond_hammer', 'Hammer'),
  shooting_star: () => translate('screener.cond_shooting_star', 'Shooting star'),
  doji: () => translate('screener.cond_doji', 'Doji'),
};

/** A condition's label; an unknown type reads as its type text. */
export function conditionLabel(c: Condition): string {
  switch (c.type) {
    case 'rsi':
      return c.above !== undefined
        ? translate('screener.cond_rsi_above', 'RSI over {n}', { n: numberField(c, 'above', 70) })
        : translate('screener.cond_rsi_below', 'RSI under {n}', { n: numberField(c, 'below', 30) });
    case 'ma_cross': {
      const vars = { fast: numberField(c, 'fast', 20), slow: numberField(c, 'slow', 50) };
      return c.direction === 'down'
        ? translate('screener.cond_ma_cross_down', '{fast}/{slow} average cross down', vars)
        : translate('screener.cond_ma_cross_up', '{fast}/{slow} average cross up', vars);
    }
    case 'price_vs_ma':
      return c.side === 'below'
        ? translate('screener.cond_below_ma', 'Price under the {n}-bar average', { n: numberField(c, 'period', 200) })
        : translate('screener.cond_above_ma', 'Price over the {n}-bar average', { n: numberField(c, 'period', 200) });
    case 'breakout':
      return c.direction === 'low'
        ? translate('screener.cond_breakdown', 'Below the {n}-bar low', { n: numberField(c, 'bars', 20) })
        : translate('screener.cond_breakout', 'Above the {n}-bar high', { n: numberField(c, 'bars', 20) });
    case 'volume_spike':
      return translate('screener.cond_volume', 'Volume {n}x average', { n: numberField(c, 'multiple', 2) });
    case 'move': {
      const n = numberField(c, 'pct', 3);
      if (c.direction === 'down') return translate('screener.cond_move_down', 'Down {n}%', { n });
      if (c.direction === 'any') return translate('screener.cond_move_any', 'Moved {n}%', { n });
      return translate('screener.cond_move_up', 'Up {n}%', { n });
    }
    case 'atr':
      return translate('screener.cond_atr', 'Volatility filter');
    case 'candle':
      return (typeof c.pattern === 'string' && Object.hasOwn(PATTERNS, c.pattern) ? PATTERNS[c.pattern]! : PATTERNS.bullish_engulfing!)();
    case 'gap':
      return c.direction === 'down'
        ? translate('screener.cond_gap_down', 'Gap down {n}%', { n: numberField(c, 'pct', 0.5) })
        : translate('screener.cond_gap_up', 'Gap up {n}%', { n: numberField(c, 'pct', 0.5) });
    case 'high_low': {
      const short = c.lookback === '20d';
      if (c.side === 'low') return short ? translate('screener.cond_20d_low', 'Near the 20-day low') : translate('screener.cond_52w_low', 'Near the 52-week low');
      return short ? translate('screener.cond_20d_high', 'Near the 20-day high') : translate('screener.cond_52w_high', 'Near the 52-week high');
    }
    case 'near_level':
      if (c.side === 'resistance') return translate('screener.cond_near_resistance', 'Near resistance');
      if (c.side === 'support') return translate('screener.cond_near_support', 'Near support');
      return translate('screener.cond_near_level', 'Near support or resistance');
    default:
      return c.type;
  }
}

export type ScreenError = 'no_exchange' | 'rate_limited' | 'needs_venue' | string;

export function errorText(error: ScreenError): string {
  if (error === 'no_exchange') return translate('screener.err_no_exchange', 'Connect an account to scan its markets.');
  if (error === 'needs_venue') return translate('screener.err_needs_venue', 'Connect an account that lists these markets to see this map.');
  if (error === 'rate_limited') return translate('screener.err_busy', 'Too many scans in a minute. Try again shortly.');
  return translate('screener.err_failed', 'Could not read prices right now. Try again in a moment.');
}

export interface ScanRow {
  symbol: string;
  price: number;
  met: number;
  score: number;
  matched: boolean;
}

export type SortColumn = 'symbol' | 'price' | 'met' | 'score' | 'matched';
export interface Sort {
  column: SortColumn;
  descending: boolean;
}

export const INITIAL_SORT: Sort = { column: 'score', descending: true };

/** Clicking the current column flips it; another column starts descending. */
export function nextSort(current: Sort, column: SortColumn): Sort {
  return current.column === column ? { column, descending: !current.descending } : { column, descending: true };
}

/** Pinned symbols first, then the chosen column; ties put matching rows first, then by symbol. */
export function sortRows(rows: readonly ScanRow[], sort: Sort, pins: readonly string[]): ScanRow[] {
  const pinned = new Set(pins);
  const value = (r: ScanRow): number => (sort.column === 'matched' ? Number(r.matched) : (r[sort.column] as number));
  return [...rows].sort((a, b) => {
    const pa = pinned.has(a.symbol);
    if (pa !== pinned.has(b.symbol)) return pa ? -1 : 1;
    // A row without the value goes last either way (a NaN difference would leave the order as it came).
    if (sort.column !== 'symbol') {
      const ha = Number.isFinite(value(a));
      if (ha !== Number.isFinite(value(b))) return ha ? -1 : 1;
    }
    const by = sort.column === 'symbol' ? a.symbol.localeCompare(b.symbol) : (Number.isFinite(value(a)) ? value(a) - value(b) : 0);
    if (by !== 0) return sort.descending ? -by : by;
    if (a.matched !== b.matched) return a.matched ? -1 : 1;
    return a.symbol.localeCompare(b.symbol);
  });
}

const STOCK_VENUES = new Set(['alpaca', 'tradier', 'ibkr', 'webull', 'tastytrade']);
const FOREX_PREFIXES = ['mt4', 'mt5', 'ctrader', 'tradelocker', 'dxtrade', 'metatrader'];

/** The heatmap's universe for the active exchange when the user chose none. */
export function universeFor(exchange: string | null | undefined): Universe {
  const id = (exchange ?? '').toLowerCase().split(/[:#_]/)[0] ?? '';
  if (STOCK_VENUES.has(id)) return 'us_stocks';
  if (id === 'oanda' || FOREX_PREFIXES.some((p) => id.startsWith(p))) return 'forex_majors';
  return 'crypto_top';
}

export const UNIVERSE_LABELS: Record<Universe, () => string> = {
  crypto_top: () => translate('screener.heat_crypto', 'Top crypto'),
  forex_majors: () => translate('screener.heat_forex', 'Forex majors'),
  us_stocks: () => translate('screener.heat_stocks', 'US stocks'),
};

/** A tile's colour by its change in percent. */
export function tileColour(changePct: number | null | undefined): string {
  if (typeof changePct !== 'number' || !Number.isFinite(changePct) || Math.abs(changePct) < 0.005) return 'rgba(120,128,140,0.35)';
  const alpha = (0.25 + 0.65 * Math.min(Math.abs(changePct) / 5, 1)).toFixed(2);
  return changePct > 0 ? `rgba(22,163,74,${alpha})` : `rgba(220,38,38,${alpha})`;
}

/** A price with at most 6 significant digits. */
export function screenerPrice(price: number): string {
  if (!Number.isFinite(price)) return '—';
  return getFmt().number(price, { maximumSignificantDigits: 6 });
}

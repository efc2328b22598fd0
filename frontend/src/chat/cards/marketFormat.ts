// Number formats of the market cards: prices keep about six significant digits, sizes three,
// volumes shrink to K/M/B.
import { numberFormatOrEnglish } from '../../core/format/intl';
import { currentLocale, getFmt } from '../../core/i18n/store';

const DASH = '—';
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** Decimals a price needs: six digits in all for prices from 1, four past the leading zeros below 1. */
export function priceDecimals(x: number): number {
  if (!Number.isFinite(x) || x === 0) return 2;
  const abs = Math.abs(x);
  if (abs >= 1) return clamp(6 - String(Math.floor(abs)).length, 2, 10);
  const zeros = Math.max(0, -Math.floor(Math.log10(abs)) - 1);
  return clamp(zeros + 4, 2, 10);
}

function priceFormat(locale: string, decimals: number): Intl.NumberFormat {
  return numberFormatOrEnglish(locale, { minimumFractionDigits: Math.min(2, decimals), maximumFractionDigits: decimals, useGrouping: true });
}

export function formatCardPrice(x: number | null | undefined, locale = currentLocale()): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return DASH;
  return priceFormat(locale, priceDecimals(x)).format(x);
}

/** The fewest decimals (at most 10) whose rounding stays within 1e-8 of the value. */
function decimalsNeeded(v: number): number {
  for (let d = 0; d < 10; d++) {
    if (Math.abs(Number(v.toFixed(d)) - v) <= 1e-8) return d;
  }
  return 10;
}

/** The candle series' precision from its closes (oldest first). */
export function seriesPrecision(closes: readonly number[]): number {
  let most = 0;
  let seen = 0;
  for (let i = closes.length - 1; i >= 0 && seen < 200; i--) {
    const c = closes[i]!;
    if (!Number.isFinite(c) || c === 0) continue;
    seen += 1;
    most = Math.max(most, decimalsNeeded(c));
  }
  const last = closes.at(-1);
  if (last !== undefined && Number.isFinite(last)) most = Math.max(most, Math.abs(last) >= 1 ? 2 : priceDecimals(last));
  return Math.min(10, most);
}

export function formatSize(x: number | null | undefined, locale = currentLocale()): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return DASH;
  if (Math.abs(x) >= 1000) return numberFormatOrEnglish(locale, { maximumFractionDigits: 1 }).format(x);
  return numberFormatOrEnglish(locale, { maximumSignificantDigits: 3 }).format(x);
}

export function formatVolume(x: number | null | undefined): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return DASH;
  const abs = Math.abs(x);
  return getFmt().compact(x, abs >= 1e3 && abs < 1e6 ? 1 : 2);
}

export function signedPct(x: number): string {
  return getFmt().percent(x, 2, true);
}

import { currentLocale } from '../i18n/store';
import { withoutIsolates } from './bidi';
import { decimalMark } from './intl';

/**
 * Reads the number at the start of a typed or pasted text, in the user's locale. The separators
 * decide, so that "0,5" in German is a half, never 5:
 * - both "," and "." present: the last one is the decimal mark ("1.234,56", "1,234.56");
 * - one kind present several times: group separators ("1,000,000");
 * - one separator once: the locale's decimal mark is always decimal; the other one groups only
 *   where it looks like grouping (1 to 3 digits without a leading zero, then exactly 3 digits),
 *   so "1,000" is a thousand in English and "0,5" a half everywhere.
 * NaN when the text holds no number.
 */
export function parseDecimal(text: string, locale: string = currentLocale()): number {
  const compact = withoutIsolates(text).trim().replace(/(\d)[\s\u00a0\u202f]+(?=\d)/g, '$1');
  const match = /^([+-]?)([0-9.,]*)/.exec(compact);
  const sign = match?.[1] ?? '';
  const body = match?.[2] ?? '';
  if (!/\d/.test(body)) return Number.NaN;

  const commas = body.split(',').length - 1;
  const dots = body.split('.').length - 1;
  let plain: string;
  if (commas > 0 && dots > 0) {
    const decimal = body.lastIndexOf(',') > body.lastIndexOf('.') ? ',' : '.';
    const group = decimal === ',' ? '.' : ',';
    plain = body.replaceAll(group, '').replace(decimal, '.');
  } else if (commas + dots > 1) {
    plain = body.replace(/[.,]/g, '');
  } else if (commas + dots === 1) {
    const sep = commas ? ',' : '.';
    const groups = sep !== decimalMark(locale) && /^[1-9]\d{0,2}[.,]\d{3}$/.test(body);
    plain = groups ? body.replace(sep, '') : body.replace(sep, '.');
  } else {
    plain = body;
  }
  return Number.parseFloat(sign + plain);
}

/** A number written plainly (no grouping, no exponent) with the locale's decimal mark. */
export function plainNumber(value: number, locale: string = currentLocale()): string {
  const text = value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });
  return text.replace('.', decimalMark(locale));
}

/**
 * Lenient amount reader for machine texts (storage, shell, backend, venues): these always write a
 * dot as the decimal mark, whatever the user's language, so commas only group. The leading number
 * is read whole, exponent included ("1e3" is a thousand, never 1). A finite number, 0 when none
 * can be read. What the user types goes through parseDecimal instead.
 */
export function parseMoney(value: unknown): number {
  if (value === null || value === undefined) return 0;
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  let text: string;
  try {
    text = String(value).replace(/[,$£€]/g, '').trim();
  } catch {
    // A parsed JSON object whose "toString" member is not a function has no text at all.
    return 0;
  }
  const match = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(text);
  const n = match ? Number(match[0]) : Number.NaN;
  return Number.isFinite(n) ? n : 0;
}

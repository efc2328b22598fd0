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

// ---------------------------------------------------------------------------------------------
// Amounts with a currency word or sign

/** An amount read from a text, with the currency it named (null when it named none), or why not. */
export type AmountRead =
  | { ok: true; value: number; currency: string | null }
  | { ok: false; reason: 'unreadable' };

const CURRENCY_SIGNS: Readonly<Record<string, string>> = {
  $: 'USD', US$: 'USD', '€': 'EUR', '£': 'GBP', '¥': 'JPY', '₹': 'INR', '₩': 'KRW', '₺': 'TRY', '₽': 'RUB', R$: 'BRL',
};
const CURRENCY_MARK = String.raw`(?:[A-Za-z]{3,5}|US\$|R\$|[$€£¥₹₩₺₽])`;
const WITH_CURRENCY = new RegExp(String.raw`^([+-]?)\s*(${CURRENCY_MARK})?\s*(.*?)\s*(${CURRENCY_MARK})?$`, 'u');

const currencyOf = (mark: string): string => CURRENCY_SIGNS[mark] ?? mark.toUpperCase();

/** The number and the currency word or sign before or after it ("1,000 USD", "$1,000", "1.000 €"). */
function splitCurrency(text: string): { number: string; currency: string | null } | null {
  const m = WITH_CURRENCY.exec(withoutIsolates(text).trim());
  if (!m) return null;
  const [, sign, before, number, after] = m;
  if (before && after && currencyOf(before) !== currencyOf(after)) return null;
  const mark = before || after;
  return { number: `${sign}${number}`, currency: mark ? currencyOf(mark) : null };
}

// A machine number: commas only group, the dot is the decimal mark.
const MACHINE_NUMBER = /^[+-]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?$/;

/**
 * An amount a machine wrote (the agent, the backend): a number, or a text of a machine number with
 * or without a currency word or sign ("1,000 USD", "1,000$", "100.125 USDT"), never read in the
 * user's language.
 */
export function readMachineAmount(value: unknown): AmountRead {
  if (typeof value === 'number') return Number.isFinite(value) ? { ok: true, value, currency: null } : { ok: false, reason: 'unreadable' };
  if (typeof value !== 'string') return { ok: false, reason: 'unreadable' };
  const split = splitCurrency(value);
  if (!split || !MACHINE_NUMBER.test(split.number)) return { ok: false, reason: 'unreadable' };
  const n = Number(split.number.replace(/,/g, ''));
  return Number.isFinite(n) ? { ok: true, value: n, currency: split.currency } : { ok: false, reason: 'unreadable' };
}

// The digits of the scripts our users type in (Arabic-Indic, Persian, Devanagari, full-width).
const DIGIT_ZEROS = [0x0660, 0x06f0, 0x0966, 0xff10];
const ARABIC_DECIMAL = '\u066b';
const ARABIC_GROUP = '\u066c';

// The full-width comma and full stop a full-width input mode types between full-width digits.
const FULL_WIDTH_MARKS: Readonly<Record<string, string>> = { '\uff0c': ',', '\uff0e': '.' };

function westernDigits(text: string): string {
  return text.replace(/[\uff0c\uff0e]/g, (m) => FULL_WIDTH_MARKS[m]!).replace(/[\u0660-\u0669\u06f0-\u06f9\u0966-\u096f\uff10-\uff19]/g, (d) => {
    const code = d.charCodeAt(0);
    const zero = DIGIT_ZEROS.find((z) => code >= z && code <= z + 9)!;
    return String(code - zero);
  });
}

// A typed number: digits with the marks that group or part them, nothing else.
const TYPED_NUMBER = /^[+-]?\d[\d.,'\s\u00a0\u202f]*$/;

/**
 * An amount the user typed, in the user's language: their own digits and marks (the Arabic decimal
 * mark "٫" is a decimal mark everywhere), with or without a currency word or sign. Anything beside
 * the number is refused, never cut off.
 */
export function readTypedAmount(text: string, locale: string = currentLocale()): AmountRead {
  const split = splitCurrency(westernDigits(withoutIsolates(text)).replaceAll(ARABIC_GROUP, ''));
  const number = split?.number.trim() ?? '';
  let value = Number.NaN;
  if (number.includes(ARABIC_DECIMAL)) {
    // Beside the Arabic decimal mark every other mark groups.
    const plain = number.replace(/[.,'\s\u00a0\u202f]/g, '').replace(ARABIC_DECIMAL, '.');
    if (/^[+-]?\d+(?:\.\d+)?$/.test(plain)) value = Number(plain);
  } else if (TYPED_NUMBER.test(number)) {
    value = parseDecimal(number.replace(/'/g, ''), locale);
  }
  return split && Number.isFinite(value) ? { ok: true, value, currency: split.currency } : { ok: false, reason: 'unreadable' };
}

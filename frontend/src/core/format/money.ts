import { currentLocale } from '../i18n/store';
import { readSymbol } from '../bridge/symbols';
import { figureIn } from './bidi';
import { unlessZero } from './fmt';
import { currencyFormat, currencyOptions, numberFormat, numberFormatOrEnglish } from './intl';

const USD_STABLE_COINS = new Set(['USDT', 'USDC', 'BUSD', 'FDUSD', 'TUSD']);
const NO_MINOR_UNITS = new Set(['JPY', 'KRW']);
const QUOTE_SUFFIXES = ['USDT', 'USDC', 'FDUSD', 'BUSD', 'TUSD', 'USD', 'EUR', 'GBP', 'JPY', 'CHF', 'AUD', 'CAD', 'NZD'];
// Cent-account currencies of forex brokers count as cash too.
const CASH_ASSETS = new Set([
  'USDT', 'USDC', 'BUSD', 'FDUSD', 'TUSD', 'USD',
  'USC', 'EUC', 'GBC', 'CHC', 'AUC', 'CAC', 'NZC', 'JPC',
]);

export { currentLocale };

/** Trimmed and upper case; empty gives USD, and dollar stable coins count as USD. */
export function normalizeCurrency(code?: string | null): string {
  const c = (code ?? '').trim().toUpperCase();
  if (!c || USD_STABLE_COINS.has(c)) return 'USD';
  return c;
}

export function currencyDecimals(code: string): number {
  return NO_MINOR_UNITS.has(normalizeCurrency(code)) ? 0 : 2;
}

function isIsoLike(code: string): boolean {
  return /^[A-Z]{3}$/.test(code);
}

/** The locale's currency text, or "DOGE 0.50" for a code the platform has no format for. */
function currencyText(locale: string, code: string, value: number, decimals: number): string {
  const format = isIsoLike(code) ? currencyFormat(locale, code, decimals) : null;
  if (format) return format.format(value);
  return `${code} ${numberFormat(locale, decimals).format(value)}`;
}

export function currencySymbol(code: string): string {
  const c = normalizeCurrency(code);
  const format = isIsoLike(c) ? currencyFormat(currentLocale(), c, currencyDecimals(c)) : null;
  return format?.formatToParts(0).find((p) => p.type === 'currency')?.value ?? c;
}

export interface FormatMoneyOptions {
  decimals?: number;
  signed?: boolean;
  compact?: boolean;
  /** Where the compact "k" form starts; 10,000 by default. */
  compactFrom?: number;
}

function shortNumber(value: number): string {
  return String(Math.round(value * 10) / 10);
}

export function formatMoney(amount: unknown, currency = 'USD', options: FormatMoneyOptions = {}): string {
  return figureIn(currentLocale(), moneyText(amount, currency, options));
}

function moneyText(amount: unknown, currency: string, options: FormatMoneyOptions): string {
  const code = normalizeCurrency(currency);
  const decimals = options.decimals ?? currencyDecimals(code);
  const value = typeof amount === 'number' && Number.isFinite(amount) ? unlessZero(amount, options.compact ? 0 : decimals) : 0;
  const prefix = options.signed && value > 0 ? '+' : '';
  const locale = currentLocale();
  if (!options.compact) return prefix + currencyText(locale, code, value, decimals);

  const abs = Math.abs(value);
  const threshold = options.compactFrom ?? 10_000;
  const sign = value < 0 ? '-' : prefix;
  if (abs >= 1_000_000) return `${sign}${currencySymbol(code)}${shortNumber(abs / 1_000_000)}M`;
  if (abs >= threshold) return `${sign}${currencySymbol(code)}${shortNumber(abs / 1_000)}k`;
  return prefix + currencyText(locale, code, Math.round(value), 0);
}

/** Decimals follow the magnitude: 2 from 1 up, 4 from 0.01, else 6. */
export function formatPrice(value: unknown, currency?: string | null): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '--';
  const abs = Math.abs(value);
  const decimals = abs >= 1 ? 2 : abs >= 0.01 ? 4 : 6;
  const locale = currentLocale();
  const shown = unlessZero(value, decimals);
  if (currency == null) return figureIn(locale, numberFormat(locale, decimals).format(shown));
  return figureIn(locale, currencyText(locale, normalizeCurrency(currency), shown, decimals));
}

/** The quote of a market written with or without a separator, when it is a cash currency of QUOTE_SUFFIXES. */
export function quoteCurrencyOf(symbol: string): string | undefined {
  const quote = readSymbol(symbol)?.quote;
  return quote && QUOTE_SUFFIXES.includes(quote) ? normalizeCurrency(quote) : undefined;
}

/** The quote a symbol names: what follows its separator (BTC/USDT:USDT gives USD), else a known suffix. */
export function symbolQuote(symbol: string): string | undefined {
  const quote = readSymbol(symbol)?.quote;
  if (quote && /[/\-_]/.test(symbol)) return normalizeCurrency(quote);
  return quoteCurrencyOf(symbol);
}

let isoCurrencies: ReadonlySet<string> | null = null;

/** A currency of the world's money (ISO 4217), as opposed to a coin or token. */
export function isFiatCurrency(code: string): boolean {
  const c = normalizeCurrency(code);
  if (!isoCurrencies) {
    const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] };
    isoCurrencies = new Set(intl.supportedValuesOf?.('currency') ?? [...QUOTE_SUFFIXES, 'KRW', 'CNY', 'HKD', 'SGD', 'TRY', 'BRL', 'INR']);
  }
  return isoCurrencies.has(c);
}

/** Fraction digits that keep five significant digits below 1 (0.000012345 shows whole); `fromOne` from 1 up. */
function significantDecimals(abs: number, fromOne: number): number {
  if (!(abs > 0) || abs >= 1) return fromOne;
  return Math.min(20, Math.ceil(-Math.log10(abs)) - 1 + 5);
}

function rangeFormat(locale: string, min: number, max: number, currency?: string): Intl.NumberFormat {
  const digits = { minimumFractionDigits: min, maximumFractionDigits: Math.max(min, max) };
  return numberFormatOrEnglish(locale, currency ? { ...digits, ...currencyOptions(currency) } : digits, digits);
}

/** A quantity as plain digits, never in exponent form (1e-7 reads 0.0000001). */
export function formatQuantity(value: number): string {
  const locale = currentLocale();
  // 15 significant digits: the size as the agent gave it, without binary noise (0.1 + 0.2 reads 0.3).
  const format = numberFormatOrEnglish(locale, { maximumSignificantDigits: 15 });
  return figureIn(locale, format.format(value === 0 ? 0 : value));
}

/**
 * A price or an order value in the quote it is counted in: fiat in the locale's currency form
 * (at least the currency's decimals), a coin or token as the number and its code ("0.5 BTC").
 * Below 1 the first significant digits are kept; from 1 up a price keeps up to 5 decimals, a value
 * the currency's.
 */
export function formatInQuote(value: number, quote: string, kind: 'price' | 'value'): string {
  const code = normalizeCurrency(quote);
  const abs = Math.abs(value);
  const locale = currentLocale();
  if (isFiatCurrency(code)) {
    const min = currencyDecimals(code);
    const max = significantDecimals(abs, kind === 'price' ? Math.max(min, 5) : min);
    return figureIn(locale, rangeFormat(locale, min, max, code).format(unlessZero(value, max)));
  }
  const max = significantDecimals(abs, 8);
  return figureIn(locale, `${rangeFormat(locale, 0, max).format(unlessZero(value, max))} ${code}`);
}

export function isCashAsset(asset: string, accountCurrency?: string): boolean {
  const a = asset.trim().toUpperCase();
  if (!a) return false;
  if (CASH_ASSETS.has(a)) return true;
  return accountCurrency !== undefined && a === accountCurrency.trim().toUpperCase();
}

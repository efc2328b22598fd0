import { currentLocale } from '../i18n/store';
import { figureIn } from './bidi';
import { currencyFormat, numberFormat } from './intl';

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
  const value = typeof amount === 'number' && Number.isFinite(amount) ? amount : 0;
  const decimals = options.decimals ?? currencyDecimals(code);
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
  if (currency == null) return figureIn(locale, numberFormat(locale, decimals).format(value));
  return figureIn(locale, currencyText(locale, normalizeCurrency(currency), value, decimals));
}

export function quoteCurrencyOf(symbol: string): string | undefined {
  const s = symbol.toUpperCase().replace(/[^A-Z]/g, '');
  const suffix = QUOTE_SUFFIXES.find((q) => s.length > q.length && s.endsWith(q));
  return suffix ? normalizeCurrency(suffix) : undefined;
}

export function isCashAsset(asset: string, accountCurrency?: string): boolean {
  const a = asset.trim().toUpperCase();
  if (!a) return false;
  if (CASH_ASSETS.has(a)) return true;
  return accountCurrency !== undefined && a === accountCurrency.trim().toUpperCase();
}

import { create } from 'zustand';
import { normalizeCurrency } from '../format/money';
import { cashModelOf } from './catalog';
import { registerStoreReset } from '../userChange';

/** Account key → currency, learned from account summaries; lives for the page, never stored. */
export const useAccountCurrencies = create<{ currencies: Readonly<Record<string, string>> }>()(() => ({
  currencies: {},
}));

const PLACEHOLDER_IDS = new Set(['default', 'live', 'paper', 'testnet', 'demo']);

function realAccountId(accountId: unknown): string {
  const id = typeof accountId === 'string' ? accountId.trim() : '';
  return id && !PLACEHOLDER_IDS.has(id.toLowerCase()) ? id : '';
}

function exchangePart(exchange: string): string {
  const e = exchange.trim().toLowerCase();
  return e.split(/[:#]/)[0] || e;
}

/** exchange:mode[:account]; "paper" is written "demo". */
export function accountCurrencyKey(exchange: string, mode: string, accountId?: string | null): string {
  const m = mode === 'paper' ? 'demo' : mode;
  const id = realAccountId(accountId);
  const base = `${exchangePart(exchange)}:${m}`;
  return id ? `${base}:${id}` : base;
}

function modeOf(testnet: boolean): string {
  return testnet ? 'demo' : 'live';
}

export function recordAccountCurrency(
  exchange: string | null | undefined, testnet: boolean, accountId: string | null | undefined, currency: string | null | undefined,
): void {
  if (!exchange?.trim() || !currency?.trim()) return;
  const key = accountCurrencyKey(exchange, modeOf(testnet), accountId);
  const value = normalizeCurrency(currency);
  const { currencies } = useAccountCurrencies.getState();
  if (currencies[key] === value) return;
  useAccountCurrencies.setState({ currencies: { ...currencies, [key]: value } });
}

function resolve(
  currencies: Readonly<Record<string, string>>, exchange: string | null | undefined, testnet: boolean, accountId?: string | null,
): string {
  if (!exchange?.trim()) return 'USD';
  const mode = modeOf(testnet);
  const own = currencies[accountCurrencyKey(exchange, mode, accountId)];
  if (own) return own;
  const accountless = accountCurrencyKey(exchange, mode);
  if (realAccountId(accountId)) {
    const shared = currencies[accountless];
    if (shared) return shared;
  } else {
    const candidates = Object.keys(currencies).filter((k) => k.startsWith(accountless + ':'));
    if (candidates.length === 1) return currencies[candidates[0] as string] as string;
  }
  const cash = cashModelOf(exchange);
  if (!cash.userDefinedCurrency) {
    const code = normalizeCurrency(cash.cashCurrency);
    // A coin is never an account currency, even where the venue counts cash in it.
    if (/^[A-Z]{3}$/.test(code) && code !== 'BTC' && code !== 'ETH') return code;
  }
  return 'USD';
}

export function accountCurrency(exchange: string | null | undefined, testnet: boolean, accountId?: string | null): string {
  return resolve(useAccountCurrencies.getState().currencies, exchange, testnet, accountId);
}

export function useAccountCurrency(exchange: string | null | undefined, testnet: boolean, accountId?: string | null): string {
  return useAccountCurrencies((s) => resolve(s.currencies, exchange, testnet, accountId));
}

registerStoreReset('useAccountCurrencies', useAccountCurrencies);

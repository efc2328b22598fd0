// The Risk & Safety tab's choices: which account it opens on and which limits it shows for it.
import {
  defaultExchangeRisk, getExchangeRisk, isModeDefaultRisk, riskKey,
  type AccountLimitInfo, type ExchangeRisk, type RiskSettings,
} from '../../agent/riskSettings';
import type { AccountOption, ActiveScope } from './accountOptions';

export const FALLBACK_RISK_KEY = 'binance:demo';

export function riskOptionKey(exchange: string, isPaper: boolean, accountId?: string | null): string {
  return riskKey(exchange, isPaper ? 'demo' : 'live', accountId);
}

/** The active account's key, else the trading scope's, else none. */
export function preferredRiskKey(options: readonly AccountOption[], active: ActiveScope): string | null {
  const marked = options.find((o) => o.isActiveAccount);
  if (marked) return marked.key;
  return active.exchange ? riskOptionKey(active.exchange, active.paper, active.accountId) : null;
}

export function initialRiskKey(options: readonly AccountOption[], preferred: string | null): string {
  if (preferred && options.some((o) => o.key === preferred)) return preferred;
  return options[0]?.key ?? FALLBACK_RISK_KEY;
}

/** The key to move to when the options or the preferred key change; null to stay. */
export function nextRiskKey(options: readonly AccountOption[], preferred: string | null, selected: string): string | null {
  if (preferred && options.some((o) => o.key === preferred)) return preferred === selected ? null : preferred;
  if (options.length > 0 && !options.some((o) => o.key === selected)) return options[0]!.key;
  return null;
}

function modeOf(option: AccountOption): string {
  return option.isPaper ? 'demo' : 'live';
}

function storesForExchange(settings: RiskSettings, exchange: string): boolean {
  const base = exchange.trim().toLowerCase();
  return Object.keys(settings.exchange_rules).some((k) => {
    const key = k.toLowerCase();
    return key === base || key.startsWith(`${base}:`) || key.startsWith(`${base}#`);
  });
}

/**
 * The limits the tab shows for the selected account: its own stored rule; else the stored rule
 * that applies to it, with the backend's enforced limits (or its defaults in place of unchanged
 * mode defaults) taking precedence; else the mode defaults.
 */
export function effectiveRule(
  settings: RiskSettings, key: string, option: AccountOption | undefined, info: AccountLimitInfo | null,
): ExchangeRisk {
  const own = settings.exchange_rules[key];
  if (own) return own;
  if (option?.exchange) {
    const found = getExchangeRisk(settings, option.exchange, modeOf(option), option.accountId);
    const value: ExchangeRisk = { ...found };
    // Nothing stored for the account: the mode defaults carry no currency of their own.
    if (!storesForExchange(settings, option.exchange)) delete value.currency;
    if (info?.enforced) return info.enforced;
    if (value.currency === 'USD' && info?.defaults && isModeDefaultRisk(value)) return info.defaults;
    return value;
  }
  return defaultExchangeRisk(option && !option.isPaper ? 'live' : 'demo');
}

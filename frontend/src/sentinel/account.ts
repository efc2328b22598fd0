// Which account the Sentinel is about and how it is named, and the permissions each mode sends.
import { translate } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { venueDisplayName } from '../core/venues/catalog';
import type { ExchangeConnection } from '../exchanges/connections';
import type { ArmRequest } from './store';
import { ownAccountName } from '../core/venues/accountName';

export type SentinelMode = 'watch' | 'trade';

/** What the dialog sends for a mode (and what every mode switch sends whole). */
export function permissionsFor(mode: SentinelMode): ArmRequest['permissions'] {
  return {
    level: mode === 'watch' ? 'guard' : 'scout',
    guardDrawdowns: true,
    autoTrade: mode !== 'watch',
    invokeAutoMode: false,
    maxOrderUsd: 1000,
    watchOnly: mode === 'watch',
  };
}

export const SHIELD_MIN = 1;
export const SHIELD_MAX = 25;

/** A typed shield: clamped to 1-25 and put on the 0.5 grid; anything unreadable gives the default. */
export function clampShield(value: unknown, fallback = 5): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(SHIELD_MAX, Math.max(SHIELD_MIN, Math.round(n * 2) / 2));
}

export function sentinelAccountLabel(
  exchange: string | null | undefined,
  accountId: string | null | undefined,
  paper: boolean | null | undefined,
  accounts: readonly ExchangeConnection[],
): string {
  const venue = exchange || accounts[0]?.exchange || '';
  if (!venue) return translate('sentinel.no_account_connected', 'No Account Connected');
  const same = (c: ExchangeConnection) => c.exchange.toLowerCase() === venue.toLowerCase();
  const trading = useTradingState.getState();
  const activeId = trading.activeExchangeAccountId;
  const active = activeId && venue.toLowerCase() === (trading.activeExchange ?? '').toLowerCase()
    ? accounts.find((c) => same(c) && c.accountId === activeId)
    : undefined;
  const id = accountId || 'default';
  const account = active ?? accounts.find((c) => same(c) && (c.accountId || 'default') === id) ?? accounts.find(same);
  const name = ownAccountName(account?.accountName);
  if (name) return name;
  const display = venueDisplayName(venue, account ?? null);
  const testnet = typeof account?.testnet === 'boolean' ? account.testnet : paper;
  if (testnet === true) return translate('sentinel.account_paper', '{name} (Paper)', { name: display });
  if (testnet === false) return translate('sentinel.account_live', '{name} (Live)', { name: display });
  return display;
}

export interface ArmTarget {
  exchange: string;
  accountId: string | undefined;
  paper: boolean;
}

/** The account a new Sentinel would guard: the active one, else the first connected. */
export function armTarget(accounts: readonly ExchangeConnection[]): ArmTarget | null {
  const trading = useTradingState.getState();
  const exchange = trading.activeExchange || accounts[0]?.exchange || '';
  if (!exchange || accounts.length === 0) return null;
  return { exchange, accountId: trading.activeExchangeAccountId || undefined, paper: trading.paperMode };
}

/** The account a proposal arms, or why it cannot name one. */
export type ProposalChoice = { target: ArmTarget; why: null } | { target: null; why: 'none' | 'several' };

/**
 * The account a proposal naming `venue` arms: the active account when it is of that venue, else that
 * venue's one connected account. With several accounts of the venue and none of them active the card
 * cannot know which is meant: it names none and arms none.
 */
export function proposalChoice(venue: string, accounts: readonly ExchangeConnection[]): ProposalChoice {
  if (!venue) return { target: null, why: 'none' };
  const v = venue.toLowerCase();
  const trading = useTradingState.getState();
  const own = accounts.filter((c) => c.exchange.toLowerCase() === v);
  const activeVenue = (trading.activeExchange ?? '').toLowerCase() === v;
  if (activeVenue && trading.activeExchangeAccountId) {
    return { target: { exchange: trading.activeExchange, accountId: trading.activeExchangeAccountId, paper: trading.paperMode }, why: null };
  }
  if (own.length > 1) return { target: null, why: 'several' };
  const account = own[0];
  if (!account) {
    // No list of accounts to choose from: the venue's own default account, as the active mode says.
    return activeVenue ? { target: { exchange: trading.activeExchange, accountId: undefined, paper: trading.paperMode }, why: null } : { target: null, why: 'none' };
  }
  const paper = typeof account.testnet === 'boolean' ? account.testnet : activeVenue && trading.paperMode;
  return { target: { exchange: account.exchange, accountId: account.accountId || undefined, paper }, why: null };
}

export function proposalTarget(venue: string, accounts: readonly ExchangeConnection[]): ArmTarget | null {
  return proposalChoice(venue, accounts).target;
}

/** "{d}d {h}h {m}m {s}s", leading zero units left out. */
export function runTimeLabel(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const parts: Array<[number, string]> = [[Math.floor(s / 86_400), 'd'], [Math.floor((s % 86_400) / 3600), 'h'], [Math.floor((s % 3600) / 60), 'm'], [s % 60, 's']];
  const first = parts.findIndex(([n]) => n > 0);
  return (first < 0 ? [[0, 's'] as [number, string]] : parts.slice(first)).map(([n, unit]) => `${n}${unit}`).join(' ');
}

/** The arm message the agent gets in the Sentinel's new conversation. */
export function armMessage(account: string, mode: SentinelMode, shield: number, directive: string): string {
  const watch = mode === 'watch';
  const permissions = watch
    ? 'WATCH AND TELL ONLY. You may not place, change, cancel or close anything on this account; report updates and signals instead'
    : 'drawdown guard, auto-execute trades';
  const custom = directive.trim() ? ` Custom directive: "${directive.trim()}"` : '';
  return `[SYSTEM: Didizaza Duvizeze has been armed on ${account} with permissions: ${permissions}. Drawdown ${watch ? 'alert level' : 'shield'}: ${shield}%.${custom}`
    + ' Begin 24/7 monitoring immediately. Do NOT propose an arming card - Didizaza Duvizeze is already active.'
    + ' CRITICAL BEHAVIORAL RULE: You are FULLY AUTONOMOUS. NEVER ask the user questions. NEVER wait for user input.'
    + ' NEVER say "want me to..." or "should I...". Make your own decisions within your permissions and act.'
    + ' The user is not watching - you operate silently and independently. Report what you DID or what you OBSERVE,'
    + ' never what you MIGHT do. Introduce yourself briefly, pull a market snapshot, and state what you are watching.]';
}

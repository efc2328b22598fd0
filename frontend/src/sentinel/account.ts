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

/** Whether the connection is the account named `id` (its account id, key or name). */
function isAccount(c: ExchangeConnection, id: string): boolean {
  return [c.accountId, c.exchangeKey, c.accountName].some((v) => typeof v === 'string' && v !== '' && v === id);
}

/**
 * The Sentinel's account as a label: its own name, else the venue's name with Paper or Live. The
 * account is the connection of that venue with that id ("default" for none); where no connection is
 * it, the venue is named, never another account of it.
 */
export function sentinelAccountLabel(
  exchange: string | null | undefined,
  accountId: string | null | undefined,
  paper: boolean | null | undefined,
  accounts: readonly ExchangeConnection[],
): string {
  const venue = exchange || accounts[0]?.exchange || '';
  if (!venue) return translate('sentinel.no_account_connected', 'No Account Connected');
  const own = accounts.filter((c) => c.exchange.toLowerCase() === venue.toLowerCase());
  const account = accountId
    ? own.find((c) => isAccount(c, accountId)) ?? (accountId === 'default' ? own.find((c) => !c.accountId) : undefined)
    : own.find((c) => !c.accountId || c.accountId === 'default');
  return accountLabel(venue, account ?? null, paper);
}

function accountLabel(venue: string, account: ExchangeConnection | null, paper: boolean | null | undefined): string {
  const name = ownAccountName(account?.accountName);
  if (name) return name;
  const display = venueDisplayName(venue, account);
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

/**
 * The account a Sentinel would guard with the label that names it, or why none can be told:
 * `none` (no account of the venue), `several` (more than one could be meant), `unknown` (the active
 * account is not among the connected ones).
 */
export type AccountChoice =
  | { target: ArmTarget; label: string; why: null }
  | { target: null; label: null; why: 'none' | 'several' | 'unknown' };

/**
 * The account of `venue` a Sentinel arms: the active account when it is of that venue (by its id,
 * key or name; without an active id the venue's default account, the one of the active mode), else
 * that venue's one connected account. The target and its label come from the same connection, so
 * the card never names one account and arms another.
 */
export function accountChoice(venue: string, accounts: readonly ExchangeConnection[]): AccountChoice {
  if (!venue) return { target: null, label: null, why: 'none' };
  const v = venue.toLowerCase();
  const trading = useTradingState.getState();
  const own = accounts.filter((c) => c.exchange.toLowerCase() === v);
  const activeVenue = (trading.activeExchange ?? '').toLowerCase() === v;
  const activeId = activeVenue ? trading.activeExchangeAccountId : '';
  const pick = (c: ExchangeConnection): AccountChoice => {
    const paper = typeof c.testnet === 'boolean' ? c.testnet : activeVenue && trading.paperMode;
    return { target: { exchange: c.exchange, accountId: c.accountId || undefined, paper }, label: accountLabel(c.exchange, c, paper), why: null };
  };
  // No list of accounts to choose from: the venue's own account, as the active state names it.
  const bare = (accountId: string | undefined): AccountChoice => ({
    target: { exchange: trading.activeExchange, accountId, paper: trading.paperMode },
    label: accountLabel(trading.activeExchange, null, trading.paperMode), why: null,
  });
  const one = (list: readonly ExchangeConnection[]) => (list.length === 1 ? list[0]! : null);
  if (activeId) {
    if (own.length === 0) return bare(activeId);
    const found = one(own.filter((c) => isAccount(c, activeId)));
    return found ? pick(found) : { target: null, label: null, why: 'unknown' };
  }
  if (activeVenue) {
    if (own.length === 0) return bare(undefined);
    const ofMode = (c: ExchangeConnection) => typeof c.testnet !== 'boolean' || c.testnet === trading.paperMode;
    const found = one(own.filter((c) => !c.accountId && ofMode(c))) ?? one(own.filter((c) => c.testnet === trading.paperMode)) ?? one(own.filter((c) => !c.accountId));
    if (found) return pick(found);
  }
  const only = one(own);
  if (only) return pick(only);
  return { target: null, label: null, why: own.length === 0 ? 'none' : 'several' };
}

/** The choice's account label; without one the venue alone (no other account of it is named). */
export function choiceLabel(choice: AccountChoice, accounts: readonly ExchangeConnection[]): string {
  if (choice.label !== null) return choice.label;
  const venue = useTradingState.getState().activeExchange || accounts[0]?.exchange || '';
  return venue ? venueDisplayName(venue) : translate('sentinel.no_account_connected', 'No Account Connected');
}

/** Why no account can be armed, for the user. */
export function accountChoiceText(why: 'none' | 'several' | 'unknown', accounts: readonly ExchangeConnection[]): string {
  const venue = useTradingState.getState().activeExchange || accounts[0]?.exchange || '';
  const exchange = venue ? venueDisplayName(venue) : '';
  if (why === 'several') {
    return translate('sentinel.proposal_several_accounts', 'Several {exchange} accounts are connected. Make the one to guard your active account, then turn it on here.', { exchange });
  }
  if (why === 'unknown') {
    return translate('sentinel.account_unknown', 'The active account is not among your connected {exchange} accounts, so it cannot be told which one to guard. Choose the account again, then turn it on here.', { exchange });
  }
  return translate('sentinel.no_account_gate', 'Connect an exchange account to turn on Didizaza Duvizeze.');
}

/** The account a new Sentinel would guard: the active venue's (else the first connected one's), as `accountChoice` tells it. */
export function armChoice(accounts: readonly ExchangeConnection[]): AccountChoice {
  const exchange = useTradingState.getState().activeExchange || accounts[0]?.exchange || '';
  if (accounts.length === 0) return { target: null, label: null, why: 'none' };
  return accountChoice(exchange, accounts);
}

/** The target of `armChoice`, or null when none can be told. */
export function armTarget(accounts: readonly ExchangeConnection[]): ArmTarget | null {
  return armChoice(accounts).target;
}

/** The account a proposal naming `venue` arms, or why it cannot name one (see `accountChoice`). */
export function proposalChoice(venue: string, accounts: readonly ExchangeConnection[]): AccountChoice {
  return accountChoice(venue, accounts);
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

// The accounts a settings tab can work on, and the keys each tab files them under.
import type { ConnectedAccount } from '../../exchanges/connections';
import { ownAccountName } from '../../core/venues/accountName';
import { isConnectionActive } from '../../exchanges/connections';
import { brokerIdentity } from '../../core/venues/catalog';
import { accountIdToShow } from '../../core/killSwitch/accounts';

export interface AccountOption {
  key: string;
  label: string;
  /** Absent for the global entry. */
  exchange?: string;
  isPaper: boolean;
  accountId?: string;
  isActiveAccount: boolean;
}

export interface ActiveScope {
  exchange: string;
  accountId: string;
  paper: boolean;
}

/** Futures sub-accounts of a Binance key: listed only where rules can be written for them. */
const DERIVATIVE_ACCOUNTS = new Set(['binanceusdm', 'binancecoinm']);

export function isDerivativeSubAccount(connection: ConnectedAccount): boolean {
  return DERIVATIVE_ACCOUNTS.has((connection.exchange ?? '').toLowerCase());
}

export function accountDisplayName(connection: ConnectedAccount): string {
  return brokerIdentity(connection, connection.exchange).displayName;
}

/**
 * The user's own name; else the display name, with the account id where another account of the
 * same venue and mode needs telling apart.
 */
export function accountTitle(connection: ConnectedAccount, all: readonly ConnectedAccount[]): string {
  const own = ownAccountName(connection.accountName);
  if (own) return own;
  const name = accountDisplayName(connection);
  const id = accountIdToShow(connection, all);
  return id ? `${name} (${id})` : name;
}

/**
 * Scope key of an account's agent rules: stored locally as scope_key and sent as account_key, so
 * its form ("binance:test:42", "okx:live:default") must never change.
 */
export function rulesScopeKey(exchange: string, isPaper: boolean, accountId?: string | null): string {
  return `${exchange}:${isPaper ? 'test' : 'live'}:${accountId || 'default'}`;
}

export const GLOBAL_RULES_KEY = 'global';

/** Key of an account inside the Memory tab. */
export function memoryAccountKey(exchange: string, isPaper: boolean, accountId?: string | null): string {
  return `${exchange}:${isPaper ? 'demo' : 'live'}:${accountId ?? ''}`;
}

export type OptionKey = (exchange: string, isPaper: boolean, accountId?: string | null) => string;

export function accountOptions(
  connections: readonly ConnectedAccount[],
  keyOf: OptionKey,
  active: ActiveScope,
  { withDerivatives = false }: { withDerivatives?: boolean } = {},
): AccountOption[] {
  return connections
    .filter((c) => withDerivatives || !isDerivativeSubAccount(c))
    .map((c) => {
      const isPaper = Boolean(c.testnet);
      const option: AccountOption = {
        key: keyOf(c.exchange, isPaper, c.accountId),
        label: accountTitle(c, connections),
        exchange: c.exchange,
        isPaper,
        isActiveAccount: isConnectionActive(c, active.exchange, active.accountId, active.paper),
      };
      if (c.accountId) option.accountId = c.accountId;
      return option;
    });
}

import { isConnectionActive, type ExchangeConnection } from '../../exchanges/connections';
import { accountKey } from './report';

/** The account the journal opens on: the active connection, else the active exchange's first, else the exchange itself. */
export function defaultAccountKey(connected: readonly ExchangeConnection[], exchange: string, accountId: string, paper: boolean): string {
  if (!exchange) return '';
  const own = connected.filter((c) => (c.exchange ?? '').toLowerCase() === exchange.toLowerCase());
  const active = own.find((c) => isConnectionActive(c, exchange, accountId, paper)) ?? own[0];
  if (active) return accountKey(active.exchange, active.accountId ?? null, Boolean(active.testnet));
  return accountKey(exchange, null, paper);
}

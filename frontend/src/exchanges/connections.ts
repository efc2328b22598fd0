// The connected accounts as the risk controls read them. The exchange store hands its list to the
// bridge's reader when it loads; until then the list is empty.
import { bridgeConnections } from '../core/bridge/sources';
import type { BridgeConnection } from '../core/bridge/types';

export type ConnectedAccount = BridgeConnection;

export function connectedAccounts(): readonly ConnectedAccount[] {
  return bridgeConnections();
}

/** Whether `connection` is the account the trading scope points at. */
export function isConnectionActive(
  connection: ConnectedAccount,
  activeExchange: string | null | undefined,
  activeAccountId?: string | null,
  paper?: boolean | null,
): boolean {
  if (!activeExchange || (connection.exchange ?? '').toLowerCase() !== activeExchange.toLowerCase()) return false;
  if (activeAccountId) {
    return [connection.accountId, connection.exchangeKey, connection.accountName].some((v) => v != null && v === activeAccountId);
  }
  if (paper !== undefined && paper !== null) return Boolean(connection.testnet) === paper;
  return true;
}

// The connected accounts as the header and the dashboard read them.
import { useExchanges, type ExchangeConnection } from '../../exchanges/connections';

export type Connection = ExchangeConnection;

export function useConnections(): { connected: readonly Connection[]; loaded: boolean } {
  const connected = useExchanges((s) => s.connected);
  const loaded = useExchanges((s) => s.loaded);
  return { connected, loaded };
}

// The connected accounts as the header and the dashboard read them.
import { registerLiveTarget } from '../../core/live/targets';
import { useExchanges, type ExchangeConnection } from '../../exchanges/connections';

export type Connection = ExchangeConnection;

// Sign-in and the /live "connections" notice reload the list through this target.
registerLiveTarget('connections', { refresh: () => useExchanges.getState().refresh() });

export function useConnections(): { connected: readonly Connection[]; loaded: boolean } {
  const connected = useExchanges((s) => s.connected);
  const loaded = useExchanges((s) => s.loaded);
  return { connected, loaded };
}

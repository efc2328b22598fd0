// The connected accounts as the frame reads them, with whether the list has loaded.
import { useExchanges } from '../../exchanges/connections';
import type { Connection } from './accounts';

export function useConnectionList(): { connected: readonly Connection[]; loaded: boolean } {
  const connected = useExchanges((s) => s.connected);
  const loaded = useExchanges((s) => s.loaded);
  return { connected, loaded };
}

// The connected accounts as the frame reads them, with whether the list has loaded.
import type { Connection } from './accounts';

const EMPTY: { connected: Connection[]; loaded: boolean } = { connected: [], loaded: false };

export function useConnectionList(): { connected: readonly Connection[]; loaded: boolean } {
  return EMPTY;
}

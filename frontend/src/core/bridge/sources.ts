// The bridge reads two values of stores that are themselves built on the bridge (the trading-state
// store and the exchange store). Those stores hand in their readers when they load, so the bridge
// never imports them and no import cycle forms.
import type { BridgeConnection } from './types';

export interface BridgeStoreReaders {
  /** The trading-state store's paperMode (true, its initial value, until the store binds). */
  paperMode?: () => boolean;
  /** The exchange store's connected accounts ([] until the store binds). */
  connections?: () => readonly BridgeConnection[];
}

let readers: Required<BridgeStoreReaders> = { paperMode: () => true, connections: () => [] };

export function bindBridgeStores(next: BridgeStoreReaders): void {
  readers = { ...readers, ...next };
}

export function bridgePaperMode(): boolean {
  return readers.paperMode();
}

export function bridgeConnections(): readonly BridgeConnection[] {
  return readers.connections();
}

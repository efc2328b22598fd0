// The drawings of the charts. Loading this module (with the charts' chunk) wires the store to its
// cloud copy and registers the copy as the /live target "drawings", which starts its triggers.
import { registerLiveTarget } from '../../core/live/targets';
import { onDrawingsChange } from './store';
import { createDrawingsSync } from './sync';

export * from './model';
export * from './store';
export { placeAgentDrawings } from './agent';

/** The page's one cloud copy, fed by the store's changes. */
export const chartDrawingsSync = createDrawingsSync();
onDrawingsChange((key) => chartDrawingsSync.markDirty(key));
registerLiveTarget('drawings', { pull: () => chartDrawingsSync.pull(true), startSync: () => chartDrawingsSync.start() });

// The drawings of the charts. Loading this module (with the charts' chunk) wires the store to its
// cloud copy and registers the copy as the /live target "drawings", which starts its triggers.
import { registerLiveTarget } from '../../core/live/targets';
import { chartContextSlots } from '../stage/context';
import { onDrawingsChange, useChartDrawings } from './store';
import { createDrawingsSync } from './sync';

export * from './model';
export * from './store';
export { placeAgentDrawings } from './agent';

/** The page's one cloud copy, fed by the store's changes. */
export const chartDrawingsSync = createDrawingsSync();
onDrawingsChange((key) => chartDrawingsSync.markDirty(key));
registerLiveTarget('drawings', { pull: () => chartDrawingsSync.pull(true), startSync: () => chartDrawingsSync.start() });

// The focused market's visible drawings in the chart context for the agent.
chartContextSlots.drawings = (symbol) => useChartDrawings.getState().list(symbol).filter((d) => !d.hidden).map((d) => ({
  kind: d.kind,
  points: d.points.map((p) => ({ price: p.price, time: p.time })),
  ...(d.text ? { text: d.text } : {}),
  byAgent: d.source === 'agent',
  ...(d.kind === 'long' || d.kind === 'short' ? { entry: d.points[0]?.price, stop: d.points[1]?.price, target: d.points[2]?.price } : {}),
}));

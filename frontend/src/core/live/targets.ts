// Stores of other areas that /live messages reach. Each registers here when it loads; a message
// for a target that has not registered is dropped.

export interface SentinelTarget {
  applyStatus(data: unknown): unknown;
  fetchStatus(): unknown;
  addActivity(exchange: string, item: Record<string, unknown>): unknown;
  fetchHoldings(exchange: string): unknown;
  /** The current Sentinel record (read for the holdings fingerprint). */
  current(): unknown;
  /** Called on every change of the Sentinel record; returns its remover. */
  onChange(listener: () => void): () => void;
}

export interface LiveTargets {
  riskSettings: { load(): unknown };
  connections: { refresh(): unknown };
  notices: { fetch(): unknown };
  approvalGate: { loadConfig(): unknown };
  drawings: { pull(): unknown; startSync(): () => void };
  autoModeReport: { start(): () => void };
  sentinel: SentinelTarget;
  cloudSync: { pullFromCloud(): unknown };
}

export type LiveTargetName = keyof LiveTargets;

const table: { [K in LiveTargetName]?: LiveTargets[K] } = {};
const registrationListeners = new Set<(name: LiveTargetName) => void>();

export function registerLiveTarget<K extends LiveTargetName>(name: K, target: LiveTargets[K]): () => void {
  table[name] = target as (typeof table)[K];
  for (const listener of [...registrationListeners]) listener(name);
  return () => {
    if (table[name] === target) delete table[name];
  };
}

export function liveTarget<K extends LiveTargetName>(name: K): LiveTargets[K] | undefined {
  return table[name] as LiveTargets[K] | undefined;
}

/** Runs a target's call, if it registered; its failure stays with it. */
export function callTarget<K extends LiveTargetName>(name: K, call: (target: LiveTargets[K]) => unknown): void {
  const target = liveTarget(name);
  if (!target) return;
  try {
    const result = call(target);
    if (result instanceof Promise) result.catch((err: unknown) => console.warn(`[live] ${name} failed:`, err));
  } catch (err) {
    console.warn(`[live] ${name} failed:`, err);
  }
}

/**
 * Runs a target's call now, or once it registers when its store is in a chunk still loading. The
 * returned function drops a call that is still waiting (the user it was meant for has gone).
 */
export function callTargetWhenReady<K extends LiveTargetName>(name: K, call: (target: LiveTargets[K]) => unknown): () => void {
  if (liveTarget(name)) {
    callTarget(name, call);
    return () => undefined;
  }
  const stop = onTargetRegistered((registered) => {
    if (registered !== name) return;
    stop();
    callTarget(name, call);
  });
  return stop;
}

export function onTargetRegistered(listener: (name: LiveTargetName) => void): () => void {
  registrationListeners.add(listener);
  return () => void registrationListeners.delete(listener);
}

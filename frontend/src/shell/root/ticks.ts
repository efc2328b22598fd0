// The App root's periodic polls. Both skip the requests that the /live socket makes redundant while
// it is healthy.

export const STATUS_TICK_MS = 4_000;
export const KILL_SWITCH_EVERY = 8;
export const SENTINEL_TICK_MS = 8_000;
export const SENTINEL_EVERY = 4;

export interface StatusTickCalls {
  refreshKillSwitch(): unknown;
  refreshGodMode(): unknown;
  /** The voice feature's status, fetched on every tick once that store exists. */
  syncVoice?(): unknown;
  liveHealthy(): boolean;
}

function quietly(call: () => unknown): void {
  try {
    const result = call();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // a failed refresh keeps the last state until the next tick
  }
}

/** Tick n (from 1): what one status tick refreshes. */
export function statusTickWork(tick: number, liveHealthy: boolean): { killSwitch: boolean; godMode: boolean } {
  return { killSwitch: !liveHealthy || tick % KILL_SWITCH_EVERY === 0, godMode: true };
}

export function startStatusTick(calls: StatusTickCalls): () => void {
  let tick = 0;
  const timer = setInterval(() => {
    tick += 1;
    const work = statusTickWork(tick, calls.liveHealthy());
    if (work.killSwitch) quietly(calls.refreshKillSwitch);
    quietly(calls.refreshGodMode);
    if (calls.syncVoice) quietly(calls.syncVoice);
  }, STATUS_TICK_MS);
  return () => clearInterval(timer);
}

/** The Sentinel status while signed in: every tick while /live is down, else every 4th. */
export function startSentinelTick(fetchStatus: () => unknown, liveHealthy: () => boolean): () => void {
  let tick = 0;
  const timer = setInterval(() => {
    tick += 1;
    if (!liveHealthy() || tick % SENTINEL_EVERY === 0) quietly(fetchStatus);
  }, SENTINEL_TICK_MS);
  return () => clearInterval(timer);
}

// Run reports of a conversation, cached per thread until the program closes. A run that just ended
// may not have its report yet, so the fetch is repeated a few times.
import { registerUserReset, sameUser, userTag } from '../../core/userChange';
import { useSentinelStore } from '../store';

export const REPORT_RETRY_MS = [2_500, 6_000, 15_000] as const;
export const REPORT_FRESH_MS = 120_000;

const cache = new Map<string, unknown[]>();
const listeners = new Set<() => void>();

/** Tells when a thread's cached reports change. */
export function subscribeReports(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The newest cached report of the thread carries the run's whole stream. */
export function newestHasStream(threadId: string): boolean {
  const newest = cache.get(threadId)?.[0];
  const stream = newest && typeof newest === 'object' ? (newest as { stream?: unknown }).stream : null;
  return !!stream && typeof stream === 'object';
}

export function cachedReports(threadId: string): unknown[] | undefined {
  return cache.get(threadId);
}

function endedAt(report: unknown): number {
  const at = report && typeof report === 'object' ? Date.parse(String((report as { endedAt?: unknown }).endedAt ?? '')) : NaN;
  return Number.isFinite(at) ? at : 0;
}

/**
 * Fetches the thread's reports now and, unless the newest one ended within 120 s before `shownAt`,
 * again after 2.5, 6 and 15 s. `onList` gets each answer that replaces the cache: a non-empty
 * one, or any answer while nothing is cached. Returns a function that cancels the repeats.
 */
export function followReports(threadId: string, shownAt: number, onList: (reports: unknown[]) => void): () => void {
  let stopped = false;
  const tag = userTag();
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  const fresh = () => {
    const newest = cache.get(threadId)?.[0];
    return newest !== undefined && shownAt - endedAt(newest) <= REPORT_FRESH_MS;
  };
  const once = async (): Promise<void> => {
    const answer = await useSentinelStore.getState().fetchReports(threadId);
    // Another user's reports never fill this user's cache, not even as an empty list.
    if (stopped || !sameUser(tag)) return;
    if (answer.length > 0 || !cache.has(threadId)) {
      cache.set(threadId, answer);
      onList(answer);
      for (const listener of listeners) listener();
    }
  };
  void once().then(() => {
    if (stopped || fresh()) return;
    for (const ms of REPORT_RETRY_MS) {
      timers.push(setTimeout(() => {
        if (!stopped && sameUser(tag) && !fresh()) void once();
      }, ms));
    }
  });
  return () => {
    stopped = true;
    for (const timer of timers) clearTimeout(timer);
  };
}

registerUserReset('sentinelReportCache', () => {
  cache.clear();
  for (const listener of listeners) listener();
});

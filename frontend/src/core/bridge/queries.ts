// Polled panels on the page's one query client. The query client holds each panel's data and
// error and lets a tick join a load in flight instead of starting another; the cycle itself (a load
// at once, then one every interval, restarted by a refresh, an invalidation or new inputs) is ours,
// because the client's own interval restarts after every load and so drifts by the load's time.
import { QueryClient, useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useId, useState, useSyncExternalStore } from 'react';
import { errorText } from '../shellBridge';
import { registerUserReset, userTag } from '../userChange';
import { clearAccountCache } from './account';

/** The page's query client; the App root provides this one. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { refetchOnWindowFocus: false, staleTime: 30_000 },
  },
});

let version = 0;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function currentVersion(): number {
  return version;
}

export interface PolledQuery<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  refresh: () => void;
}

export function usePolledQuery<T>(loader: () => Promise<T>, intervalMs: number, deps: readonly unknown[] = []): PolledQuery<T> {
  const id = useId();
  const depsKey = JSON.stringify(deps);
  const [refreshes, setRefreshes] = useState(0);
  const queryVersion = useSyncExternalStore(subscribe, currentVersion, currentVersion);
  const query = useQuery<T, unknown>(
    {
      // One query per mounted hook: two panels with the same inputs still poll on their own. Each
      // user has queries of their own: a load of the previous user's lands in one nobody shows.
      queryKey: ['polled', id, depsKey, userTag()],
      queryFn: () => loader(),
      // Loads only when the cycle below asks.
      enabled: false,
      gcTime: 0,
      retry: false,
      // Offline or not, a tick runs: the loaders report their own failures.
      networkMode: 'always',
    },
    queryClient,
  );
  const { refetch } = query;

  useEffect(() => {
    // A new cycle loads at once; a load of the previous cycle still in flight is dropped.
    void refetch({ cancelRefetch: true });
    // A tick that falls while a load runs joins it instead of starting another.
    const timer = setInterval(() => void refetch({ cancelRefetch: false }), intervalMs);
    return () => clearInterval(timer);
  }, [refetch, intervalMs, refreshes, queryVersion, depsKey]);

  const refresh = useCallback(() => setRefreshes((n) => n + 1), []);
  return {
    data: query.data ?? null,
    error: query.error === null ? null : errorText(query.error),
    // Pending only until a key's first load ends; refreshes and ticks keep what is shown.
    loading: query.isPending,
    refresh,
  };
}

// The next user's panels start empty and load at once.
registerUserReset('polledQueries', () => {
  // What the previous user's panels loaded goes at once, not when nothing watches it any more.
  queryClient.clear();
  version += 1;
  for (const listener of [...listeners]) listener();
});

/** Every mounted polled query loads again at once, and the shell's account caches are emptied. */
export function invalidateAllQueries(): void {
  version += 1;
  void clearAccountCache();
  for (const listener of [...listeners]) listener();
}

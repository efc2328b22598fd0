// Polled panels on the page's one query client: a loader runs at mount and on an interval, ticks
// that fall while a load runs are skipped, a refresh or an invalidation restarts the load at once.
import { QueryClient, useQuery } from '@tanstack/react-query';
import { useCallback, useId } from 'react';
import { errorText } from '../shellBridge';
import { clearAccountCache } from './account';

/** The page's query client; the App root provides this one. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { refetchOnWindowFocus: false, staleTime: 30_000 },
  },
});

const POLLED = 'polled';

export interface PolledQuery<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  refresh: () => void;
}

export function usePolledQuery<T>(loader: () => Promise<T>, intervalMs: number, deps: readonly unknown[] = []): PolledQuery<T> {
  const id = useId();
  const query = useQuery<T, unknown>(
    {
      // One query per mounted hook: two panels with the same inputs still poll on their own.
      queryKey: [POLLED, id, JSON.stringify(deps)],
      queryFn: () => loader(),
      refetchInterval: intervalMs,
      refetchIntervalInBackground: true,
      refetchOnWindowFocus: false,
      refetchOnReconnect: false,
      refetchOnMount: true,
      staleTime: 0,
      gcTime: 0,
      retry: false,
      // Offline or not, a tick runs: the loaders report their own failures.
      networkMode: 'always',
    },
    queryClient,
  );
  const { refetch } = query;
  const refresh = useCallback(() => {
    void refetch({ cancelRefetch: true });
  }, [refetch]);
  return {
    data: query.data ?? null,
    error: query.error === null ? null : errorText(query.error),
    // Pending only until a key's first load ends; refreshes and ticks keep what is shown.
    loading: query.isPending,
    refresh,
  };
}

/** Every mounted polled query loads again at once, and the shell's account caches are emptied. */
export function invalidateAllQueries(): void {
  void clearAccountCache();
  void queryClient.invalidateQueries({ queryKey: [POLLED] }, { cancelRefetch: true });
}

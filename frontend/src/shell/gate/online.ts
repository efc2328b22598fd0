// Whether the internet is reachable: the browser's online events, overruled by a periodic probe of a
// public DNS-over-HTTPS resolver.
import { create } from 'zustand';
import { publicHosts } from '../../core/endpoints';

export const PROBE_TIMEOUT_MS = 4_000;
export const PROBE_PERIOD_MS = 5_000;
export const PROBE_NAME = 'example.com';

export interface OnlineState {
  online: boolean;
  initialized: boolean;
}

function browserOnline(): boolean {
  return typeof navigator === 'undefined' || typeof navigator.onLine !== 'boolean' ? true : navigator.onLine;
}

export const useOnline = create<OnlineState>()(() => ({ online: browserOnline(), initialized: false }));

export function probeUrl(resolver: string = publicHosts.dohResolver): string {
  return `${resolver.replace(/\/+$/, '')}/dns-query?name=${PROBE_NAME}&type=A`;
}

/** One probe: true for an answer with a success status within the time-out, false otherwise. */
export async function probeOnce(url: string = probeUrl()): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  try {
    const res = await fetch(url, { headers: { Accept: 'application/dns-json' }, cache: 'no-store', signal: abort.signal });
    return res.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

function store(online: boolean): void {
  if (useOnline.getState().online !== online) useOnline.setState({ online });
}

/** Starts the check; the returned function stops it (a probe in flight is left to finish). */
export function startOnlineCheck(): () => void {
  useOnline.setState({ online: browserOnline(), initialized: true });
  const goOnline = () => store(true);
  const goOffline = () => store(false);
  window.addEventListener('online', goOnline);
  window.addEventListener('offline', goOffline);
  let stopped = false;
  const probe = () => {
    void probeOnce().then((ok) => {
      if (!stopped) store(ok);
    });
  };
  probe();
  const timer = setInterval(probe, PROBE_PERIOD_MS);
  return () => {
    stopped = true;
    window.removeEventListener('online', goOnline);
    window.removeEventListener('offline', goOffline);
    clearInterval(timer);
  };
}

// How far this machine's clock is from the venues' clock, found once per page: Binance's server
// time, else the backend's Date header. Offsets beyond 6 hours are not believed.
import { apiBase, publicHosts } from '../../core/endpoints';

export const MAX_OFFSET_MS = 6 * 3600_000;

let offset: Promise<number> | null = null;

async function timed(url: string, read: (res: Response) => Promise<number | null>, extraMs = 0): Promise<number | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 5_000);
  try {
    const started = Date.now();
    const res = await fetch(url, { cache: 'no-store', signal: controller.signal });
    const ended = Date.now();
    if (!res.ok && res.status >= 500) return null;
    const server = await read(res);
    if (server === null || !Number.isFinite(server)) return null;
    return server + extraMs - (started + (ended - started) / 2);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** The offset to add to Date.now() (0 when unknown or beyond 6 hours). */
export function offsetWithin(value: number | null): number {
  return value === null || Math.abs(value) > MAX_OFFSET_MS ? 0 : value;
}

export function clockOffset(): Promise<number> {
  offset ??= (async () => {
    const binance = await timed(`${publicHosts.binanceRest}/api/v3/time`, async (res) => {
      if (!res.ok) return null;
      const body: unknown = await res.json();
      const t = (body as { serverTime?: unknown } | null)?.serverTime;
      return typeof t === 'number' ? t : null;
    });
    if (binance !== null) return offsetWithin(binance);
    const backend = await timed(`${apiBase}/`, async (res) => {
      const date = res.headers.get('date');
      const t = date ? Date.parse(date) : NaN;
      return Number.isFinite(t) ? t : null;
    }, 500);
    return offsetWithin(backend);
  })();
  return offset;
}

let known = 0;

/** The corrected time now (the offset once it is known). */
export function correctedNow(): number {
  return Date.now() + known;
}

/** Starts finding the offset; later calls of `correctedNow` use it. */
export function startClockOffset(): void {
  void clockOffset().then((v) => {
    known = v;
  });
}

/** Forgets the offset (tests). */
export function resetClockOffset(): void {
  offset = null;
  known = 0;
}

// The online check: a probe answer counts only with a success status within the time-out, the
// probe overrules the browser's online events, and stopping leaves nothing running.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBE_PERIOD_MS, probeOnce, startOnlineCheck, useOnline } from '../src/shell/gate/online';

/** fetch answering `status` after `delayMs` (or failing when status is null), honouring abort. */
function answer(status: number | null, delayMs = 0) {
  return vi.fn((_url: string, init?: RequestInit) => new Promise<Response>((resolve, reject) => {
    const timer = setTimeout(() => {
      if (status === null) reject(new TypeError('Failed to fetch'));
      else resolve(new Response('{}', { status }));
    }, delayMs);
    init?.signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      reject(new DOMException('The operation was aborted.', 'AbortError'));
    });
  }));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('one probe', () => {
  it.each([
    ['a 200 at once', 200, 0, true],
    ['a 204 after 3.9 s', 204, 3_900, true],
    ['a 500', 500, 0, false],
    ['a 404', 404, 0, false],
    ['a 200 after 4.5 s (past the time-out)', 200, 4_500, false],
    ['a network failure', null, 0, false],
  ] as const)('%s counts as online: %s', async (_case, status, delayMs, online) => {
    vi.stubGlobal('fetch', answer(status, delayMs));
    const result = probeOnce('http://127.0.0.1:9/dns-query');
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(result).resolves.toBe(online);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the running check', () => {
  it('the probe overrules the browser\'s online event at its next round', async () => {
    vi.stubGlobal('fetch', answer(500));
    const stop = startOnlineCheck();
    await vi.waitFor(() => expect(useOnline.getState()).toMatchObject({ online: false, initialized: true }));
    window.dispatchEvent(new Event('online'));
    expect(useOnline.getState().online).toBe(true);
    await vi.advanceTimersByTimeAsync(PROBE_PERIOD_MS);
    expect(useOnline.getState().online).toBe(false);
    // And the other way round: the browser says offline, the next good answer says online.
    vi.stubGlobal('fetch', answer(200));
    window.dispatchEvent(new Event('offline'));
    expect(useOnline.getState().online).toBe(false);
    await vi.advanceTimersByTimeAsync(PROBE_PERIOD_MS);
    expect(useOnline.getState().online).toBe(true);
    stop();
  });

  it('probes every 5 s, and after stopping leaves no timer and ignores the events', async () => {
    const fetch = answer(200);
    vi.stubGlobal('fetch', fetch);
    const stop = startOnlineCheck();
    await vi.advanceTimersByTimeAsync(3 * PROBE_PERIOD_MS);
    expect(fetch).toHaveBeenCalledTimes(4);
    stop();
    // The probe started at the last round finishes; nothing starts after it.
    await vi.advanceTimersByTimeAsync(3 * PROBE_PERIOD_MS);
    expect(vi.getTimerCount()).toBe(0);
    expect(fetch).toHaveBeenCalledTimes(4);
    window.dispatchEvent(new Event('offline'));
    expect(useOnline.getState().online).toBe(true);
  });

  it('a probe in flight when the check stops changes nothing', async () => {
    vi.stubGlobal('fetch', answer(500, 1_000));
    useOnline.setState({ online: true });
    const stop = startOnlineCheck();
    stop();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(useOnline.getState().online).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

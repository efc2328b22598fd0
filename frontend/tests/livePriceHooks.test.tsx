// The price hooks subscribe while mounted and re-render only for their own symbols.
import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './support/fakeSocket';

let hooks: typeof import('../src/core/prices/hooks');
let store: typeof import('../src/core/prices/store');
const sockets: FakeSocket[] = [];

beforeAll(async () => {
  vi.stubGlobal('WebSocket', class extends FakeSocket {
    constructor(url: string) {
      super(url);
      sockets.push(this);
    }
  });
  vi.resetModules();
  // quotes are not what this test is about, and nothing may leave the machine
  vi.doMock('../src/core/bridge/market', () => ({
    getMarketQuote: async (symbol: string) => ({ symbol, bid: 0, ask: 0, last: 0, change_pct_24h: 0, timestamp_ms: 0 }),
  }));
  hooks = await import('../src/core/prices/hooks');
  store = await import('../src/core/prices/store');
});

afterEach(() => {
  hooks.disposePriceFeeds();
});

describe('useLivePriceMap', () => {
  it('holds a subscription per symbol and re-renders only for its own entries', () => {
    let renders = 0;
    let latest: Record<string, { price: number }> = {};
    function View() {
      renders += 1;
      const map = hooks.useLivePriceMap('kraken', ['BTC/USD', 'ETH/USD']);
      latest = map;
      const first = useRef(map);
      return <span>{first.current === map ? 'same' : 'new'}</span>;
    }
    const view = render(<View />);
    expect(sockets.map((s) => s.url)).toEqual(['wss://ws.kraken.com/v2']);
    sockets[0]!.open();
    expect(sockets[0]!.frames()[0]).toMatchObject({ params: { symbol: ['BTC/USD', 'ETH/USD'] } });
    const before = renders;
    act(() => {
      store.useLivePrices.getState().ingest('kraken', 'SOL/USD', 5, Date.now(), 'ws');
      store.flushLivePrices();
    });
    expect(renders).toBe(before);
    act(() => {
      store.useLivePrices.getState().ingest('kraken', 'BTC/USD', 100, Date.now(), 'ws');
      store.flushLivePrices();
    });
    expect(renders).toBe(before + 1);
    expect(Object.keys(latest)).toEqual(['BTC/USD']);
    vi.useFakeTimers();
    view.unmount();
    vi.advanceTimersByTime(100);
    expect(sockets[0]!.frames().at(-1)).toMatchObject({ method: 'unsubscribe' });
    vi.useRealTimers();
  });
});

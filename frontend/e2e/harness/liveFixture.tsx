// Live prices and the /live socket in the real modules, for the browser tests: a table of venues
// and symbols fed by useLivePriceMap, and hooks on window.harnessLive to drive the socket.
import { connectLiveSocket, liveSocket, useLiveSocket } from '../../src/core/live';
import { getVenueStatus, useLivePriceMap, useLivePrices } from '../../src/core/prices';

declare global {
  interface Window {
    harnessLive: {
      connect(): void;
      disconnect(): void;
      hold(channel: string): number;
      release(id: number): void;
      prices(): Record<string, { price: number; source: string }>;
      status(venue: string): string;
      healthy(): boolean;
      /** Store writes and view renders since the page loaded (for the benchmark). */
      counts(): { writes: number; renders: number };
    };
  }
}

const releases = new Map<number, () => void>();
const counts = { writes: 0, renders: 0 };
useLivePrices.subscribe((state, previous) => {
  if (state.prices !== previous.prices) counts.writes += 1;
});
let nextId = 1;
let disposer: (() => void) | null = null;

window.harnessLive = {
  connect() {
    disposer = connectLiveSocket();
  },
  disconnect() {
    disposer?.();
    disposer = null;
  },
  hold(channel) {
    const id = nextId++;
    releases.set(id, liveSocket.subscribe(channel));
    return id;
  },
  release(id) {
    releases.get(id)?.();
    releases.delete(id);
  },
  prices: () => useLivePrices.getState().prices as Record<string, { price: number; source: string }>,
  status: (venue) => getVenueStatus(venue),
  healthy: () => useLiveSocket.getState().socketHealthy,
  counts: () => ({ ...counts }),
};

function VenueRow({ venue, symbols }: { venue: string; symbols: string[] }) {
  const map = useLivePriceMap(venue, symbols);
  counts.renders += 1;
  const status = useLivePrices((s) => s.venues[venue] ?? 'idle');
  return (
    <tr className="border-t border-line" data-venue={venue}>
      <td className="px-3 py-1.5 font-medium">{venue}</td>
      <td className="px-3 py-1.5 text-fg-2" data-status>{status}</td>
      {symbols.map((symbol) => (
        <td key={symbol} className="px-3 py-1.5 font-mono tabular-nums" data-symbol={symbol}>
          {map[symbol] ? `${map[symbol].price.toFixed(2)} · ${map[symbol].source}` : '—'}
        </td>
      ))}
    </tr>
  );
}

export function LiveFixture({ params }: { params: URLSearchParams }) {
  const venues = (params.get('venues') ?? '').split(',').filter(Boolean);
  const symbols = (params.get('symbols') ?? 'BTC/USDT').split(',').filter(Boolean);
  const healthy = useLiveSocket((s) => s.socketHealthy);
  return (
    <div className="h-full bg-bg-1 p-6 text-fg-1">
      <h1 className="mb-3 text-lg font-semibold">Live prices · /live {healthy ? 'connected' : 'not connected'}</h1>
      <table className="border border-line text-sm">
        <thead>
          <tr className="text-left text-fg-3">
            <th className="px-3 py-1.5">Venue</th>
            <th className="px-3 py-1.5">Feed</th>
            {symbols.map((s) => <th key={s} className="px-3 py-1.5">{s}</th>)}
          </tr>
        </thead>
        <tbody>
          {venues.map((venue) => <VenueRow key={venue} venue={venue} symbols={symbols} />)}
        </tbody>
      </table>
    </div>
  );
}

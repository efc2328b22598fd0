// Quote polling for the symbols a venue's stream cannot serve, with the backend's relayed prices
// on the matching /live channels filling the gaps between polls.
import { getMarketQuote } from '../bridge/market';
import { subscribeLivePrices } from '../live/store';
import { symbolOfPriceKey } from './keys';
import { useLivePrices } from './store';

export async function pollQuoteOnce(exchange: string, symbol: string): Promise<void> {
  try {
    const quote = await getMarketQuote(symbol, exchange);
    if (!(quote.last > 0)) return;
    const extras = Number.isFinite(quote.change_pct_24h) ? { changePct24h: quote.change_pct_24h } : {};
    useLivePrices.getState().ingest(exchange, symbol, quote.last, quote.timestamp_ms, 'poll', extras);
  } catch {
    // skipped
  }
}

export interface PollingDeps {
  subscribeLive?(exchange: string, symbol: string): () => void;
  quote?(exchange: string, symbol: string): Promise<void>;
}

export function startQuotePolling(exchange: string, keys: () => string[], periodMs: number, deps: PollingDeps = {}): () => void {
  const subscribeLive = deps.subscribeLive ?? subscribeLivePrices;
  const quote = deps.quote ?? pollQuoteOnce;
  const channels = new Map<string, () => void>();
  let running = false;
  let stopped = false;

  const pass = async () => {
    if (running || stopped) return;
    running = true;
    try {
      const wanted = keys();
      const set = new Set(wanted);
      for (const key of wanted) {
        if (!channels.has(key)) channels.set(key, subscribeLive(exchange, symbolOfPriceKey(key)));
      }
      for (const [key, release] of channels) {
        if (!set.has(key)) {
          release();
          channels.delete(key);
        }
      }
      await Promise.all(wanted.map((key) => quote(exchange, symbolOfPriceKey(key)).catch(() => undefined)));
    } finally {
      running = false;
    }
  };

  void pass();
  const timer = setInterval(() => void pass(), periodMs);
  return () => {
    stopped = true;
    clearInterval(timer);
    for (const release of channels.values()) release();
    channels.clear();
  };
}

// The page's one feed manager and the hooks through which components read live prices.
import { useEffect, useMemo, useRef } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { isDesktop } from '../shellBridge';
import { createAdapters } from './adapters';
import { priceKey } from './keys';
import { createPriceFeedManager, defaultPollInterval, type PageVisibility, type PriceFeedManager } from './manager';
import { pollQuoteOnce, startQuotePolling } from './polling';
import { useLivePrices, type PriceRecord } from './store';

function pageVisibility(): PageVisibility | null {
  if (typeof document === 'undefined') return null;
  return {
    hidden: () => document.visibilityState === 'hidden',
    onChange(listener) {
      document.addEventListener('visibilitychange', listener);
      return () => document.removeEventListener('visibilitychange', listener);
    },
  };
}

let manager: PriceFeedManager | null = null;

/** Created on first use. */
export function priceFeeds(): PriceFeedManager {
  if (!manager) {
    manager = createPriceFeedManager({
      createSocket: (url) => new WebSocket(url),
      now: Date.now,
      adapters: createAdapters(),
      startPoll: (exchange, keys, period) => startQuotePolling(exchange, keys, period),
      fetchQuote: (exchange, symbol) => pollQuoteOnce(exchange, symbol),
      pollIntervalMs: (exchange) => defaultPollInterval(exchange, isDesktop()),
      visibility: pageVisibility(),
    });
  }
  return manager;
}

export function subscribeLivePrice(exchange: string, symbol: string): () => void {
  return priceFeeds().subscribePrice(exchange, symbol);
}

export function useLivePriceSubscriptions(exchange: string | null | undefined, symbols: readonly string[]): void {
  const joined = symbols.join('|');
  useEffect(() => {
    if (!exchange) return undefined;
    const releases = joined.split('|').filter((s) => s !== '').map((s) => subscribeLivePrice(exchange, s));
    return () => {
      for (const release of releases) release();
    };
  }, [exchange, joined]);
}

export function useLivePrice(exchange: string | null | undefined, symbol: string | null | undefined): PriceRecord | undefined {
  useLivePriceSubscriptions(exchange, symbol ? [symbol] : []);
  const key = exchange && symbol ? priceKey(exchange, symbol) : '';
  return useLivePrices((s) => (key ? s.prices[key] : undefined));
}

/** Re-renders only when one of these symbols' entries changes. */
export function useLivePriceMap(exchange: string | null | undefined, symbols: readonly string[]): Readonly<Record<string, PriceRecord>> {
  useLivePriceSubscriptions(exchange, symbols);
  const joined = symbols.join('|');
  const pairs = useMemo(
    () => (exchange ? joined.split('|').filter((s) => s !== '').map((s) => [s, priceKey(exchange, s)] as const) : []),
    [exchange, joined],
  );
  const records = useLivePrices(useShallow((s) => pairs.map(([, key]) => s.prices[key])));
  const last = useRef<{ records: unknown[]; map: Record<string, PriceRecord> } | null>(null);
  if (last.current === null || last.current.records.length !== records.length || last.current.records.some((r, i) => r !== records[i])) {
    const map: Record<string, PriceRecord> = {};
    pairs.forEach(([symbol], i) => {
      const record = records[i];
      if (record) map[symbol] = record;
    });
    last.current = { records, map };
  }
  return last.current.map;
}

export function setExternalFeed(exchange: string, external: boolean): void {
  priceFeeds().setExternalFeed(exchange, external);
}

export function getVenueStatus(exchange: string): string {
  return priceFeeds().getVenueStatus(exchange);
}

export function disposePriceFeeds(): void {
  manager?.dispose();
  manager = null;
}

// Keeps the Sentinel's holdings of one exchange fresh while a component shows them: a fetch every
// 5 s, and one more shortly after any /live sign that they changed.
import { useEffect } from 'react';
import { isObject } from '../bridge/http';
import { liveSocket, type LiveMessage } from './client';
import { liveTarget, callTarget } from './targets';

export const HOLDINGS_POLL_MS = 5_000;
export const HOLDINGS_NUDGE_MS = 250;

function venue(exchange: unknown): string {
  return typeof exchange === 'string' ? exchange.toLowerCase().split('#')[0]! : '';
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function str(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

export function holdingsFingerprint(sentinel: unknown): string {
  if (!isObject(sentinel)) return '';
  const out: string[] = [];
  const hunter = isObject(sentinel.hunter) ? sentinel.hunter : {};
  for (const p of list(hunter.positions)) if (isObject(p)) out.push(['h', str(p.symbol), str(p.qty)].join(':'));
  const trend = isObject(sentinel.trendFlip) && isObject(sentinel.trendFlip.markets) ? sentinel.trendFlip.markets : {};
  for (const m of Object.values(trend)) {
    if (isObject(m) && m.side) out.push(['t', str(m.symbol), str(m.side), str(m.qty), str(m.ticket)].join(':'));
  }
  const rules = isObject(sentinel.tickRuleState) ? sentinel.tickRuleState : {};
  for (const p of list(rules.positions)) if (isObject(p)) out.push(['r', str(p.symbol), str(p.qty)].join(':'));
  for (const b of list(sentinel.bots)) if (isObject(b)) out.push(['b', str(b.id), str(b.held ?? b.qty ?? '')].join(':'));
  return out.sort().join('|');
}

interface Watcher {
  users: number;
  stop(): void;
}

const watchers = new Map<string, Watcher>();

function startWatcher(exchange: string): Watcher {
  // Messages name the venue, sometimes without the account after "#".
  const ownVenue = venue(exchange);
  let running = false;
  let again = false;
  let nudge: ReturnType<typeof setTimeout> | null = null;
  const fetchOnce = async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        const target = liveTarget('sentinel');
        if (target) {
          try {
            await target.fetchHoldings(exchange);
          } catch {
            // the next round tries again
          }
        }
      } while (again);
    } finally {
      running = false;
    }
  };
  const soon = () => {
    if (nudge) return;
    nudge = setTimeout(() => {
      nudge = null;
      void fetchOnce();
    }, HOLDINGS_NUDGE_MS);
  };
  const sameVenue = (e: unknown) => venue(e) === ownVenue;
  const removeMessage = liveSocket.onMessage((msg: LiveMessage) => {
    if (msg.type === 'sentinel_activity' && sameVenue(msg.exchange) && isObject(msg.data)) {
      const d = msg.data;
      if (d.side !== undefined || d.symbol !== undefined || d.type === 'action') soon();
    } else if (msg.type === 'orders' && sameVenue(msg.exchangeKey)) {
      const data = isObject(msg.data) ? msg.data : {};
      if (list(data.events).length > 0) soon();
    }
  });
  let fingerprint = holdingsFingerprint(liveTarget('sentinel')?.current());
  let removeChange: (() => void) | null = null;
  callTarget('sentinel', (t) => {
    removeChange = t.onChange(() => {
      const sentinel = t.current();
      if (!isObject(sentinel) || String(sentinel.exchange ?? '').toLowerCase() !== exchange) return;
      const next = holdingsFingerprint(sentinel);
      if (next !== fingerprint) {
        fingerprint = next;
        soon();
      }
    });
  });
  void fetchOnce();
  const interval = setInterval(() => void fetchOnce(), HOLDINGS_POLL_MS);
  return {
    users: 0,
    stop() {
      clearInterval(interval);
      if (nudge) clearTimeout(nudge);
      removeMessage();
      (removeChange as (() => void) | null)?.();
    },
  };
}

export function watchSentinelHoldings(exchange: string): () => void {
  // One per account: "binance#2" is another account than "binance".
  const key = typeof exchange === 'string' ? exchange.toLowerCase() : '';
  if (key === '') return () => undefined;
  let watcher = watchers.get(key);
  if (!watcher) {
    watcher = startWatcher(key);
    watchers.set(key, watcher);
  }
  watcher.users += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const w = watchers.get(key);
    if (!w) return;
    w.users -= 1;
    if (w.users <= 0) {
      w.stop();
      watchers.delete(key);
    }
  };
}

export function useSentinelHoldingsWatch(exchange: string | null | undefined): void {
  useEffect(() => watchSentinelHoldings(exchange ?? ''), [exchange]);
}

/** The same watch under the name the Sentinel's views use. */
export const useSentinelHoldingsRefresh = useSentinelHoldingsWatch;

// One public socket per venue for every panel: symbols counted by holders, subscriptions batched,
// stale and failing sockets replaced with back-off, alternative URLs tried, a venue whose URLs all
// fail blocked for 10 minutes and polled, refused symbols polled alone, all paused while hidden.
import { normalizeSymbol } from '../bridge/symbols';
import type { FeedAdapter } from './adapters';
import { normalizeVenue, priceKey, symbolOfPriceKey } from './keys';
import { useLivePrices, type Tick, type VenueStatus } from './store';

export const GRACE_MS = 5_000;
export const NOT_LIVE_FALLBACK_MS = 5_000;
export const HIDDEN_PAUSE_MS = 30_000;
export const BLOCK_MS = 600_000;
export const BATCH_MS = 100;
export const FAILS_PER_URL = 2;
export const STREAM_VENUES: ReadonlySet<string> = new Set(['binance', 'coinbase', 'kraken', 'okx', 'bybit']);

export interface FeedSocket {
  readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (event: { data?: unknown }) => void): void;
}

export interface PageVisibility {
  hidden(): boolean;
  onChange(listener: () => void): () => void;
}

export interface PriceFeedOptions {
  createSocket(url: string): FeedSocket;
  now(): number;
  adapters(venue: string): FeedAdapter | undefined;
  startPoll(exchange: string, keys: () => string[], periodMs: number): () => void;
  fetchQuote(exchange: string, symbol: string): unknown;
  ingestTicks?(ticks: Tick[], source: 'ws'): void;
  setVenueStatus?(exchange: string, status: VenueStatus): void;
  dropPrice?(key: string): void;
  random?(): number;
  pollIntervalMs?(exchange: string): number;
  visibility?: PageVisibility | null;
}

export interface PriceFeedManager {
  subscribePrice(exchange: string, symbol: string): () => void;
  setExternalFeed(exchange: string, external: boolean): void;
  getVenueStatus(exchange: string): VenueStatus;
  dispose(): void;
}

type Timer = ReturnType<typeof setTimeout>;

interface Venue {
  id: string;
  exchange: string;
  adapter: FeedAdapter | undefined;
  refs: Map<string, number>;
  venueSym: Map<string, string>;
  venueToKey: Map<string, string>;
  unsupported: Set<string>;
  subscribed: Set<string>;
  pendingSub: Set<string>;
  pendingUnsub: Set<string>;
  socket: FeedSocket | null;
  opened: boolean;
  live: boolean;
  notLiveSince: number | null;
  urlIndex: number;
  handshakeFails: number;
  attempt: number;
  blocked: boolean;
  external: boolean;
  lastFrameAt: number;
  status: VenueStatus;
  pollMode: 'none' | 'all' | 'unsupported';
  stopPoll: (() => void) | null;
  timers: { reconnect?: Timer; grace?: Timer; fallback?: Timer; block?: Timer; batch?: Timer; heartbeat?: Timer; stale?: Timer };
}

const OPEN = 1;

export function defaultPollInterval(exchange: string, desktop: boolean): number {
  return !desktop || STREAM_VENUES.has(normalizeVenue(exchange)) ? 2_000 : 5_000;
}

export function createPriceFeedManager(options: PriceFeedOptions): PriceFeedManager {
  const { createSocket, now, adapters, startPoll, fetchQuote } = options;
  const ingestTicks = options.ingestTicks ?? ((ticks, source) => useLivePrices.getState().ingestTicks(ticks, source));
  const setVenueStatus = options.setVenueStatus ?? ((exchange, status) => useLivePrices.getState().setVenueStatus(exchange, status));
  const dropPrice = options.dropPrice ?? ((key) => useLivePrices.getState().drop(key));
  const random = options.random ?? Math.random;
  const pollInterval = options.pollIntervalMs ?? ((exchange) => defaultPollInterval(exchange, false));
  const visibility = options.visibility ?? null;

  const venues = new Map<string, Venue>();
  let paused = false;
  let pauseTimer: Timer | null = null;
  let disposed = false;

  function venueOf(exchange: string): Venue {
    const id = normalizeVenue(exchange);
    let v = venues.get(id);
    if (!v) {
      v = {
        id, exchange, adapter: adapters(id), refs: new Map(), venueSym: new Map(), venueToKey: new Map(),
        unsupported: new Set(), subscribed: new Set(), pendingSub: new Set(), pendingUnsub: new Set(),
        socket: null, opened: false, live: false, notLiveSince: null, urlIndex: 0, handshakeFails: 0, attempt: 0,
        blocked: false, external: false, lastFrameAt: 0, status: 'idle', pollMode: 'none', stopPoll: null, timers: {},
      };
      venues.set(id, v);
    }
    return v;
  }

  function clear(v: Venue, name: keyof Venue['timers']): void {
    const timer = v.timers[name];
    if (timer !== undefined) {
      clearTimeout(timer);
      clearInterval(timer);
    }
    delete v.timers[name];
  }

  function sendAll(v: Venue, frames: string[]): void {
    for (const frame of frames) {
      try {
        v.socket?.send(frame);
      } catch {
        // a dead socket is noticed by its close or the stale watchdog
      }
    }
  }

  function quote(v: Venue, key: string): void {
    try {
      const result = fetchQuote(v.exchange, symbolOfPriceKey(key));
      if (result instanceof Promise) result.catch(() => undefined);
    } catch {
      // failed quotes are skipped
    }
  }

  function scheduleBatch(v: Venue): void {
    if (v.timers.batch) return;
    v.timers.batch = setTimeout(() => {
      delete v.timers.batch;
      if (!v.socket || v.socket.readyState !== OPEN || !v.adapter) {
        v.pendingSub.clear();
        v.pendingUnsub.clear();
        return;
      }
      sendAll(v, v.adapter.unsubscribeFrames([...v.pendingUnsub], v.urlIndex));
      const keys = [...v.pendingSub].filter((k) => v.refs.has(k) && !v.subscribed.has(k) && !v.unsupported.has(k));
      sendAll(v, v.adapter.subscribeFrames(keys.map((k) => v.venueSym.get(k)!), v.urlIndex));
      for (const k of keys) v.subscribed.add(k);
      v.pendingSub.clear();
      v.pendingUnsub.clear();
    }, BATCH_MS);
  }

  function detach(v: Venue): FeedSocket | null {
    const socket = v.socket;
    v.socket = null;
    v.subscribed.clear();
    v.pendingSub.clear();
    v.pendingUnsub.clear();
    clear(v, 'heartbeat');
    clear(v, 'stale');
    clear(v, 'batch');
    return socket;
  }

  function closeSocket(v: Venue): void {
    const socket = detach(v);
    v.opened = false;
    if (v.live) v.live = false;
    try {
      socket?.close();
    } catch {
      // already closed
    }
  }

  function connect(v: Venue): void {
    if (!v.adapter || v.socket || v.timers.reconnect || paused || v.blocked || v.refs.size === 0 || disposed) return;
    const adapter = v.adapter;
    const url = adapter.urls[v.urlIndex]!;
    let socket: FeedSocket;
    try {
      socket = createSocket(url);
    } catch {
      onGone(v, false);
      return;
    }
    v.socket = socket;
    v.opened = false;
    let done = false;
    const gone = () => {
      if (done || v.socket !== socket) return;
      done = true;
      const hadOpened = v.opened;
      detach(v);
      try {
        socket.close();
      } catch {
        // already closed
      }
      onGone(v, hadOpened);
    };
    socket.addEventListener('open', () => {
      if (v.socket !== socket) return;
      v.opened = true;
      v.live = true;
      v.notLiveSince = null;
      v.attempt = 0;
      v.handshakeFails = 0;
      v.lastFrameAt = now();
      const keys = [...v.refs.keys()].filter((k) => !v.unsupported.has(k));
      sendAll(v, adapter.subscribeFrames(keys.map((k) => v.venueSym.get(k)!), v.urlIndex));
      v.subscribed = new Set(keys);
      v.pendingSub.clear();
      v.pendingUnsub.clear();
      clear(v, 'batch');
      if (adapter.heartbeat) {
        const { everyMs, frame } = adapter.heartbeat;
        v.timers.heartbeat = setInterval(() => sendAll(v, [frame]), everyMs);
      }
      v.timers.stale = setInterval(() => {
        if (v.socket === socket && now() - v.lastFrameAt > adapter.staleAfterMs) gone();
      }, Math.max(1_000, Math.floor(adapter.staleAfterMs / 4)));
      evaluate(v);
    });
    socket.addEventListener('message', (event) => {
      if (v.socket !== socket) return;
      v.lastFrameAt = now();
      if (typeof event.data !== 'string') return;
      let result;
      try {
        result = adapter.parse(event.data, v.venueToKey, v.urlIndex);
      } catch {
        return;
      }
      if (result.kind === 'ticks') ingestTicks(result.ticks, 'ws');
      else if (result.kind === 'unsupported') {
        const key = v.venueToKey.get(result.venueSymbol);
        if (key !== undefined && !v.unsupported.has(key)) {
          v.unsupported.add(key);
          v.subscribed.delete(key);
          evaluate(v);
        }
      }
    });
    socket.addEventListener('close', gone);
    socket.addEventListener('error', gone);
    evaluate(v);
  }

  function onGone(v: Venue, hadOpened: boolean): void {
    v.opened = false;
    v.live = false;
    if (v.notLiveSince === null) v.notLiveSince = now();
    if (v.refs.size === 0 || paused || disposed) {
      evaluate(v);
      return;
    }
    if (hadOpened) {
      v.handshakeFails = 0;
    } else {
      v.handshakeFails += 1;
      if (v.handshakeFails >= FAILS_PER_URL) {
        v.handshakeFails = 0;
        v.attempt = 0;
        if (v.urlIndex + 1 < (v.adapter?.urls.length ?? 0)) {
          v.urlIndex += 1;
        } else {
          v.blocked = true;
          v.urlIndex = 0;
          v.timers.block = setTimeout(() => {
            delete v.timers.block;
            v.blocked = false;
            v.attempt = 0;
            connect(v);
            evaluate(v);
          }, BLOCK_MS);
          evaluate(v);
          return;
        }
      }
    }
    const wait = Math.min(1_000 * 2 ** v.attempt, 30_000) + Math.floor(random() * 500);
    v.attempt += 1;
    v.timers.reconnect = setTimeout(() => {
      delete v.timers.reconnect;
      connect(v);
      evaluate(v);
    }, wait);
    evaluate(v);
  }

  function evaluate(v: Venue): void {
    let mode: Venue['pollMode'] = 'none';
    if (!paused && !v.external && v.refs.size > 0 && !disposed) {
      if (!v.adapter || v.blocked) mode = 'all';
      else if (!v.live) {
        const since = v.notLiveSince ?? now();
        if (v.notLiveSince === null) v.notLiveSince = since;
        const left = NOT_LIVE_FALLBACK_MS - (now() - since);
        if (left <= 0) mode = 'all';
        else if (!v.timers.fallback) {
          v.timers.fallback = setTimeout(() => {
            delete v.timers.fallback;
            evaluate(v);
          }, left);
        }
      }
      if (mode === 'none' && [...v.refs.keys()].some((k) => v.unsupported.has(k))) mode = 'unsupported';
    }
    if (v.live || mode === 'all' || paused) clear(v, 'fallback');

    if (mode === 'none') {
      v.stopPoll?.();
      v.stopPoll = null;
    } else if (!v.stopPoll) {
      v.stopPoll = startPoll(v.exchange, () => {
        if (v.pollMode === 'all') return [...v.refs.keys()];
        if (v.pollMode === 'unsupported') return [...v.refs.keys()].filter((k) => v.unsupported.has(k));
        return [];
      }, pollInterval(v.exchange));
    }
    v.pollMode = mode;

    let status: VenueStatus;
    if (v.refs.size === 0) status = 'idle';
    else if (paused) status = 'paused';
    else if (v.blocked) status = 'blocked';
    else if (v.live || v.external) status = 'live';
    else if (mode === 'all') status = 'polling';
    else if (v.socket && v.attempt === 0 && v.handshakeFails === 0) status = 'connecting';
    else status = 'degraded';
    if (status !== v.status) {
      v.status = status;
      setVenueStatus(v.id, status);
    }
  }

  function pause(): void {
    paused = true;
    for (const v of venues.values()) {
      closeSocket(v);
      clear(v, 'reconnect');
      if (v.notLiveSince === null) v.notLiveSince = now();
      evaluate(v);
    }
  }

  function resume(): void {
    paused = false;
    for (const v of venues.values()) {
      if (v.refs.size > 0) {
        v.attempt = 0;
        v.handshakeFails = 0;
        v.notLiveSince = now();
        connect(v);
        for (const key of v.refs.keys()) quote(v, key);
      }
      evaluate(v);
    }
  }

  const removeVisibility = visibility?.onChange(() => {
    if (visibility.hidden()) {
      if (!pauseTimer && !paused) pauseTimer = setTimeout(() => {
        pauseTimer = null;
        pause();
      }, HIDDEN_PAUSE_MS);
    } else {
      if (pauseTimer) clearTimeout(pauseTimer);
      pauseTimer = null;
      if (paused) resume();
    }
  });

  function release(v: Venue, key: string): void {
    const count = v.refs.get(key) ?? 0;
    if (count > 1) {
      v.refs.set(key, count - 1);
      return;
    }
    if (count === 0) return;
    v.refs.delete(key);
    dropPrice(key);
    const sym = v.venueSym.get(key);
    v.venueSym.delete(key);
    if (sym !== undefined && v.venueToKey.get(sym) === key) v.venueToKey.delete(sym);
    v.unsupported.delete(key);
    v.pendingSub.delete(key);
    if (v.subscribed.delete(key) && v.socket && v.socket.readyState === OPEN && sym !== undefined) {
      v.pendingUnsub.add(sym);
      scheduleBatch(v);
    }
    if (v.refs.size === 0) {
      clear(v, 'grace');
      v.timers.grace = setTimeout(() => {
        delete v.timers.grace;
        if (v.refs.size > 0) return;
        closeSocket(v);
        clear(v, 'reconnect');
        v.notLiveSince = null;
        v.attempt = 0;
        v.handshakeFails = 0;
        evaluate(v);
      }, GRACE_MS);
    }
    evaluate(v);
  }

  return {
    subscribePrice(exchange, symbol) {
      const key = priceKey(exchange, symbol);
      const v = venueOf(exchange);
      v.exchange = exchange;
      clear(v, 'grace');
      const count = v.refs.get(key) ?? 0;
      v.refs.set(key, count + 1);
      if (count === 0) {
        if (v.refs.size === 1 && !v.live) v.notLiveSince = now();
        if (!paused) quote(v, key);
        if (v.adapter) {
          const sym = v.adapter.toVenueSymbol(normalizeSymbol(symbol));
          v.venueSym.set(key, sym);
          v.venueToKey.set(sym, key);
          if (v.socket && v.socket.readyState === OPEN) {
            if (v.pendingUnsub.delete(sym)) v.subscribed.add(key);
            else {
              v.pendingSub.add(key);
              scheduleBatch(v);
            }
          } else if (!v.socket) {
            connect(v);
          }
        }
      }
      evaluate(v);
      let released = false;
      return () => {
        if (released) return;
        released = true;
        release(v, key);
      };
    },
    setExternalFeed(exchange, external) {
      const v = venueOf(exchange);
      v.external = external;
      evaluate(v);
    },
    getVenueStatus(exchange) {
      return venues.get(normalizeVenue(exchange))?.status ?? 'idle';
    },
    dispose() {
      disposed = true;
      removeVisibility?.();
      if (pauseTimer) clearTimeout(pauseTimer);
      for (const v of venues.values()) {
        closeSocket(v);
        for (const name of Object.keys(v.timers) as Array<keyof Venue['timers']>) clear(v, name);
        v.stopPoll?.();
        v.stopPoll = null;
      }
    },
  };
}

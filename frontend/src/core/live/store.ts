// Live state of each exchange account as /live pushes it, and the socket's health.
import { create } from 'zustand';
import { invalidateAllQueries } from '../bridge/queries';
import { isObject } from '../bridge/http';
import { liveSocket, type LiveMessage } from './client';
import { registerUserReset } from '../userChange';
import { matchLiveAccountKey } from './keys';

export interface LiveAccountEntry {
  snapshot: Record<string, unknown> | null;
  openOrders: unknown[] | null;
  feedState: string;
}

export interface LiveSocketState {
  socketHealthy: boolean;
  accounts: Record<string, LiveAccountEntry>;
  isHealthy(key?: string): boolean;
}

const EMPTY_ENTRY: LiveAccountEntry = { snapshot: null, openOrders: null, feedState: 'live' };

export const useLiveSocket = create<LiveSocketState>()((_set, get) => ({
  socketHealthy: false,
  accounts: {},
  isHealthy(key) {
    const { socketHealthy, accounts } = get();
    if (!socketHealthy) return false;
    if (key === undefined) return true;
    const found = matchLiveAccountKey(accounts, key);
    const entry = found === null ? undefined : accounts[found];
    return entry !== undefined && entry.snapshot !== null && entry.feedState !== 'stopped';
  },
}));

function patchAccount(key: string, patch: (entry: LiveAccountEntry) => Partial<LiveAccountEntry>): void {
  const accounts = useLiveSocket.getState().accounts;
  const entry = accounts[key] ?? EMPTY_ENTRY;
  useLiveSocket.setState({ accounts: { ...accounts, [key]: { ...entry, ...patch(entry) } } });
}

// ---------------------------------------------------------------------------------------------
// Sinks: what the dispatch hands on rather than storing itself. Empty until connectLiveSocket.

export type PriceSink = (exchange: string, symbol: string, price: number, ts: number) => void;
export type DataSink = (data: unknown) => void;

export const sinks: { price: PriceSink | null; killSwitch: DataSink | null; sentinel: DataSink | null } = {
  price: null,
  killSwitch: null,
  sentinel: null,
};

export const FILLS_INVALIDATE_DELAY_MS = 300;
let fillsTimer: ReturnType<typeof setTimeout> | null = null;

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function dispatchLiveMessage(msg: LiveMessage): void {
  switch (msg.type) {
    case 'account': {
      const key = text(msg.exchangeKey);
      if (!key || !isObject(msg.data)) return;
      const data = msg.data;
      patchAccount(key, (entry) => ({
        snapshot: msg.full === true || entry.snapshot === null ? data : { ...entry.snapshot, ...data },
        feedState: 'live',
      }));
      return;
    }
    case 'orders': {
      const key = text(msg.exchangeKey);
      const data = isObject(msg.data) ? msg.data : null;
      if (!key || !data) return;
      if (Array.isArray(data.open)) patchAccount(key, () => ({ openOrders: data.open as unknown[] }));
      const events = Array.isArray(data.events) ? data.events : [];
      if (events.some((e) => isObject(e) && (e.kind === 'filled' || e.kind === 'partial')) && !fillsTimer) {
        fillsTimer = setTimeout(() => {
          fillsTimer = null;
          invalidateAllQueries();
        }, FILLS_INVALIDATE_DELAY_MS);
      }
      return;
    }
    case 'feed': {
      const key = text(msg.exchangeKey);
      const state = text(msg.state);
      if (key && state) patchAccount(key, () => ({ feedState: state }));
      return;
    }
    case 'killswitch':
      sinks.killSwitch?.(msg.data);
      return;
    case 'sentinel':
      sinks.sentinel?.(msg.data);
      return;
    case 'prices': {
      const exchange = text(msg.exchange);
      if (!exchange || !Array.isArray(msg.ticks) || !sinks.price) return;
      for (const tick of msg.ticks) {
        if (!isObject(tick) || typeof tick.symbol !== 'string' || typeof tick.price !== 'number') continue;
        sinks.price(exchange, tick.symbol, tick.price, typeof tick.ts === 'number' ? tick.ts : Date.now());
      }
      return;
    }
    case 'error': {
      const channel = text(msg.channel);
      if (channel && (channel.startsWith('account:') || channel.startsWith('orders:'))) {
        patchAccount(channel.slice(channel.indexOf(':') + 1), () => ({ feedState: 'stopped' }));
      }
      return;
    }
    default:
  }
}

function onHealth(healthy: boolean): void {
  if (healthy) {
    useLiveSocket.setState({ socketHealthy: true });
    return;
  }
  // Nothing from a dead socket is shown as live.
  const accounts = Object.fromEntries(
    Object.entries(useLiveSocket.getState().accounts).map(([k, e]) => [k, { ...e, snapshot: null, openOrders: null }]),
  );
  useLiveSocket.setState({ socketHealthy: false, accounts });
}

let bound = false;

function bindStore(): void {
  if (bound) return;
  bound = true;
  liveSocket.onMessage(dispatchLiveMessage);
  liveSocket.onHealth(onHealth);
}

/** Signed out: nobody's account data stays in the store. */
export function clearLiveAccounts(): void {
  useLiveSocket.setState({ accounts: {} });
}
registerUserReset('useLiveSocket', clearLiveAccounts);

function both(a: () => void, b: () => void): () => void {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    a();
    b();
  };
}

export function subscribeLiveAccount(key: string): () => void {
  bindStore();
  return both(liveSocket.subscribe(`account:${key}`), liveSocket.subscribe(`orders:${key}`));
}

export function subscribeLiveKillSwitch(): () => void {
  bindStore();
  return liveSocket.subscribe('killswitch');
}

export function subscribeLiveSentinel(): () => void {
  bindStore();
  return liveSocket.subscribe('sentinel');
}

export function subscribeLiveThreads(): () => void {
  bindStore();
  return liveSocket.subscribe('threads');
}

export function subscribeLivePrices(exchange: string, symbol: string): () => void {
  bindStore();
  return liveSocket.subscribe(`prices:${exchange.toLowerCase()}:${symbol}`);
}

export function isLiveSocketHealthy(): boolean {
  return useLiveSocket.getState().socketHealthy;
}

// Live state of each exchange account as /live pushes it, and the socket's health.
import { create } from 'zustand';
import { invalidateAllQueries } from '../bridge/queries';
import { isObject } from '../bridge/http';
import { liveSocket, type LiveMessage } from './client';
import { registerUserReset } from '../userChange';
import { matchLiveAccountKey } from './keys';
import { readPrice, tickTime } from '../bounds';
import { optionalFlag, optionalText, readList, readRecord } from '../schema';
import { z } from '../zod';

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

// The server's frames by kind. A frame that cannot be read changes nothing and is reported once.
const key = z.string().min(1);
const record = z.record(z.string(), z.unknown());
const accountFrame = z.object({ exchangeKey: key, data: record, full: optionalFlag });
const ordersFrame = z.object({
  exchangeKey: key,
  // `open` that is not a list leaves the orders as they are; events that are not a list are none.
  data: z.object({ open: z.array(z.unknown()).optional().catch(undefined), events: z.array(z.unknown()).catch([]) }),
});
const feedFrame = z.object({ exchangeKey: key, state: key });
const pricesFrame = z.object({ exchange: key, ticks: z.array(z.unknown()) });
// A tick's price and time pass the bounded readers: a price that is not sound refuses the tick.
const priceTick = z.object({ symbol: z.string(), price: z.number(), ts: z.unknown() });
const errorFrame = z.object({ channel: optionalText });

export function dispatchLiveMessage(msg: LiveMessage): void {
  switch (msg.type) {
    case 'account': {
      const frame = readRecord(msg, accountFrame, 'live account');
      if (!frame) return;
      const data = frame.data;
      patchAccount(frame.exchangeKey, (entry) => ({
        snapshot: frame.full === true || entry.snapshot === null ? data : { ...entry.snapshot, ...data },
        feedState: 'live',
      }));
      return;
    }
    case 'orders': {
      const frame = readRecord(msg, ordersFrame, 'live orders');
      if (!frame) return;
      const { open, events } = frame.data;
      if (open) patchAccount(frame.exchangeKey, () => ({ openOrders: open }));
      if (events.some((e) => isObject(e) && (e.kind === 'filled' || e.kind === 'partial')) && !fillsTimer) {
        fillsTimer = setTimeout(() => {
          fillsTimer = null;
          invalidateAllQueries();
        }, FILLS_INVALIDATE_DELAY_MS);
      }
      return;
    }
    case 'feed': {
      const frame = readRecord(msg, feedFrame, 'live feed');
      if (frame) patchAccount(frame.exchangeKey, () => ({ feedState: frame.state }));
      return;
    }
    case 'killswitch':
      sinks.killSwitch?.(msg.data);
      return;
    case 'sentinel':
      sinks.sentinel?.(msg.data);
      return;
    case 'prices': {
      const frame = readRecord(msg, pricesFrame, 'live prices');
      if (!frame || !sinks.price) return;
      for (const tick of readList(frame.ticks, priceTick, 'live price tick', frame.ticks.length)) {
        const price = readPrice(tick.price, 'live price');
        if (price !== null) sinks.price(frame.exchange, tick.symbol, price, tickTime(tick.ts, 'live price time'));
      }
      return;
    }
    case 'error': {
      const channel = readRecord(msg, errorFrame, 'live error')?.channel;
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

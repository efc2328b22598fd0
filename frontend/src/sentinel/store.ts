// The Sentinel's status and recent activity as the rest of the window reads them. This is the
// part other screens rely on: the record, its activity (newest first) and the calls /live makes.
import { create } from 'zustand';
import { backendGetJson, isObject } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { registerStoreReset } from '../core/userChange';

export interface SentinelActivityItem {
  timestamp: string;
  title: string;
  detail?: string;
  type?: string;
  severity?: string;
  pnlUsd?: number;
  [key: string]: unknown;
}

export interface SentinelRecord {
  exchange?: string;
  state?: string;
  cashMode?: string;
  [key: string]: unknown;
}

export interface SentinelState {
  sentinel: SentinelRecord | null;
  activity: SentinelActivityItem[];
  holdings: { exchange: string; equity: unknown; at: unknown; holdings: unknown[] } | null;
  fetchStatus(): Promise<void>;
  applyStatus(answer: unknown): void;
  addActivity(exchange: string, item: Record<string, unknown>): void;
  fetchHoldings(exchange: string): Promise<unknown[] | null>;
}

export const ACTIVITY_LIMIT = 50;
const ACTIVE_STATES = new Set(['watching', 'acting', 'alert', 'paused']);

function sameItem(a: SentinelActivityItem, b: Record<string, unknown>): boolean {
  return a.timestamp === b.timestamp && a.type === b.type && a.title === b.title;
}

async function loadActivity(exchange: string): Promise<void> {
  try {
    const answer = await backendGetJson(`/sentinel/activity?exchange=${encodeURIComponent(exchange)}`);
    const list = isObject(answer) && Array.isArray(answer.activity) ? answer.activity : null;
    if (!list) return;
    const items = list.filter((i): i is SentinelActivityItem =>
      isObject(i) && typeof i.timestamp === 'string' && typeof i.title === 'string');
    useSentinelStore.setState({ activity: items.slice(0, ACTIVITY_LIMIT) });
  } catch {
    // the activity already shown stays
  }
}

export const useSentinelStore = create<SentinelState>()((set, get) => ({
  sentinel: null,
  activity: [],
  holdings: null,

  async fetchStatus() {
    try {
      get().applyStatus(await backendGetJson('/sentinel/status'));
    } catch {
      // a failed request changes nothing
    }
  },

  applyStatus(answer) {
    if (!isObject(answer)) return;
    const record = isObject(answer.sentinel) ? (answer.sentinel as SentinelRecord) : null;
    if (!record || record.state === 'disarmed') {
      set({ sentinel: null, activity: [] });
      return;
    }
    set({ sentinel: record });
    if (typeof record.exchange === 'string' && ACTIVE_STATES.has(String(record.state))) void loadActivity(record.exchange);
  },

  addActivity(exchange, item) {
    const current = get().sentinel;
    if (!current || (current.exchange ?? '').toLowerCase() !== exchange.toLowerCase()) return;
    if (typeof item.timestamp !== 'string' || typeof item.title !== 'string') return;
    const { activity } = get();
    if (activity.some((a) => sameItem(a, item))) return;
    set({ activity: [item as SentinelActivityItem, ...activity].slice(0, ACTIVITY_LIMIT) });
  },

  async fetchHoldings(exchange) {
    try {
      const answer = await backendGetJson(`/sentinel/holdings?exchange=${encodeURIComponent(exchange)}`);
      if (isObject(answer) && answer.ok && Array.isArray(answer.holdings)) {
        set({ holdings: { exchange, equity: answer.equity, at: answer.at, holdings: answer.holdings } });
        return answer.holdings;
      }
    } catch {
      // nothing changes
    }
    return null;
  },
}));

registerLiveTarget('sentinel', {
  applyStatus: (data) => useSentinelStore.getState().applyStatus(data),
  fetchStatus: () => useSentinelStore.getState().fetchStatus(),
  addActivity: (exchange, item) => useSentinelStore.getState().addActivity(exchange, item),
  fetchHoldings: (exchange) => useSentinelStore.getState().fetchHoldings(exchange),
  current: () => useSentinelStore.getState().sentinel,
  onChange: (listener) => useSentinelStore.subscribe((s, p) => {
    if (s.sentinel !== p.sentinel) listener();
  }),
});

registerStoreReset('useSentinelStore', useSentinelStore);

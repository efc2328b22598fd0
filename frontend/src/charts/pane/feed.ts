// One pane's candles over time: the first load, the refresh cycle, pages of older bars at the left
// edge and the live last bar. Answers for a superseded series key are dropped.
import type { Candle } from '../../core/bridge/types';
import type { CandleRequest, CandleResult } from '../candles';
import { applyLivePrice, mergeRefresh, prependPage, refreshPeriodMs, SERIES_CAP, seriesKey } from './data';

export const PAGE_EDGE_BARS = 10;

export interface FeedTarget {
  venue: string;
  symbol: string;
  tf: string;
  testnet?: boolean;
  accountId?: string;
}

export type FeedChange =
  | { kind: 'reset' }
  | { kind: 'load' }
  | { kind: 'prepend'; added: number }
  | { kind: 'refresh'; dropped: number }
  | { kind: 'live'; appended: boolean };

export interface FeedState {
  key: string;
  candles: Candle[];
  loading: boolean;
  source: string | null;
  paging: { busy: boolean; more: boolean; pageable: boolean };
}

export interface FeedOptions {
  loader(request: CandleRequest): Promise<CandleResult>;
  onChange(state: FeedState, change: FeedChange): void;
  /** The index of the first bar in view, or null when not known. */
  firstVisible(): number | null;
  hidden(): boolean;
}

export interface PaneFeed {
  setTarget(target: FeedTarget): void;
  /** Called when the view moves: loads a page when its left edge is near the first bar. */
  viewMoved(fromIndex: number): void;
  live(price: number, tMs: number): void;
  state(): FeedState;
  dispose(): void;
}

export function createPaneFeed(options: FeedOptions): PaneFeed {
  let target: FeedTarget | null = null;
  let state: FeedState = { key: '', candles: [], loading: false, source: null, paging: { busy: false, more: true, pageable: false } };
  // Bars held right after the last page: the cap never drops below it.
  let heldAfterPage = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  let disposed = false;

  const emit = (change: FeedChange) => options.onChange(state, change);
  const request = (extra: Partial<CandleRequest> = {}): CandleRequest => ({
    exchange: target!.venue, symbol: target!.symbol, tf: target!.tf,
    ...(target!.testnet !== undefined ? { testnet: target!.testnet } : {}),
    ...(target!.accountId ? { accountId: target!.accountId } : {}),
    ...extra,
  });

  async function refresh(): Promise<void> {
    if (!target || options.hidden() || state.loading || state.candles.length === 0) return;
    const key = state.key;
    const answer = await options.loader(request({ limit: 3 }));
    if (disposed || key !== state.key || answer.candles.length === 0) return;
    const cap = Math.max(SERIES_CAP, heldAfterPage);
    const keepFrom = Math.max(0, options.firstVisible() ?? 0);
    const merged = mergeRefresh(state.candles, answer.candles, cap, keepFrom);
    state = { ...state, candles: merged.candles };
    heldAfterPage = Math.max(0, heldAfterPage - merged.dropped);
    emit({ kind: 'refresh', dropped: merged.dropped });
  }

  function restartTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
    const period = target ? refreshPeriodMs(target.tf) : null;
    if (period !== null) timer = setInterval(() => void refresh(), period);
  }

  async function load(): Promise<void> {
    const key = state.key;
    const answer = await options.loader(request());
    if (disposed || key !== state.key) return;
    state = {
      ...state, candles: answer.candles, loading: false, source: answer.source,
      paging: { busy: false, more: true, pageable: answer.pageable },
    };
    heldAfterPage = 0;
    emit({ kind: 'load' });
  }

  async function page(): Promise<void> {
    const first = state.candles[0];
    if (!first) return;
    const key = state.key;
    state = { ...state, paging: { ...state.paging, busy: true } };
    const answer = await options.loader(request({ endTimeMs: first.time * 1000 }));
    if (disposed || key !== state.key) return;
    const { candles, added } = prependPage(state.candles, answer.candles);
    state = { ...state, candles, paging: { ...state.paging, busy: false, more: added > 0 } };
    if (added > 0) heldAfterPage = candles.length;
    emit({ kind: 'prepend', added });
  }

  return {
    setTarget(next) {
      const key = seriesKey(next.venue, next.symbol, next.tf);
      const same = target && key === state.key && next.testnet === target.testnet && next.accountId === target.accountId;
      target = { ...next };
      if (same) return;
      const newKey = key !== state.key;
      state = {
        key, candles: newKey ? [] : state.candles, loading: true, source: newKey ? null : state.source,
        paging: { busy: false, more: true, pageable: false },
      };
      if (newKey) emit({ kind: 'reset' });
      restartTimer();
      void load();
    },
    viewMoved(fromIndex) {
      const p = state.paging;
      if (fromIndex > PAGE_EDGE_BARS || state.loading || !p.pageable || !p.more || p.busy || state.candles.length === 0) return;
      void page();
    },
    live(price, tMs) {
      if (!target) return;
      const last = state.candles[state.candles.length - 1];
      const change = applyLivePrice(last, price, tMs, target.tf);
      if (change.kind === 'ignore') return;
      const candles = change.kind === 'append' ? [...state.candles, change.bar] : [...state.candles.slice(0, -1), change.bar];
      state = { ...state, candles };
      emit({ kind: 'live', appended: change.kind === 'append' });
    },
    state: () => state,
    dispose() {
      disposed = true;
      if (timer !== null) clearInterval(timer);
    },
  };
}

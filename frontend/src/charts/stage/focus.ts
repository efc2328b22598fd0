// Which chart the user is looking at, and the chart requests (from the agent or other screens) on
// their way to the panes. A request stays pending until a pane marks its `at` handled; a newer ask
// before that merges with it.
import { create } from 'zustand';
import { registerStoreReset } from '../../core/userChange';
import { indicatorMatches } from '../indicators/keys';

export interface ChartFocus {
  symbol: string;
  timeframe: string;
  exchange: string;
  indicators: string[];
  chartType: string;
  compare?: string[];
}

export interface ChartRequestParts {
  symbol?: string;
  timeframe?: string;
  timeframes?: string[];
  single?: boolean;
  indicators?: string[];
  removeIndicators?: string[];
  chartType?: string;
  compare?: string[];
  removeCompare?: string[];
}

export interface ChartRequest extends ChartRequestParts {
  at: number;
}

export interface ChartFocusState {
  focus: ChartFocus | null;
  request: ChartRequest | null;
  handled: number;
  panes: number;
  report(focus: ChartFocus): void;
  ask(parts: ChartRequestParts): void;
  markHandled(at: number): void;
  setPanes(n: number): void;
}

export const MAX_COMPARE = 5;

/** Letters and digits in upper case: "ETH/USDT" and "ethusdt" are one symbol. */
export function compactSymbol(symbol: string): string {
  return symbol.toUpperCase().replace(/[^A-Z0-9]/g, '');
}

function sameList(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

function union(a: readonly string[] | undefined, b: readonly string[] | undefined): string[] {
  const out = [...(a ?? [])];
  for (const v of b ?? []) if (!out.includes(v)) out.push(v);
  return out;
}

const matchesEither = (a: string, b: string) => indicatorMatches(a, b) || indicatorMatches(b, a);

/** Adds symbols (upper case, no duplicate by letters and digits, at most five) to a compare list. */
export function addCompare(list: readonly string[], add: readonly string[], own?: string): string[] {
  const out = [...list];
  for (const raw of add) {
    const symbol = raw.trim().toUpperCase();
    if (!symbol || out.length >= MAX_COMPARE) continue;
    const key = compactSymbol(symbol);
    if (own !== undefined && key === compactSymbol(own)) continue;
    if (out.some((s) => compactSymbol(s) === key)) continue;
    out.push(symbol);
  }
  return out;
}

/** Removes symbols from a compare list; "all" removes every one. */
export function removeCompare(list: readonly string[], remove: readonly string[]): string[] {
  if (remove.some((r) => r.trim().toLowerCase() === 'all')) return [];
  const gone = new Set(remove.map(compactSymbol));
  return list.filter((s) => !gone.has(compactSymbol(s)));
}

/** The request that results from a pending one (or none) and a new ask. */
export function mergeRequest(pending: ChartRequest | null, n: ChartRequestParts, now: number, previousAt: number): ChartRequest {
  const p: Partial<ChartRequest> = pending ?? {};
  const out: ChartRequest = { at: Math.max(now, previousAt + 1) };

  const indicators = union(p.indicators, n.indicators).filter((k) => !(n.removeIndicators ?? []).some((r) => matchesEither(k, r)));
  const removals = union(p.removeIndicators, n.removeIndicators).filter((k) => !(n.indicators ?? []).some((a) => matchesEither(k, a)));
  if (indicators.length) out.indicators = indicators;
  if (removals.length) out.removeIndicators = removals;

  const adds = (n.compare ?? []).map((s) => s.trim().toUpperCase()).filter(Boolean);
  const addKeys = new Set(adds.map(compactSymbol));
  let compare: string[] | undefined = p.compare;
  let removeCmp: string[] | undefined = p.removeCompare;
  if (n.compare !== undefined || n.removeCompare !== undefined) {
    compare = removeCompare(addCompare(p.compare ?? [], adds), n.removeCompare ?? []);
  }
  if (n.removeCompare?.length) {
    removeCmp = union(p.removeCompare, n.removeCompare).filter((s) => !addKeys.has(compactSymbol(s)));
  } else if (adds.length) {
    removeCmp = (p.removeCompare ?? []).filter((s) => !addKeys.has(compactSymbol(s)));
  }
  if (compare?.length) out.compare = compare;
  if (removeCmp?.length) out.removeCompare = removeCmp;

  const symbol = n.symbol ?? p.symbol;
  const timeframe = n.timeframe ?? p.timeframe;
  const chartType = n.chartType ?? p.chartType;
  if (symbol !== undefined) out.symbol = symbol;
  if (timeframe !== undefined) out.timeframe = timeframe;
  if (chartType !== undefined) out.chartType = chartType;
  if (n.timeframes !== undefined) out.timeframes = [...n.timeframes];
  else if (!(n.timeframe !== undefined || n.single !== undefined || pending === null) && p.timeframes) out.timeframes = p.timeframes;
  const single = n.timeframes !== undefined ? undefined : n.single ?? p.single;
  if (single !== undefined) out.single = single;
  return out;
}

export const useChartFocus = create<ChartFocusState>()((set, get) => ({
  focus: null,
  request: null,
  handled: 0,
  panes: 1,
  report(focus) {
    const f = get().focus;
    if (f && f.symbol === focus.symbol && f.timeframe === focus.timeframe && f.exchange === focus.exchange
      && sameList(f.indicators, focus.indicators) && f.chartType === focus.chartType && sameList(f.compare, focus.compare)) return;
    set({ focus: { ...focus, indicators: [...focus.indicators], ...(focus.compare ? { compare: [...focus.compare] } : {}) } });
  },
  ask(parts) {
    const { request, handled } = get();
    const pending = request && request.at > handled ? request : null;
    set({ request: mergeRequest(pending, parts, Date.now(), request?.at ?? 0) });
  },
  markHandled(at) {
    if (at > get().handled) set({ handled: at });
  },
  setPanes(n) {
    if (get().panes !== n) set({ panes: n });
  },
}));

// The focused chart and the requests are the user's (their symbols and the agent's asks).
registerStoreReset('useChartFocus', useChartFocus);

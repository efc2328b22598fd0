// Bar replay: one pane's market rewound to a past date and played forward a candle at a time, with
// paper practice trades that never leave the page. The history comes from the account's venue.
import { create } from 'zustand';
import type { Candle } from '../../core/bridge/types';
import { apiGet, apiUrl, getWebAuthToken, inDesktop, send } from '../../core/bridge/http';
import { toAmount } from '../../core/schema';
import { registerStoreReset } from '../../core/userChange';
import type { BacktestResult } from '../../agent/toolResults';
import { soundCandle } from '../candles';

export const REPLAY_TIMEFRAMES = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w'] as const;
export const REPLAY_SPEEDS = [1, 2, 5, 10] as const;
const START_EQUITY = 10_000;

export function replayTimeframe(tf: unknown): string {
  return typeof tf === 'string' && (REPLAY_TIMEFRAMES as readonly string[]).includes(tf) ? tf : '1h';
}
export function replaySpeed(speed: unknown): number {
  return typeof speed === 'number' && (REPLAY_SPEEDS as readonly number[]).includes(speed) ? speed : 1;
}
/** Milliseconds between two candles while playing. */
export const playInterval = (speed: number) => Math.round(1000 / speed);

export interface PracticeTrade {
  side: 'long' | 'short';
  entry: number;
  entryTime: number;
  exit?: number;
  exitTime?: number;
}

export interface ReplayState {
  candles: Candle[];
  startIndex: number;
  cursor: number;
  trades: PracticeTrade[];
}

export interface ReplaySession {
  paneId: string;
  exchange: string;
  symbol: string;
  tf: string;
  fromMs: number;
  reached: boolean;
  state: ReplayState;
  playing: boolean;
  speed: number;
}

export interface ReplayRequest {
  symbol?: string;
  tf?: string;
  fromMs: number;
  speed?: number;
}

export interface ReplayStartArgs {
  paneId: string;
  exchange: string;
  symbol: string;
  tf: string;
  testnet?: boolean;
  accountId?: string;
  fromMs: number;
  speed?: number;
}

export interface ReplayStore {
  session: ReplaySession | null;
  loading: { paneId: string } | null;
  error: { paneId: string; code: 'rate_limited' | 'no_history' } | null;
  pending: (ReplayRequest & { at: number }) | null;
  request(req: ReplayRequest): void;
  takePending(): (ReplayRequest & { at: number }) | null;
  start(args: ReplayStartArgs): Promise<void>;
  step(n?: number): void;
  setPlaying(flag: boolean): void;
  setSpeed(speed: number): void;
  buy(): void;
  sell(): void;
  close(): void;
  exit(): void;
  clearError(): void;
}

/** The state of a history from a start time (Unix seconds): the user first sees the candle before it. */
export function replayState(candles: Candle[], startSeconds: number): ReplayState {
  let startIndex = candles.findIndex((c) => c.time >= startSeconds);
  if (startIndex < 0) startIndex = candles.length - 1;
  return { candles, startIndex, cursor: Math.max(0, startIndex - 1), trades: [] };
}

const atEnd = (s: ReplayState) => s.cursor >= s.candles.length - 1;

export function tradeReturn(trade: PracticeTrade, price: number): number {
  const exit = trade.exit ?? price;
  if (!(trade.entry > 0) || !Number.isFinite(exit)) return 0;
  return ((trade.side === 'long' ? 1 : -1) * (exit - trade.entry) / trade.entry) * 100;
}

export function replayPnl(state: ReplayState) {
  const close = state.candles[state.cursor]?.close ?? NaN;
  let equity = START_EQUITY;
  let openPct: number | null = null;
  let closed = 0;
  let wins = 0;
  for (const t of state.trades) {
    const r = tradeReturn(t, close);
    equity *= 1 + r / 100;
    if (t.exit === undefined) openPct = r;
    else {
      closed += 1;
      if (r > 0) wins += 1;
    }
  }
  return { equity, totalPct: (equity / START_EQUITY - 1) * 100, openPct, closed, wins };
}

/** The open practice trade, if any. */
export const openTrade = (state: ReplayState) => state.trades.find((t) => t.exit === undefined) ?? null;

/**
 * The readable candles of a history answer: a row with a time or a price that is no number is left
 * out, and so is a bar the chart's loader refuses (the same check), reported like the loader's.
 */
export function readReplayCandles(value: unknown, nowMs = Date.now()): Candle[] {
  if (!Array.isArray(value)) return [];
  const out: Candle[] = [];
  let refused = 0;
  for (const row of value) {
    if (!Array.isArray(row)) continue;
    const [t, o, h, l, c, v] = row.slice(0, 6).map((x) => toAmount(x) ?? NaN);
    const bar = { time: Math.floor(t! / 1000), open: o!, high: h!, low: l!, close: c!, volume: Number.isFinite(v) && v! >= 0 ? v! : 0 };
    if (soundCandle(bar, nowMs)) out.push(bar);
    else refused += 1;
  }
  if (refused > 0) console.warn(`[replay] refused ${refused} bar(s) no chart can draw`);
  // The chart takes each time once, in order: of bars sent for the same time the later one stands.
  out.sort((a, b) => a.time - b.time);
  const once: Candle[] = [];
  for (const c of out) {
    if (once.length > 0 && once[once.length - 1]!.time === c.time) once[once.length - 1] = c;
    else once.push(c);
  }
  return once;
}

/** The per-account history request's path. */
export function historyPath(a: { exchange: string; symbol: string; tf: string; fromMs: number; testnet?: boolean; accountId?: string }): string {
  const q = new URLSearchParams({ symbol: a.symbol, timeframe: replayTimeframe(a.tf), from: String(Math.floor(a.fromMs)) });
  if (a.testnet) q.set('testnet', 'true');
  if (a.accountId) q.set('accountId', a.accountId);
  return `/exchanges/${encodeURIComponent(a.exchange)}/history?${q.toString()}`;
}

export const replayHistory = {
  async fetch(path: string): Promise<unknown> {
    if (inDesktop()) return apiGet(path);
    // The status matters here (429 is "rate_limited"), so not the GET that answers null for all.
    const reply = await send(apiUrl(path), { token: getWebAuthToken() });
    if (reply.status === 429) return { ok: false, error: 'rate_limited' };
    try {
      return JSON.parse(reply.text) as unknown;
    } catch {
      return { ok: false, error: 'no_history' };
    }
  },
};

let starts = 0;

export const useReplay = create<ReplayStore>()((set, get) => {
  const trade = (kind: 'buy' | 'sell' | 'close') => {
    const s = get().session;
    if (!s) return;
    const st = s.state;
    const bar = st.candles[st.cursor];
    if (!bar) return;
    const open = openTrade(st);
    const closeOpen = () => st.trades.map((t) => (t === open ? { ...t, exit: bar.close, exitTime: bar.time } : t));
    let trades = st.trades;
    if (kind === 'close') {
      if (!open) return;
      trades = closeOpen();
    } else {
      const side = kind === 'buy' ? 'long' : 'short';
      if (open?.side === side) return;
      trades = open ? closeOpen() : [...st.trades, { side, entry: bar.close, entryTime: bar.time }];
    }
    set({ session: { ...s, state: { ...st, trades } } });
  };

  return {
    session: null,
    loading: null,
    error: null,
    pending: null,
    request(req) {
      const waiting = get().pending;
      set({ pending: { ...req, at: Math.max(Date.now(), waiting ? waiting.at + 1 : 0) } });
    },
    takePending() {
      const p = get().pending;
      if (p) set({ pending: null });
      return p;
    },
    async start(args) {
      const mine = ++starts;
      const tf = replayTimeframe(args.tf);
      set({ loading: { paneId: args.paneId }, error: null, session: null });
      let answer: unknown;
      try {
        answer = await replayHistory.fetch(historyPath({ ...args, tf }));
      } catch (err) {
        const text = String(err instanceof Error ? err.message : err);
        answer = { ok: false, error: /429|rate/i.test(text) ? 'rate_limited' : 'no_history' };
      }
      if (mine !== starts) return;
      const reply = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
      const candles = readReplayCandles(reply.candles);
      if (candles.length < 2) {
        set({ loading: null, error: { paneId: args.paneId, code: reply.error === 'rate_limited' ? 'rate_limited' : 'no_history' } });
        return;
      }
      set({
        loading: null,
        session: {
          paneId: args.paneId, exchange: args.exchange, symbol: args.symbol, tf, fromMs: args.fromMs,
          reached: reply.reached !== false, state: replayState(candles, Math.floor(args.fromMs / 1000)), playing: false, speed: replaySpeed(args.speed),
        },
      });
    },
    step(n = 1) {
      const s = get().session;
      if (!s) return;
      const last = s.state.candles.length - 1;
      const cursor = Math.min(last, s.state.cursor + Math.max(1, Math.floor(n)));
      set({ session: { ...s, state: { ...s.state, cursor }, playing: s.playing && cursor < last } });
    },
    setPlaying(flag) {
      const s = get().session;
      if (s) set({ session: { ...s, playing: flag && !atEnd(s.state) } });
    },
    setSpeed(speed) {
      const s = get().session;
      if (s && (REPLAY_SPEEDS as readonly number[]).includes(speed)) set({ session: { ...s, speed } });
    },
    buy: () => trade('buy'),
    sell: () => trade('sell'),
    close: () => trade('close'),
    exit() {
      starts += 1;
      set({ session: null, loading: null });
    },
    clearError() {
      set({ error: null });
    },
  };
});

// A replay shows the user's account history and their practice trades.
registerStoreReset('useReplay', useReplay, () => {
  starts += 1;
});

export interface BacktestTrade {
  symbol?: string;
  side: 'long' | 'short';
  entry_time: string;
  exit_time: string;
  pnl_pct: number;
}

export interface BacktestMarks {
  name: string;
  symbols: string[];
  timeframe: string;
  trades: BacktestTrade[];
}

export interface BacktestMarksStore {
  marks: BacktestMarks | null;
  show(marks: BacktestMarks): void;
  hide(): void;
}

function readSide(value: unknown): 'long' | 'short' | null {
  const s = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (['long', 'buy'].includes(s)) return 'long';
  if (['short', 'sell'].includes(s)) return 'short';
  return null;
}

function tradeRows(rows: readonly unknown[]): BacktestTrade[] {
  const out: BacktestTrade[] = [];
  for (const row of rows.slice(0, 2000)) {
    if (typeof row !== 'object' || row === null) continue;
    const r = row as Record<string, unknown>;
    const side = readSide(r.side ?? r.direction);
    const entry = r.entry_time ?? r.entryTime;
    const exit = r.exit_time ?? r.exitTime;
    if (!side || typeof entry !== 'string') continue;
    const pnl = Number(r.pnl_pct ?? r.return_pct);
    out.push({
      side, entry_time: entry, exit_time: typeof exit === 'string' ? exit : '', pnl_pct: Number.isFinite(pnl) ? pnl : 0,
      ...(typeof r.symbol === 'string' ? { symbol: r.symbol } : {}),
    });
  }
  return out;
}

/** The marks a backtest result shows on the chart; null when none of its trades can be drawn. */
export function backtestMarksOf(result: BacktestResult): BacktestMarks | null {
  const trades = tradeRows(result.tradeRows);
  return trades.length ? { name: result.name ?? 'Backtest', symbols: result.symbols, timeframe: result.timeframe ?? '', trades } : null;
}

/** Whether two sets of marks are the same backtest: name, markets, count, first entry, last exit and result. */
export function sameBacktestMarks(a: BacktestMarks | null, b: BacktestMarks | null): boolean {
  if (!a || !b) return false;
  const first = (m: BacktestMarks) => m.trades[0]?.entry_time;
  const last = (m: BacktestMarks) => m.trades.at(-1);
  return a.name === b.name && a.symbols.join('\n') === b.symbols.join('\n') && a.trades.length === b.trades.length
    && first(a) === first(b) && last(a)?.exit_time === last(b)?.exit_time && last(a)?.pnl_pct === last(b)?.pnl_pct;
}

export const useBacktestMarks = create<BacktestMarksStore>()((set) => ({
  marks: null,
  show: (marks) => set({ marks }),
  hide: () => set({ marks: null }),
}));

// The marks are the trades of the user's backtest.
registerStoreReset('useBacktestMarks', useBacktestMarks);

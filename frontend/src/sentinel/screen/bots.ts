// What the bots and tick rules sections show, worked out from the record apart from drawing.
import { isObject } from '../../core/bridge/http';
import { timeMs } from './feed';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const pos = (v: unknown): number | null => { const n = num(v); return n !== null && n > 0 ? n : null; };

export const STOPPED_SHOWN_MS = 259_200_000;
const STATUS_ORDER: Record<string, number> = { running: 0, paused: 1, stopped: 2 };

export type Bot = Record<string, unknown> & { id: string; kind: string; symbol: string; status: string };

/** The bots to list: running, paused, then stopped (only within 3 days of creation), newer first. */
export function listedBots(bots: unknown, now: number): Bot[] {
  const list = (Array.isArray(bots) ? bots : []).filter((b): b is Bot => isObject(b) && typeof b.id === 'string' && typeof b.symbol === 'string')
    .map((b): Bot => ({ ...b, status: b.status === 'paused' || b.status === 'stopped' ? b.status : 'running', kind: b.kind === 'grid' ? 'grid' : 'dca' }));
  return list
    .filter((b) => b.status !== 'stopped' || (timeMs(b.createdAt) ?? 0) > now - STOPPED_SHOWN_MS)
    .sort((a, b) => (STATUS_ORDER[a.status]! - STATUS_ORDER[b.status]!) || ((timeMs(b.createdAt) ?? 0) - (timeMs(a.createdAt) ?? 0)));
}

export interface BotFigures {
  price: number | null;
  moneyIn: number;
  worth: number;
  profit: number;
  profitPct: number | null;
}

export function botFigures(bot: Record<string, unknown>, livePrice: number | null): BotFigures {
  const price = (livePrice !== null && livePrice > 0 ? livePrice : null) ?? pos(bot.price);
  const cost = num(bot.cost) ?? 0;
  const held = num(bot.held) ?? 0;
  const units = num(bot.per) ?? (held > 0 && cost > 0 ? held : 0);
  const worth = price === null ? cost : units * price;
  const profit = worth - cost + (num(bot.realized) ?? 0);
  return { price, moneyIn: cost, worth, profit, profitPct: cost > 0 ? (profit / cost) * 100 : null };
}

/** The coin of a bot's symbol: the base, "BTC" of "BTCUSDT", else the part before ":". */
export function botCoin(symbol: string): string {
  if (symbol.includes('/')) return symbol.split('/')[0]!;
  const m = /^([A-Za-z]{2,10}?)(USDT|USDC)$/.exec(symbol);
  if (m) return m[1]!;
  return symbol.split(':')[0]!;
}

/** The grid's line prices, lowest first: max(2, lines) prices evenly from lower to upper. */
export function gridLines(grid: unknown): number[] {
  if (!isObject(grid)) return [];
  const lower = num(grid.lower);
  const upper = num(grid.upper);
  if (lower === null || upper === null) return [];
  const n = Math.max(2, Math.round(num(grid.lines) ?? 2));
  return Array.from({ length: n }, (_, i) => lower + ((upper - lower) * i) / (n - 1));
}

/** The grid's next buy (the highest free line under the price, never the top) and next sell. */
export function gridNext(bot: Record<string, unknown>, price: number | null): { buy: number | null; sell: number | null } {
  const lines = gridLines(bot.grid);
  const cells = Array.isArray(bot.cells) ? bot.cells : [];
  const held = (i: number) => cells[i] === true || cells[i] === 1;
  let buy: number | null = null;
  if (price !== null) {
    for (let i = 0; i < lines.length - 1; i += 1) if (lines[i]! < price && !held(i)) buy = lines[i]!;
  }
  let sell: number | null = null;
  for (let i = 0; i < lines.length - 1; i += 1) {
    if (held(i) && (sell === null || lines[i + 1]! < sell)) sell = lines[i + 1]!;
  }
  return { buy, sell };
}

export interface DcaPeriod { unit: 'hour' | 'day' | 'week' | 'month'; n: number; at: string | null; weekday: number }

export function dcaPeriod(bot: Record<string, unknown>): DcaPeriod | null {
  const every = isObject(bot.dca) && isObject(bot.dca.every) ? bot.dca.every : null;
  if (!every) return null;
  const unit = every.unit;
  if (unit !== 'hour' && unit !== 'day' && unit !== 'week' && unit !== 'month') return null;
  const n = Math.max(1, Math.round(num(every.n) ?? 1));
  return { unit, n, at: typeof every.at === 'string' && every.at ? every.at : null, weekday: Math.round(num(every.weekday) ?? 0) % 7 };
}

export function dcaDip(bot: Record<string, unknown>): number | null {
  return isObject(bot.dca) ? pos(bot.dca.dipPct) : null;
}

// ---------------------------------------------------------------------------------------------
// Tick rules

export interface TickRule { id: string; symbol: string; side: 'buy' | 'sell'; movePct: number; windowSec: number; stopPct: number; targetPct: number; off: boolean }

export function listedRules(rules: unknown): TickRule[] {
  return (Array.isArray(rules) ? rules : []).filter(isObject).flatMap((r) => {
    const move = num(r.movePct);
    if (typeof r.id !== 'string' || !r.id || typeof r.symbol !== 'string' || !r.symbol || !move) return [];
    return [{
      id: r.id, symbol: r.symbol, side: r.side === 'sell' ? 'sell' : 'buy', movePct: move,
      windowSec: pos(r.windowSec) ?? 1, stopPct: num(r.stopPct) ?? 0, targetPct: num(r.targetPct) ?? 0, off: r.off === true,
    } satisfies TickRule];
  });
}

export function ruleWindow(seconds: number): { unit: 's' | 'min' | 'h'; n: string } {
  const one = (v: number) => String(Math.round(v * 10) / 10);
  if (seconds < 60) return { unit: 's', n: String(seconds) };
  if (seconds < 3600) return { unit: 'min', n: one(seconds / 60) };
  return { unit: 'h', n: one(seconds / 3600) };
}

export const upTo = (v: number, d: number): string => String(Math.round(v * 10 ** d) / 10 ** d);

export type Firing =
  | { kind: 'opened'; price: string | null }
  | { kind: 'closed'; pct: string | null }
  | { kind: 'refused' }
  | { kind: 'skipped' };

export function readFiring(outcome: string): Firing | null {
  const o = outcome.trim();
  if (/^opened/i.test(o)) {
    const m = /\bat\s+(-?\d+(?:\.\d+)?)/i.exec(o);
    return { kind: 'opened', price: m ? upTo(Number(m[1]), 6) : null };
  }
  if (/^closed/i.test(o)) {
    const m = /([-+]?\d+(?:\.\d+)?)\s*%/.exec(o);
    if (!m) return { kind: 'closed', pct: null };
    const v = Number(m[1]);
    return { kind: 'closed', pct: `${v > 0 ? '+' : ''}${upTo(v, 2)}%` };
  }
  if (/^(refused|not placed)/i.test(o)) return { kind: 'refused' };
  if (/^skipped/i.test(o)) return { kind: 'skipped' };
  return null;
}

/** The rule's newest recognised firing and when it was. */
export function lastFiring(state: unknown, ruleId: string): { firing: Firing; at: number | null } | null {
  const fired = isObject(state) && Array.isArray(state.fired) ? state.fired.filter(isObject) : [];
  const own = fired.filter((f) => f.ruleId === ruleId).sort((a, b) => (timeMs(b.at) ?? 0) - (timeMs(a.at) ?? 0));
  for (const f of own) {
    const firing = typeof f.outcome === 'string' ? readFiring(f.outcome) : null;
    if (firing) return { firing, at: timeMs(f.at) };
  }
  return null;
}

export function ruleHolding(state: unknown, ruleId: string): boolean {
  const positions = isObject(state) && Array.isArray(state.positions) ? state.positions : [];
  return positions.some((p) => isObject(p) && p.ruleId === ruleId);
}

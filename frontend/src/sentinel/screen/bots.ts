// What the bots and tick rules sections show, worked out from the record apart from drawing. The
// record's bots and rules are read here through their schemas, where they enter the screen.
import { isObject } from '../../core/bridge/http';
import { marketCoin } from '../../core/bridge/symbols';
import { z } from '../../core/zod';
import { optionalNumber, optionalText } from '../../core/schema';
import { timeMs } from './feed';
import { MAX_PARTS, readParts } from './parts';
import { getFmt } from '../../core/i18n/store';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const pos = (v: unknown): number | null => { const n = num(v); return n !== null && n > 0 ? n : null; };

export const STOPPED_SHOWN_MS = 259_200_000;
const STATUS_ORDER: Record<string, number> = { running: 0, paused: 1, stopped: 2 };

/** More lines than any venue's grid allows: such a count is a misread, not a grid. */
export const MAX_GRID_LINES = 1_000_000;
/** At most this many line marks on the grid bar: it is a few hundred pixels wide. */
export const MAX_GRID_MARKS = 100;

const time = z.union([z.string(), z.number()]).optional().catch(undefined);

/** The grid's range and line count; a grid without a range, or with an absurd count, is unreadable. */
export const GridSchema = z.looseObject({
  lower: z.number(),
  upper: z.number(),
  lines: z.number().optional().catch(undefined),
  perLine: optionalNumber,
}).transform((g) => ({ ...g, lines: Math.max(2, Math.round(g.lines ?? 2)) }))
  .refine((g) => g.lower < g.upper && g.lines <= MAX_GRID_LINES);

export type Grid = z.infer<typeof GridSchema>;

const FillSchema = z.looseObject({ side: optionalText, money: optionalNumber, price: optionalNumber, pnl: optionalNumber, at: time });

const DcaSchema = z.looseObject({
  amount: optionalNumber,
  every: z.looseObject({ n: optionalNumber, unit: optionalText, at: optionalText, weekday: optionalNumber }).optional().catch(undefined),
  dipPct: optionalNumber,
});

// Held flags per line, as booleans; a member that is not a list holds nothing. Read without a
// schema per item: a grid may send a flag for each of hundreds of thousands of lines.
const cellsOf = z.unknown().optional().transform((cells) => (Array.isArray(cells) ? cells.slice(0, MAX_GRID_LINES).map((c) => c === true || c === 1) : []));

const BotSchema = z.looseObject({
  id: z.string().min(1),
  symbol: z.string().min(1),
  kind: z.unknown().optional().transform((k) => (k === 'grid' ? 'grid' : 'dca')),
  status: z.unknown().optional().transform((s) => (s === 'paused' || s === 'stopped' ? s : 'running')),
  reason: optionalText,
  reasonDetail: optionalText,
  cost: optionalNumber,
  held: optionalNumber,
  per: optionalNumber,
  price: optionalNumber,
  realized: optionalNumber,
  buys: optionalNumber,
  sells: optionalNumber,
  fills: z.unknown().optional().transform((v) => (Array.isArray(v) ? v.slice(-MAX_PARTS).flatMap((f) => {
    const read = FillSchema.safeParse(f);
    return read.success ? [read.data] : [];
  }) : [])),
  createdAt: time,
  nextAt: time,
  ref: optionalNumber,
  dca: DcaSchema.optional().catch(undefined),
  // A grid member that cannot be read is kept apart from one that is missing, to say so.
  grid: z.unknown().optional().transform((g) => {
    if (g === undefined || g === null) return undefined;
    const read = GridSchema.safeParse(g);
    return read.success ? read.data : 'unreadable' as const;
  }),
  cells: cellsOf,
});

export type Bot = z.infer<typeof BotSchema>;

// What listing needs of every bot; the whole bot is read only for the bots drawn, a page at a time.
const BotHeadSchema = z.object({
  id: z.string().min(1),
  symbol: z.string().min(1),
  status: BotSchema.shape.status,
  createdAt: time,
});

export interface ListedBot { raw: unknown; id: string; status: string }

/** The bots to list: running, paused, then stopped (only within 3 days of creation), newer first. */
export function listedBots(bots: unknown, now: number): Bot[] {
  return readBots(bots, now).bots.flatMap((b) => readBot(b.raw) ?? []);
}

/** What listing needs of the record's bots, and how many could not be read. */
export function readBotHeads(bots: unknown): { heads: Array<ListedBot & { created: number }>; unreadable: number } {
  const { items, raws, unreadable } = readParts(bots, BotHeadSchema);
  return { heads: items.map((head, i) => ({ id: head.id, status: head.status, raw: raws[i], created: timeMs(head.createdAt) ?? 0 })), unreadable };
}

/** The bots to list, unread past what listing needs, and how many of the record's bots could not be read. */
export function readBots(bots: unknown, now: number, heads = readBotHeads(bots)): { bots: ListedBot[]; unreadable: number } {
  const listed = heads.heads
    .filter((b) => b.status !== 'stopped' || b.created > now - STOPPED_SHOWN_MS)
    .sort((a, b) => (STATUS_ORDER[a.status]! - STATUS_ORDER[b.status]!) || (b.created - a.created));
  return { bots: listed, unreadable: heads.unreadable };
}

/** One bot read whole, or null when it is not one. */
export function readBot(raw: unknown): Bot | null {
  const read = BotSchema.safeParse(raw);
  return read.success ? read.data : null;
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
  return marketCoin(symbol);
}

function gridOf(grid: unknown): Grid | null {
  const read = GridSchema.safeParse(grid);
  return read.success ? read.data : null;
}

const lineAt = (g: Grid, i: number): number => g.lower + ((g.upper - g.lower) * i) / (g.lines - 1);

/**
 * The grid's line prices, lowest first: max(2, lines) prices evenly from lower to upper. A grid of
 * more lines than `max` gives `max` of them, evenly picked, always with the lowest and highest.
 */
export function gridLines(grid: unknown, max = MAX_GRID_MARKS): number[] {
  const g = gridOf(grid);
  if (!g) return [];
  const n = Math.min(g.lines, Math.max(2, max));
  return Array.from({ length: n }, (_, k) => lineAt(g, n === g.lines ? k : Math.round((k * (g.lines - 1)) / (n - 1))));
}

/** The marks of the grid bar: each at its price, held when a line it stands for is held. */
export function gridMarks(grid: unknown, cells: readonly unknown[], max = MAX_GRID_MARKS): Array<{ price: number; held: boolean }> {
  const g = gridOf(grid);
  if (!g) return [];
  const prices = gridLines(g, max);
  const held = prices.map(() => false);
  const last = Math.min(cells.length, g.lines);
  for (let i = 0; i < last; i += 1) {
    if (cells[i] === true || cells[i] === 1) held[Math.round((i * (prices.length - 1)) / (g.lines - 1))] = true;
  }
  return prices.map((price, k) => ({ price, held: held[k]! }));
}

/**
 * The grid's next buy (the highest free line under the price, never the top) and next sell (the
 * line above the lowest held one), worked out from the range rather than from a list of lines.
 */
export function gridNext(bot: { grid?: unknown; cells?: unknown }, price: number | null): { buy: number | null; sell: number | null } {
  const g = gridOf(bot.grid);
  if (!g) return { buy: null, sell: null };
  const cells = Array.isArray(bot.cells) ? bot.cells : [];
  const held = (i: number) => cells[i] === true || cells[i] === 1;
  const top = g.lines - 2;
  let buy: number | null = null;
  if (price !== null && Number.isFinite(price)) {
    const step = (g.upper - g.lower) / (g.lines - 1);
    let i = Math.min(top, Math.ceil((price - g.lower) / step) - 1);
    // The estimate can be one off by rounding: settle it on the lines themselves.
    while (i + 1 <= top && lineAt(g, i + 1) < price) i += 1;
    while (i >= 0 && !(lineAt(g, i) < price)) i -= 1;
    // Only lines with a flag can be held, so this walks no further than the cells sent.
    while (i >= 0 && held(i)) i -= 1;
    if (i >= 0) buy = lineAt(g, i);
  }
  let sell: number | null = null;
  const last = Math.min(cells.length, top + 1);
  for (let i = 0; i < last; i += 1) {
    if (held(i)) { sell = lineAt(g, i + 1); break; }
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

const TickRuleSchema = z.looseObject({
  id: z.string(),
  symbol: z.string(),
  movePct: z.number(),
  side: optionalText,
  windowSec: optionalNumber,
  stopPct: optionalNumber,
  targetPct: optionalNumber,
  off: z.unknown().optional(),
});

/** The rules to list, in the record's order, and how many of the record's rules could not be read. */
export function readRules(rules: unknown): { rules: TickRule[]; unreadable: number } {
  const { items, unreadable } = readParts(rules, TickRuleSchema);
  // A rule without an id, a symbol or a move is one the user has not finished: not listed, not an error.
  const listed = items.flatMap((r) => (!r.id || !r.symbol || !r.movePct ? [] : [{
    id: r.id, symbol: r.symbol, side: r.side === 'sell' ? 'sell' : 'buy', movePct: r.movePct,
    windowSec: pos(r.windowSec) ?? 1, stopPct: r.stopPct ?? 0, targetPct: r.targetPct ?? 0, off: r.off === true,
  } satisfies TickRule]));
  return { rules: listed, unreadable };
}

export function listedRules(rules: unknown): TickRule[] {
  return readRules(rules).rules;
}

export function ruleWindow(seconds: number): { unit: 's' | 'min' | 'h'; n: string } {
  const one = (v: number) => upTo(v, 1);
  if (seconds < 60) return { unit: 's', n: String(seconds) };
  if (seconds < 3600) return { unit: 'min', n: one(seconds / 60) };
  return { unit: 'h', n: one(seconds / 3600) };
}

/** Up to `d` decimals, no trailing zeros, with the user's decimal mark (these figures sit inside sentences). */
export const upTo = (v: number, d: number): string =>
  getFmt().number(Math.round(v * 10 ** d) / 10 ** d, { maximumFractionDigits: d, useGrouping: false });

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

const RuleStateSchema = z.object({
  fired: z.unknown().optional().transform((v) => readParts(Array.isArray(v) ? v.slice(-MAX_PARTS) : v, z.looseObject({ ruleId: z.unknown().optional(), outcome: z.string(), at: time })).items),
  positions: z.unknown().optional().transform((v) => readParts(v, z.looseObject({ ruleId: z.unknown().optional() })).items),
});

export type RuleState = z.infer<typeof RuleStateSchema>;

/** The tick rules' state: their firings and the positions they hold; anything unreadable is none. */
export function readRuleState(state: unknown): RuleState {
  const read = RuleStateSchema.safeParse(isObject(state) ? state : {});
  return read.success ? read.data : { fired: [], positions: [] };
}

/** The rule's newest recognised firing and when it was. */
export function lastFiringIn(state: RuleState, ruleId: string): { firing: Firing; at: number | null } | null {
  const own = state.fired.filter((f) => f.ruleId === ruleId).sort((a, b) => (timeMs(b.at) ?? 0) - (timeMs(a.at) ?? 0));
  for (const f of own) {
    const firing = readFiring(f.outcome);
    if (firing) return { firing, at: timeMs(f.at) };
  }
  return null;
}

export function lastFiring(state: unknown, ruleId: string): { firing: Firing; at: number | null } | null {
  return lastFiringIn(readRuleState(state), ruleId);
}

export function ruleHoldingIn(state: RuleState, ruleId: string): boolean {
  return state.positions.some((p) => p.ruleId === ruleId);
}

export function ruleHolding(state: unknown, ruleId: string): boolean {
  return ruleHoldingIn(readRuleState(state), ruleId);
}

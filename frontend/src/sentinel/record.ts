// The Sentinel's record as the backend sends it, read through a schema where it enters, and the
// small functions that label and match it.
import { z } from '../core/zod';
import { getFmt, translate } from '../core/i18n/store';

const text = z.string().optional().catch(undefined);
const num = z.number().finite().optional().catch(undefined);
const flag = z.boolean().optional().catch(undefined);
const obj = z.record(z.string(), z.unknown()).optional().catch(undefined);
const list = z.array(z.unknown()).optional().catch(undefined);

export const SentinelPermissionsSchema = z.looseObject({
  level: text,
  guardDrawdowns: flag,
  autoTrade: flag,
  invokeAutoMode: flag,
  maxOrderUsd: num,
  watchOnly: flag,
});

export type SentinelPermissions = z.infer<typeof SentinelPermissionsSchema>;

// Members the program reads by name are typed; everything else passes through untouched for the
// views that read it field by field.
export const SentinelRecordSchema = z.looseObject({
  userId: text,
  exchange: text,
  accountId: text,
  cashMode: text,
  threadId: text,
  model: text,
  currency: text,
  timeZone: text,
  accountKind: text,
  state: text,
  pausedReason: z.string().nullish().catch(undefined),
  pausedAt: text,
  pausedDetail: text,
  scansOnHold: z.looseObject({ code: text }).nullish().catch(undefined),
  armedAt: text,
  runStartedAt: text,
  endedAt: text,
  lastCheckAt: text,
  nextCheckAt: text,
  marketClosed: z.looseObject({ opensAt: z.union([z.string(), z.number()]).optional().catch(undefined) }).nullish().catch(undefined),
  permissions: SentinelPermissionsSchema.optional().catch(undefined),
  customDirective: text,
  drawdownShieldPct: num,
  startEquityUsd: num,
  currentEquityUsd: num,
  peakEquityUsd: num,
  equityLine: list,
  keptSafe: obj,
  scoreboard: obj,
  holdsPositions: flag,
  hunter: obj,
  quickTrades: obj,
  trendFlip: obj,
  tickRuleState: obj,
  tradingPlan: obj,
  tradingPlanHistory: list,
  lastScanText: text,
  lastToolCalls: list,
  instruction: obj,
  sessionTrades: num,
  sessionWins: num,
  sessionLosses: num,
  sessionBreakEvens: num,
  sessionClosed: num,
  sessionPnlUsd: num,
});

export type SentinelRecord = z.infer<typeof SentinelRecordSchema>;

/** The record, or null when the value is not one. */
export function readSentinelRecord(value: unknown): SentinelRecord | null {
  const read = SentinelRecordSchema.safeParse(value);
  return read.success ? read.data : null;
}

export const ACTIVE_STATES: ReadonlySet<string> = new Set(['watching', 'acting', 'alert', 'paused']);

export function isActive(record: SentinelRecord | null | undefined): record is SentinelRecord {
  return !!record && record.state !== 'disarmed';
}

export function lower(value: unknown): string {
  return typeof value === 'string' ? value.toLowerCase() : '';
}

export function pausedReasonLabel(reason: string | null | undefined): string {
  switch (reason) {
    case 'kill': return translate('sentinel.paused_kill', 'Paused: trading is halted');
    case 'shield': return translate('sentinel.paused_shield', 'Shield tripped: account flattened and stopped');
    case 'daily_loss': return translate('sentinel.paused_daily_loss', 'Daily loss cap reached: account stopped');
    case 'disconnected': return translate('sentinel.paused_disconnected', 'Account disconnected');
    case 'user': return translate('sentinel.paused_state', 'Paused');
    default: return '';
  }
}

export function scansOnHoldLabel(code: string | null | undefined): string {
  if (code === 'model_unavailable' || code === 'provider_unconfigured') return translate('sentinel.hold_no_model', 'Scans on hold: no model available');
  return code ? translate('sentinel.hold_generic', 'Scans on hold') : '';
}

export type SentinelColor = 'muted' | 'amber' | 'teal' | 'rose' | 'lightTeal';

export interface SentinelLook {
  spin: boolean;
  color: SentinelColor;
  paused: boolean;
  systemPaused: boolean;
  onHold: boolean;
}

export function sentinelLook(record: SentinelRecord | null | undefined): SentinelLook {
  if (!isActive(record)) return { spin: false, color: 'muted', paused: false, systemPaused: false, onHold: false };
  const reason = record.pausedReason ?? null;
  const paused = record.state === 'paused' || !!reason;
  const systemPaused = !!reason && reason !== 'user';
  const onHold = !paused && !!record.scansOnHold;
  const spin = !paused && !onHold && (record.state === 'watching' || record.state === 'acting');
  let color: SentinelColor = 'teal';
  if (paused) color = systemPaused ? 'amber' : 'teal';
  else if (onHold) color = 'rose';
  else if (record.state === 'alert') color = 'amber';
  else if (record.state === 'acting') color = 'lightTeal';
  return { spin, color, paused, systemPaused, onHold };
}

export interface ConversationLike {
  id: string;
  threadId?: string | null;
  hasSentinel?: boolean;
  exchange?: string;
  mode?: string;
}

export function isSentinelSessionActive(
  conversation: ConversationLike | null | undefined,
  record: SentinelRecord | null | undefined,
  conversations: readonly ConversationLike[],
): boolean {
  if (!conversation || !isActive(record)) return false;
  const thread = record.threadId ?? '';
  if (thread && (conversation.threadId === thread || conversation.id === thread)) return true;
  const mode = record.cashMode === 'test' ? 'paper' : record.cashMode === 'live' ? 'live' : undefined;
  const own = (thread ? conversations.find((c) => c.threadId === thread || c.id === thread) : undefined)
    ?? conversations.find((c) => c.hasSentinel && lower(c.exchange) === lower(record.exchange) && c.mode === mode)
    ?? conversations.find((c) => c.hasSentinel);
  return !!own && own.id === conversation.id;
}

function timeOf(iso: string | undefined): number {
  const ms = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(ms) ? ms : NaN;
}

export function sentinelRunSeconds(record: SentinelRecord | null | undefined, now: number): number {
  const armed = timeOf(record?.armedAt);
  if (!Number.isFinite(armed)) return 0;
  const paused = record?.state === 'paused' ? timeOf(record.pausedAt) : NaN;
  const end = Number.isFinite(paused) ? paused : now;
  return Math.max(0, Math.floor((end - armed) / 1000));
}

function positionsOf(value: unknown): unknown[] {
  const positions = value && typeof value === 'object' ? (value as { positions?: unknown }).positions : undefined;
  return Array.isArray(positions) ? positions : [];
}

function trendSides(record: SentinelRecord): number {
  const markets = record.trendFlip?.markets;
  if (!markets || typeof markets !== 'object') return 0;
  return Object.values(markets as Record<string, unknown>).filter((m) => {
    const side = m && typeof m === 'object' ? (m as { side?: unknown }).side : undefined;
    return typeof side === 'number' && side !== 0;
  }).length;
}

/** How many positions the run holds: hunter and quick-trade positions and trend markets with a side. */
export function sentinelHoldingCount(record: SentinelRecord | null | undefined): number {
  if (!record) return 0;
  return positionsOf(record.hunter).length + positionsOf(record.quickTrades).length + trendSides(record);
}

export function sentinelHolds(record: SentinelRecord | null | undefined): boolean {
  if (!record) return false;
  if (typeof record.holdsPositions === 'boolean') return record.holdsPositions;
  return sentinelHoldingCount(record) > 0;
}

export interface TurnedOff {
  exchange: string;
  armedAt: string | undefined;
}

export function isRunJustTurnedOff(record: SentinelRecord | null | undefined, turnedOff: TurnedOff | null): boolean {
  return !!record && !!turnedOff && lower(record.exchange) === turnedOff.exchange && record.armedAt === turnedOff.armedAt;
}

/** The run key: lower-case exchange, "|", the run's start (else its arm time). */
export function runKey(record: SentinelRecord | null | undefined): string {
  if (!record) return '';
  return `${lower(record.exchange)}|${record.runStartedAt ?? record.armedAt ?? ''}`;
}

// ---------------------------------------------------------------------------------------------
// The plan

export interface HuntSettings {
  lookMinutes: number;
  rise: number;
  volX: number;
  trail: number;
  lockAt: number;
  maxOpen: number;
  slotPct: number;
  maxHoldMinutes: number;
  target: number;
  marketFilter: number;
}

export interface SentinelPlan {
  mode: string;
  markets: string[] | null;
  hunt: HuntSettings;
  keep: { mode: string; share: number };
  timetable: Array<{ at: string; mode: string }>;
  name?: string;
  strategy?: Record<string, unknown>;
  pace?: string;
  paceSec?: number;
}

export const DEFAULT_HUNT: HuntSettings = {
  lookMinutes: 3, rise: 0.02, volX: 3, trail: 0.04, lockAt: 0.04, maxOpen: 5, slotPct: 20, maxHoldMinutes: 240, target: 0, marketFilter: 1,
};
const OLD_HUNT = { lookMinutes: 2, rise: 0.006, volX: 1.5, trail: 0.01 };

// The plan as the backend sends it: each member read by type, one of the wrong type left at its
// default; a timetable entry needs a time of day and a mode, or it cannot be read.
const numbers = z.record(z.string(), z.unknown()).catch({})
  .transform((v) => Object.fromEntries(Object.entries(v).filter((e): e is [string, number] => typeof e[1] === 'number' && Number.isFinite(e[1]))));
const TimetableEntrySchema = z.object({ at: z.string(), mode: z.string() }).transform((e) => ({ at: hhmm(e.at), mode: e.mode }))
  .refine((e): e is { at: string; mode: string } => e.at !== null);
const PlanSchema = z.looseObject({
  mode: text,
  markets: z.array(z.unknown()).catch([]).optional(),
  hunt: numbers.optional(),
  riskAccepted: z.unknown().optional(),
  keep: z.looseObject({ mode: text, share: num }).optional().catch(undefined),
  timetable: z.unknown().optional(),
  name: text,
  strategy: z.looseObject({ name: z.string() }).optional().catch(undefined),
  pace: z.unknown().optional(),
  paceSec: num,
});

/** The plan's readable timetable entries, and how many could not be read. */
function readTimetable(value: unknown): { items: Array<{ at: string; mode: string }>; unreadable: number } {
  if (value === undefined || value === null) return { items: [], unreadable: 0 };
  if (!Array.isArray(value)) return { items: [], unreadable: 1 };
  const items: Array<{ at: string; mode: string }> = [];
  let unreadable = 0;
  for (const entry of value.slice(0, 1000)) {
    const read = TimetableEntrySchema.safeParse(entry);
    if (read.success) items.push(read.data as { at: string; mode: string });
    else unreadable += 1;
  }
  return { items, unreadable: unreadable + Math.max(0, value.length - 1000) };
}

/** How many parts of the plan could not be read: timetable entries, or the plan itself. */
export function unreadablePlanParts(raw: unknown): number {
  if (raw === undefined || raw === null) return 0;
  const read = PlanSchema.safeParse(raw);
  return read.success ? readTimetable(read.data.timetable).unreadable : 1;
}

function hhmm(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const m = /^(\d{1,2}):(\d{2})/.exec(value.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, '0')}:${m[2]}`;
}

export function normalisePlan(raw: unknown): SentinelPlan {
  const read = PlanSchema.safeParse(raw ?? {});
  const plan = read.success ? read.data : PlanSchema.parse({});
  const mode = plan.mode ? plan.mode : 'hunt';
  const markets = (plan.markets ?? []).filter((m): m is string => typeof m === 'string' && m !== '');
  const given = plan.hunt ?? {};
  let hunt: HuntSettings = { ...DEFAULT_HUNT, ...given };
  const old = (Object.keys(OLD_HUNT) as Array<keyof typeof OLD_HUNT>).every((k) => hunt[k] === OLD_HUNT[k]);
  if (old) hunt = { ...DEFAULT_HUNT, maxOpen: hunt.maxOpen, slotPct: hunt.slotPct };
  if (plan.riskAccepted !== true) {
    hunt.trail = Math.max(hunt.trail, 0.03);
    hunt.rise = Math.max(hunt.rise, 0.015);
    hunt.volX = Math.max(hunt.volX, 2);
    hunt.lockAt = Math.min(hunt.lockAt, 4 * hunt.trail);
  }
  const keep = { mode: plan.keep?.mode ?? 'profit', share: plan.keep?.share ?? 0.5 };
  const timetable = readTimetable(plan.timetable).items;
  const out: SentinelPlan = { mode, markets: markets.length ? markets : null, hunt, keep, timetable };
  if (typeof plan.name === 'string' && plan.name) out.name = plan.name;
  if (plan.strategy) out.strategy = plan.strategy;
  const paceSec = plan.paceSec !== undefined && plan.paceSec >= 1 && plan.paceSec < 14_400 ? Math.round(plan.paceSec) : null;
  if (paceSec !== null) {
    out.paceSec = paceSec;
    out.pace = typeof plan.pace === 'string' ? plan.pace : 'fast';
  } else if (plan.pace === 'fast') {
    out.pace = 'fast';
    out.paceSec = 300;
  }
  return out;
}

/** A pace in seconds as "45 s", "2,5 Min." or "1 h", in the user's units. */
export function paceLabel(seconds: number): string {
  const fmt = getFmt();
  if (seconds < 60) return fmt.timeUnit(Math.round(seconds), 'second');
  if (seconds < 3600) return fmt.timeUnit(seconds / 60, 'minute', 1);
  return fmt.timeUnit(seconds / 3600, 'hour', 1);
}

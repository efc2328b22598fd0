// The chart timeframes of the whole program: ids, lengths, how a time falls into a bar, how shorter
// bars merge into longer ones, and how free text reads as a timeframe. Times are Unix seconds, UTC.
import { aggregateBy } from '../core/bridge/symbols';
import type { Candle } from '../core/bridge/types';
import { getFmt } from '../core/i18n/store';

export type TimeframeGroup = 'seconds' | 'minutes' | 'hours' | 'days';

export interface TimeframeEntry {
  id: string;
  seconds: number;
  group: TimeframeGroup;
}

export const TIMEFRAMES: readonly TimeframeEntry[] = [
  { id: '1s', seconds: 1, group: 'seconds' },
  { id: '5s', seconds: 5, group: 'seconds' },
  { id: '15s', seconds: 15, group: 'seconds' },
  { id: '30s', seconds: 30, group: 'seconds' },
  { id: '1m', seconds: 60, group: 'minutes' },
  { id: '3m', seconds: 180, group: 'minutes' },
  { id: '5m', seconds: 300, group: 'minutes' },
  { id: '15m', seconds: 900, group: 'minutes' },
  { id: '30m', seconds: 1800, group: 'minutes' },
  { id: '1h', seconds: 3600, group: 'hours' },
  { id: '2h', seconds: 7200, group: 'hours' },
  { id: '4h', seconds: 14400, group: 'hours' },
  { id: '6h', seconds: 21600, group: 'hours' },
  { id: '12h', seconds: 43200, group: 'hours' },
  { id: '1d', seconds: 86400, group: 'days' },
  { id: '1w', seconds: 604800, group: 'days' },
  { id: '1M', seconds: 2592000, group: 'days' },
];

export const QUICK_TIMEFRAMES: readonly string[] = ['1m', '5m', '15m', '1h', '4h', '1d', '1w'];
/** The compact layout leaves these quick buttons out. */
export const COMPACT_HIDDEN_TIMEFRAMES: readonly string[] = ['15m', '1w'];

const SECONDS = new Map(TIMEFRAMES.map((t) => [t.id, t.seconds]));
const WEEK = 604_800;
// From the Thursday of the Unix epoch to the following Monday.
const MONDAY_OFFSET = 345_600;

export function isTimeframe(value: unknown): value is string {
  return typeof value === 'string' && SECONDS.has(value);
}

export function timeframeSeconds(id: string): number {
  return SECONDS.get(id) ?? 3600;
}

function monthStart(t: number, add = 0): number {
  const d = new Date(t * 1000);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + add, 1) / 1000;
}

export function bucketStart(time: number, id: string): number {
  if (id === '1M') return monthStart(time);
  if (id === '1w') return Math.floor((time - MONDAY_OFFSET) / WEEK) * WEEK + MONDAY_OFFSET;
  const s = timeframeSeconds(id);
  return Math.floor(time / s) * s;
}

export function nextBucketStart(barStart: number, id: string): number {
  return id === '1M' ? monthStart(barStart, 1) : barStart + timeframeSeconds(id);
}

export function secondsToBarClose(barStart: number, id: string, nowMs: number): number {
  if (!Number.isFinite(barStart)) return 0;
  const a = nowMs / 1000;
  if (id === '1M') {
    let o = nextBucketStart(barStart, id);
    for (let i = 0; i < 24 && o <= a; i++) o = nextBucketStart(o, id);
    return Math.max(0, o - a);
  }
  const s = timeframeSeconds(id);
  if (a < barStart) return s;
  return Math.max(0, s - ((a - barStart) % s));
}

export function defaultCandleLimit(id: string): number {
  if (id === '1M') return 120;
  if (id.endsWith('s')) return 300;
  if (id === '1w') return 300;
  return 500;
}

/** Candles sorted by time merged into bars of the timeframe; unsorted input makes separate bars. */
export function aggregateToTimeframe(candles: readonly Candle[], id: string): Candle[] {
  return aggregateBy(candles, (time) => bucketStart(time, id));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatCountdown(seconds: number, dayLabel: (days: number) => string = (d) => getFmt().timeUnit(d, 'day')): string {
  const n = Math.max(0, Math.ceil(seconds - 0.000001));
  const d = Math.floor(n / 86400);
  const h = Math.floor((n % 86400) / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  if (d > 0) return `${dayLabel(d)} ${pad2(h)}:${pad2(m)}`;
  if (h > 0) return `${h}:${pad2(m)}:${pad2(s)}`;
  return `${pad2(m)}:${pad2(s)}`;
}

const UNIT_SECONDS: Readonly<Record<string, number>> = { s: 1, m: 60, h: 3600, d: 86400, w: 604800 };
const UNIT_WORDS = new Set([
  's', 'sec', 'secs', 'second', 'seconds', 'm', 'min', 'mins', 'minute', 'minutes', 'h', 'hr', 'hrs', 'hour', 'hours',
  'd', 'day', 'days', 'w', 'wk', 'week', 'weeks',
]);
const MONTH = /^(?:mn1?|1?(?:mo|mon|month|months))$/;
const BY_SECONDS = new Map(TIMEFRAMES.filter((t) => t.id !== '1M').map((t) => [t.seconds, t.id]));

export function normalizeTimeframe(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (text === '') return null;
  if (SECONDS.has(text)) return text;
  const s = text.toLowerCase().replace(/\s+/g, '');
  if (MONTH.test(s)) return '1M';
  let count: number;
  let unit: string;
  const unitFirst = /^([smhdw])(\d+)$/.exec(s);
  const numberFirst = /^(\d+)([a-z]+)$/.exec(s);
  if (unitFirst) {
    unit = unitFirst[1]!;
    count = Number(unitFirst[2]);
  } else if (numberFirst && UNIT_WORDS.has(numberFirst[2]!)) {
    unit = numberFirst[2]![0]!;
    count = Number(numberFirst[1]);
  } else {
    return null;
  }
  if (!(count > 0)) return null;
  return BY_SECONDS.get(count * UNIT_SECONDS[unit]!) ?? null;
}

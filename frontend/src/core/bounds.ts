// The bounded readers of numbers from outside: prices, times and amounts. A value is either sound
// or refused; a refusal is reported (once per reader and reason, not on every tick that brings it
// again) and the caller changes nothing with it.
import { reportOnce, toAmount as numeric } from './schema';
import { z } from './zod';

/** Far beyond any market's price, and where the price axis's arithmetic starts to overflow. */
export const MAX_PRICE = 1e12;
/** Far beyond any account's worth, in any currency; integers are still exact below it. */
export const MAX_AMOUNT = 1e15;
/** How far a time may lie from this machine's clock (its own error included). */
export const TIME_MARGIN_MS = 3_600_000;
/** No time this program reads lies before it; it keeps seconds and milliseconds apart. */
export const EARLIEST_TIME_MS = Date.UTC(2000, 0, 1);

/** A price a screen can show and a figure can use: a finite number above 0, within the bound. */
export function soundPrice(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 && n <= MAX_PRICE;
}

function refuse(what: string, reason: string, value: unknown): null {
  reportOnce(`[${what}] refused ${reason}`, value);
  return null;
}

/** A price: a number or numeric text, finite, above 0 and within MAX_PRICE; else refused. */
export function readPrice(value: unknown, what: string): number | null {
  const n = numeric(value);
  if (n === null) return refuse(what, 'a price that is no number', value);
  return soundPrice(n) ? n : refuse(what, 'a price out of bounds', value);
}

/** An amount of money: a number or numeric text, finite and within MAX_AMOUNT either way; else refused. */
export function readAmount(value: unknown, what: string): number | null {
  const n = numeric(value);
  if (n === null) return refuse(what, 'an amount that is no number', value);
  return Math.abs(n) <= MAX_AMOUNT ? n : refuse(what, 'an amount out of bounds', value);
}

export interface TimeWindow {
  now?: number;
  /** How long before now a time may lie (Infinity: back to EARLIEST_TIME_MS). */
  pastMs?: number;
  /** How long after now a time may lie. */
  futureMs?: number;
}

/** A stored record's time: any time since EARLIEST_TIME_MS, and none later than the margin. */
export const RECORD_TIME: TimeWindow = { pastMs: Infinity };

// Milliseconds first, then what a stream may send instead: seconds, microseconds, nanoseconds.
const UNITS: ReadonlyArray<[number, string]> = [[1, 'milliseconds'], [1000, 'seconds'], [1e-3, 'microseconds'], [1e-6, 'nanoseconds']];

/**
 * A time in Unix milliseconds within the window around now (an hour either way by default). A
 * number or numeric text in seconds, microseconds or nanoseconds is recognised by where it lands;
 * other text is read as a date. Anything that lands outside the window is refused.
 */
export function readTimeMs(value: unknown, what: string, window: TimeWindow = {}): number | null {
  const read = timeIn(value, window);
  return typeof read === 'number' ? read : refuse(what, read.refused, value);
}

const ISO_DATE = /^\d{4}-\d{2}-\d{2}(?:[T ]|$)/;

/** readTimeMs without the report: the time, or why it is refused. */
function timeIn(value: unknown, window: TimeWindow): number | { refused: string } {
  const now = window.now ?? Date.now();
  const earliest = Math.max(EARLIEST_TIME_MS, now - (window.pastMs ?? TIME_MARGIN_MS));
  const latest = now + (window.futureMs ?? TIME_MARGIN_MS);
  const n = numeric(value);
  if (n === null && typeof value === 'string') {
    // Only a date written as one (2026-12-18, 2026-12-18T12:00:00Z): the engine's own date parser
    // also takes text such as "1,5" or "12 USD" as a date.
    const ms = ISO_DATE.test(value.trim()) ? Date.parse(value.trim()) : Number.NaN;
    return Number.isFinite(ms) && ms >= earliest && ms <= latest ? ms : { refused: 'a date outside the margin of now' };
  }
  if (n === null) return { refused: 'a time that is no number' };
  for (const [factor] of UNITS) {
    const ms = Math.floor(n * factor);
    if (ms >= earliest && ms <= latest) return ms;
  }
  return { refused: 'a time in no unit within the margin of now' };
}

/**
 * Required members of a record from outside, read by the bounds above: a price, an amount, a
 * stored record's time. One that does not read makes the record unreadable; the list reader that
 * skips it reports that.
 */
const bounded = (read: (v: unknown) => number | null, refused: string) =>
  z.unknown().transform((v, ctx): number => {
    const n = read(v);
    if (n !== null) return n;
    ctx.issues.push({ code: 'custom', message: refused, input: v });
    return z.NEVER;
  });
export const priceMember = bounded((v) => {
  const n = numeric(v);
  return soundPrice(n) ? n : null;
}, 'a price that is no number or out of bounds');
export const amountMember = bounded((v) => {
  const n = numeric(v);
  return n !== null && Math.abs(n) <= MAX_AMOUNT ? n : null;
}, 'an amount that is no number or out of bounds');
export const recordTimeMember = bounded((v) => {
  const ms = timeIn(v, RECORD_TIME);
  return typeof ms === 'number' ? ms : null;
}, 'a time in no unit since 2000 up to now');

/**
 * Optional members of a record from outside, read by the bounds above: absent stays absent; one
 * sent that does not read is refused, reported and null (unknown), never a number it is not.
 */
const optionalBounded = (read: (v: unknown) => number | null) =>
  z.unknown().transform((v): number | null | undefined => (v === undefined || v === null ? v : read(v))).optional();
export const optionalPriceMember = (what: string) => optionalBounded((v) => readPrice(v, what));
export const optionalAmountMember = (what: string) => optionalBounded((v) => readAmount(v, what));

/**
 * The time of a live price: the tick's own when it reads, else now. A tick without one (absent, 0 or
 * below) takes its arrival time; one that cannot be read is refused, reported, and arrival time too.
 */
export function tickTime(value: unknown, what: string, now = Date.now()): number {
  if (value === undefined || value === null || (typeof value === 'number' && value <= 0)) return now;
  return readTimeMs(value, what, { now }) ?? now;
}

/** A record member that is a time: absent stays absent, one that cannot be read is refused (absent). */
export const timeMember = (what: string, window: TimeWindow = RECORD_TIME) =>
  z.unknown().transform((v): number | null | undefined => (v === undefined || v === null ? v : readTimeMs(v, what, window) ?? undefined)).optional();

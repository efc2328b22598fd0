// Small texts the Sentinel's sections share: signed money and percentages, held times, relative times.
import { figureIn, withoutIsolates } from '../../core/format/bidi';
import { getFmt, translate } from '../../core/i18n/store';
import { sentinelMoney } from '../figures';

export type Money = (value: number) => string;

export function moneyIn(currency: string | undefined): Money {
  return (value) => sentinelMoney(value, currency || 'USD');
}

/** Signed money; an amount under 0.005 shows as plain zero. */
export function signedMoney(money: Money, value: number): string {
  if (Math.abs(value) < 0.005) return money(0);
  return `${value > 0 ? '+' : '−'}${money(Math.abs(value))}`;
}

/** A percentage (in percent) in the user's language, "+" before a gain; a zero has no sign. */
export function signedPct(value: number, decimals = 2): string {
  return getFmt().percent(value, decimals, true);
}

/** A percentage (in percent) in the user's language. */
export function pct(value: number, decimals = 2): string {
  return getFmt().percent(value, decimals);
}

/** A value of the plan as a change lists it: figures in the user's language, a group of values as "name value" pairs. */
export function planValue(v: unknown): string {
  if (v === null || v === undefined) return '-';
  if (typeof v === 'number') return Number.isFinite(v) ? getFmt().number(v, { maximumFractionDigits: 8 }) : '-';
  if (Array.isArray(v)) return v.map(planValue).join(', ');
  if (typeof v === 'object') return Object.entries(v).map(([key, x]) => `${key} ${planValue(x)}`).join(', ');
  return String(v);
}

/** A plain figure in the user's language with exactly `decimals` decimals. */
export function fixed(value: number, decimals: number): string {
  return getFmt().number(value, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

/** A percentage of a fraction as a plain figure (no "%"), up to `decimals` decimals. */
export function pctFigure(fraction: number, decimals = 2): string {
  return getFmt().number(fraction * 100, { maximumFractionDigits: decimals });
}

export function tone(value: number | null, edge = 0.004): string {
  if (value === null) return 'text-fg-2';
  return value > edge ? 'text-pos' : value < -edge ? 'text-neg' : 'text-fg-2';
}

/** Held time: minutes under an hour, else hours and minutes, in the user's units. */
export function heldLabel(ms: number): string {
  return getFmt().duration(ms);
}

/** Seconds under a minute, else minutes and seconds, in the user's units. */
export function feedTime(secs: number): string {
  return getFmt().duration(Math.round(secs) * 1000, { seconds: true });
}

/** How long something ran or has to go, from seconds, in the user's units. */
export function runLength(seconds: number): string {
  return getFmt().duration(Math.max(0, seconds) * 1000, { seconds: true });
}

/** A relative time: just now, seconds, minutes, the time today, else the short date and time. */
export function agoLabel(at: number, now: number): string {
  const d = Math.max(0, now - at);
  if (d < 10_000) return translate('time.just_now', 'just now');
  if (d < 60_000) return `${Math.floor(d / 1000)}${translate('time.s_ago', 's ago')}`;
  if (d < 3_600_000) return `${Math.floor(d / 60_000)}${translate('time.m_ago', 'm ago')}`;
  if (d < 86_400_000) return getFmt().time(at);
  return dayTime(at);
}

/** The short date and time ("17. Dez., 07:22"), in the user's language. */
export function dayTime(at: number): string {
  return getFmt().dateTime(at, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function clockTime(at: number, seconds = true): string {
  return getFmt().time(at, seconds ? { hour: '2-digit', minute: '2-digit', second: '2-digit' } : undefined);
}

/** A percentage of a fraction with up to `decimals` decimals. */
export function fractionPct(fraction: number, decimals = 2): string {
  const fmt = getFmt();
  return figureIn(fmt.locale, `${withoutIsolates(fmt.number(fraction * 100, { maximumFractionDigits: decimals }))}%`);
}

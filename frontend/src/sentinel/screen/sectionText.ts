// Small texts the Sentinel's sections share: signed money and percentages, held times, relative times.
import { translate } from '../../core/i18n/store';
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

export function signedPct(value: number, decimals = 2): string {
  if (Math.abs(value) < 0.5 * 10 ** -decimals) return `${(0).toFixed(decimals)}%`;
  return `${value > 0 ? '+' : ''}${value.toFixed(decimals)}%`;
}

export function tone(value: number | null, edge = 0.004): string {
  if (value === null) return 'text-fg-2';
  return value > edge ? 'text-pos' : value < -edge ? 'text-neg' : 'text-fg-2';
}

/** Held time: minutes under an hour, else hours and minutes. */
export function heldLabel(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  return minutes < 60 ? `${minutes}m` : `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

/** "{n}s" under a minute, else "{m}m {s}s". */
export function feedTime(secs: number): string {
  return secs < 60
    ? translate('sentinel.feed_secs', '{n}s', { n: Math.round(secs) })
    : translate('sentinel.feed_mins', '{m}m {s}s', { m: Math.floor(secs / 60), s: Math.round(secs % 60) });
}

/** A relative time: just now, seconds, minutes, the time today, else the short date and time. */
export function agoLabel(at: number, now: number): string {
  const d = Math.max(0, now - at);
  if (d < 10_000) return translate('time.just_now', 'just now');
  if (d < 60_000) return `${Math.floor(d / 1000)}${translate('time.s_ago', 's ago')}`;
  if (d < 3_600_000) return `${Math.floor(d / 60_000)}${translate('time.m_ago', 'm ago')}`;
  const date = new Date(at);
  if (d < 86_400_000) return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  return date.toLocaleString([], { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function clockTime(at: number): string {
  return new Date(at).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** A percentage of a fraction with up to `decimals` decimals. */
export function fractionPct(fraction: number, decimals = 2): string {
  return `${Number((fraction * 100).toFixed(decimals))}%`;
}

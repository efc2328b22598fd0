// Plain-English readings of a pane's indicators for the agent.
import type { Candle } from '../../core/bridge/types';
import { withIndicator } from './compute';
import { indicatorLabel, parseIndicatorKey, specWarmup } from './keys';
import { volumeProfile } from './profile';
import { missing, type Series } from './math';

export function formatReading(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '?';
  const size = Math.abs(value);
  if (size >= 1000) return value.toFixed(2);
  if (size >= 1) return value.toFixed(4);
  return String(Number(value.toPrecision(5)));
}

/** The last value at or before the last candle. */
function lastValue(values: Series | undefined, candles: number): number | null {
  if (!values) return null;
  for (let i = Math.min(values.length, candles) - 1; i >= 0; i--) if (!missing(values[i])) return values[i]!;
  return null;
}

export function indicatorReadings(candles: readonly Candle[], keys: readonly string[], barSeconds: number): string[] {
  if (candles.length < 2) return [];
  const out: string[] = [];
  for (const key of keys) {
    const spec = parseIndicatorKey(key);
    if (!spec) continue;
    const label = indicatorLabel(key);
    if (spec.kind === 'vprofile') {
      const profile = volumeProfile(candles.slice(-150), spec.values[0]!, spec.values[1]!);
      if (!profile) continue;
      const poc = profile.rows[profile.poc]!;
      out.push(`${label} (last 150 bars): point of control ${formatReading((poc.low + poc.high) / 2)}, value area ${formatReading(profile.rows[profile.valueLow]!.low)} to ${formatReading(profile.rows[profile.valueHigh]!.high)}`);
      continue;
    }
    if (spec.kind === 'volume') {
      const prior = candles.slice(-21, -1);
      const mean = prior.reduce((s, c) => s + (c.volume ?? 0), 0) / Math.max(1, prior.length);
      const lastVolume = candles[candles.length - 1]!.volume ?? 0;
      if (mean > 0) out.push(`Volume: last bar ${formatReading(lastVolume)}, ${(lastVolume / mean).toFixed(2)}x its 20-bar average`);
      continue;
    }
    if (candles.length < specWarmup(spec)) {
      out.push(`${label} = not enough bars`);
      continue;
    }
    // Read at once, nothing kept: the plots may be lent arrays.
    withIndicator(key, candles, barSeconds, ({ plots }) => {
      const last = (id: string) => lastValue(plots.find((p) => p.id === id)?.values, candles.length);
      if (spec.kind === 'rsi') {
        const v = last('rsi');
        out.push(`${label} = ${v === null ? '?' : v.toFixed(1)}`);
      } else if (spec.kind === 'supertrend') {
        const i = candles.length - 1;
        const upNow = plots[0]!.values[i];
        const rising = !missing(upNow);
        const value = rising ? upNow : plots[1]!.values[i];
        out.push(`${label} = ${formatReading(value)} (${rising ? 'up trend, price above' : 'down trend, price below'})`);
      } else if (spec.kind === 'ichimoku') {
        const i = candles.length - 1;
        const a = plots.find((p) => p.id === 'spanA')!.values[i];
        const b = plots.find((p) => p.id === 'spanB')!.values[i];
        const cloud = !missing(a) && !missing(b) ? `, cloud now ${formatReading(Math.min(a, b))} to ${formatReading(Math.max(a, b))}` : '';
        out.push(`${label}: conversion ${formatReading(last('conversion'))}, base ${formatReading(last('base'))}${cloud}`);
      } else if (plots.length === 1 && plots[0]!.name === '') {
        out.push(`${label} = ${formatReading(lastValue(plots[0]!.values, candles.length))}`);
      } else {
        out.push(`${label}: ${plots.map((p) => `${p.name} ${formatReading(lastValue(p.values, candles.length))}`).join(', ')}`);
      }
    });
  }
  return out;
}

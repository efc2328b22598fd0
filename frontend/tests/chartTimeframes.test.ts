// Chart timeframes and the chart time reader, run in zones far from UTC so that any reading in
// local time shows up.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  aggregateToTimeframe, bucketStart, defaultCandleLimit, formatCountdown, isTimeframe, nextBucketStart,
  normalizeTimeframe, secondsToBarClose, timeframeSeconds, TIMEFRAMES,
} from '../src/charts/timeframes';
import { readChartTime } from '../src/charts/time';

const utc = (text: string) => Date.parse(text) / 1000;

describe.each(['America/Los_Angeles', 'Pacific/Kiritimati'])('in %s', (zone) => {
  const before = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = before;
  });

  it('runs in that zone (Date reads a zoneless time locally)', () => {
    expect(new Date('2024-05-01T10:00').getTime() / 1000).not.toBe(utc('2024-05-01T10:00:00Z'));
  });

  it.each([
    ['1w of Thursday 1970-01-01 is Monday 1969-12-29', 0, '1w', -259_200],
    ['1w of Monday 1970-01-05 is itself', 345_600, '1w', 345_600],
    ['1w of Sunday 2024-03-10 23:59', utc('2024-03-10T23:59:00Z'), '1w', utc('2024-03-04T00:00:00Z')],
    ['1M of 2024-02-29 12:00', utc('2024-02-29T12:00:00Z'), '1M', utc('2024-02-01T00:00:00Z')],
    ['1M of 2024-12-31 23:59:59', utc('2024-12-31T23:59:59Z'), '1M', utc('2024-12-01T00:00:00Z')],
    ['1d of 2024-05-01 23:30', utc('2024-05-01T23:30:00Z'), '1d', utc('2024-05-01T00:00:00Z')],
    ['4h of 03:59', utc('2024-05-01T03:59:00Z'), '4h', utc('2024-05-01T00:00:00Z')],
    ['an unknown id buckets by the hour', utc('2024-05-01T03:59:00Z'), '2d', utc('2024-05-01T03:00:00Z')],
  ])('bucketStart: %s', (_name, time, id, expected) => {
    expect(bucketStart(time, id)).toBe(expected);
  });

  it.each([
    [utc('2024-02-01T00:00:00Z'), '1M', utc('2024-03-01T00:00:00Z')],
    [utc('2024-12-01T00:00:00Z'), '1M', utc('2025-01-01T00:00:00Z')],
    [345_600, '1w', 345_600 + 604_800],
    [3600, '15m', 4500],
  ])('nextBucketStart(%i, %s) is %i', (start, id, expected) => {
    expect(nextBucketStart(start, id)).toBe(expected);
  });

  it.each([
    ['1h bar at 10:00, now 10:59:30', utc('2024-05-01T10:00:00Z'), '1h', '2024-05-01T10:59:30Z', 30],
    ['1h bar at 10:00, now 09:00 (before the bar)', utc('2024-05-01T10:00:00Z'), '1h', '2024-05-01T09:00:00Z', 3600],
    ['an ended 1h bar counts down the period of now', utc('2024-05-01T10:00:00Z'), '1h', '2024-05-01T12:15:00Z', 2700],
    ['1M bar of February, now 2024-02-29 00:00', utc('2024-02-01T00:00:00Z'), '1M', '2024-02-29T00:00:00Z', 86_400],
    ['1M bar two months old steps on to the month of now', utc('2024-01-01T00:00:00Z'), '1M', '2024-03-31T00:00:00Z', 86_400],
  ])('secondsToBarClose: %s', (_name, start, id, now, expected) => {
    expect(secondsToBarClose(start, id, Date.parse(now))).toBe(expected);
  });

  it('secondsToBarClose of a bar that is not a number is 0', () => {
    expect(secondsToBarClose(NaN, '1h', Date.now())).toBe(0);
  });

  it.each([
    // Numbers and digit texts: 10^12 and above are milliseconds.
    [1_714_557_600, 1_714_557_600],
    [1_714_557_600_000, 1_714_557_600],
    ['1714557600123', 1_714_557_600],
    ['1714557600', 1_714_557_600],
    [999_999_999_999, 999_999_999_999],
    [1e12, 1e9],
    ['2024-05-01', utc('2024-05-01T00:00:00Z')],
    ['2024-05-01T10:00', utc('2024-05-01T10:00:00Z')],
    ['2024-05-01 10:00', utc('2024-05-01T10:00:00Z')],
    ['2024-05-01T10:00:30', utc('2024-05-01T10:00:30Z')],
    ['2024-05-01T10:00:30.750Z', utc('2024-05-01T10:00:30Z')],
    ['2024-05-01T10:00Z', utc('2024-05-01T10:00:00Z')],
    ['2024-05-01T10:00+02:00', utc('2024-05-01T08:00:00Z')],
    ['2024-05-01T10:00:00-0530', utc('2024-05-01T15:30:00Z')],
    [' 2024-05-01 ', utc('2024-05-01T00:00:00Z')],
  ])('readChartTime(%j) is %i', (input, expected) => {
    expect(readChartTime(input)).toBe(expected);
  });

  it.each([
    [''], ['yesterday'], ['2024-02-30'], ['2024-13-01'], ['2024-05-01T25:00'], ['2024-05-01T10:00+99:00'], ['May 1, 2024'],
    ['10:00'], [NaN], [Infinity], [null], [undefined], [{}], [true],
  ])('readChartTime(%j) is none', (input) => {
    expect(readChartTime(input)).toBeNull();
  });
});

describe('timeframe table', () => {
  it('has 17 ids in order with their lengths', () => {
    expect(TIMEFRAMES.map((t) => `${t.id}=${t.seconds}`).join(' ')).toBe(
      '1s=1 5s=5 15s=15 30s=30 1m=60 3m=180 5m=300 15m=900 30m=1800 1h=3600 2h=7200 4h=14400 6h=21600 12h=43200 1d=86400 1w=604800 1M=2592000',
    );
  });

  it.each([['1m', true], ['1M', true], ['1H', false], ['2d', false], [60, false], [null, false]])('isTimeframe(%j) is %s', (v, ok) => {
    expect(isTimeframe(v)).toBe(ok);
  });

  it.each([['2d', 3600], ['4h', 14400], ['1M', 2_592_000], ['', 3600]])('timeframeSeconds(%s) is %i', (id, s) => {
    expect(timeframeSeconds(id)).toBe(s);
  });

  it.each([['15s', 300], ['1s', 300], ['1M', 120], ['1w', 300], ['4h', 500], ['1m', 500], ['1d', 500]])('defaultCandleLimit(%s) is %i', (id, n) => {
    expect(defaultCandleLimit(id)).toBe(n);
  });

  it.each([
    [59.2, '01:00'], [3661, '1:01:01'], [90_061, '1d 01:01'], [0, '00:00'], [-5, '00:00'], [60.0000001, '01:00'], [3600, '1:00:00'],
  ])('formatCountdown(%d) is %s', (s, text) => {
    expect(formatCountdown(s)).toBe(text);
  });

  it('formatCountdown passes the days to the day label', () => {
    expect(formatCountdown(2 * 86_400 + 60, (d) => `${d} Tage`)).toBe('2 Tage 00:01');
  });

  it.each([
    ['60m', '1h'], ['24h', '1d'], ['7d', '1w'], ['4 hours', '4h'], ['H4', '4h'], ['h4', '4h'], ['m15', '15m'], ['2w', null],
    ['45m', null], ['1 Month', '1M'], ['month', '1M'], ['MN1', '1M'], ['mn', '1M'], ['1mo', '1M'], ['1M', '1M'], ['1 M', '1m'],
    ['1m', '1m'], [' 15 min ', '15m'], ['30 secs', '30s'], ['1 wk', '1w'], ['0m', null], ['', null], ['   ', null],
    [null, null], ['4x', null], ['hour', null], [5, null], ['3600s', '1h'],
  ])('normalizeTimeframe(%j) is %j', (input, expected) => {
    expect(normalizeTimeframe(input)).toBe(expected);
  });
});

describe('aggregateToTimeframe', () => {
  const bar = (time: number, open: number, close: number, volume?: number) => ({
    time, open, high: Math.max(open, close) + 1, low: Math.min(open, close) - 1, close, ...(volume === undefined ? {} : { volume }),
  });

  it('merges three hourly bars into one 4h bar with the first open and the last close', () => {
    const out = aggregateToTimeframe([bar(0, 10, 12), bar(3600, 12, 8), bar(7200, 8, 9)], '4h');
    expect(out).toEqual([{ time: 0, open: 10, high: 13, low: 7, close: 9 }]);
    expect(out[0]).not.toHaveProperty('volume');
  });

  it('adds volumes and starts a new bar at each period, leaving its input alone', () => {
    const input = [bar(0, 1, 2, 5), bar(3600, 2, 3), bar(14_400, 3, 4, 2), bar(18_000, 4, 5, 1)];
    const copy = structuredClone(input);
    expect(aggregateToTimeframe(input, '4h').map((c) => [c.time, c.open, c.close, c.volume])).toEqual([[0, 1, 3, 5], [14_400, 3, 5, 3]]);
    expect(input).toEqual(copy);
  });

  it('makes calendar months and Monday weeks', () => {
    const days = [utc('2024-01-31T00:00:00Z'), utc('2024-02-01T00:00:00Z'), utc('2024-02-29T00:00:00Z')].map((t) => bar(t, 1, 1, 1));
    expect(aggregateToTimeframe(days, '1M').map((c) => [c.time, c.volume])).toEqual([[utc('2024-01-01T00:00:00Z'), 1], [utc('2024-02-01T00:00:00Z'), 2]]);
    const week = [utc('2024-03-03T00:00:00Z'), utc('2024-03-04T00:00:00Z'), utc('2024-03-10T00:00:00Z')].map((t) => bar(t, 1, 1));
    expect(aggregateToTimeframe(week, '1w').map((c) => c.time)).toEqual([utc('2024-02-26T00:00:00Z'), utc('2024-03-04T00:00:00Z')]);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  countdownText, isCryptoSymbol, localToUtc, marketStatus, nextSessionEvent, openingTimeText, sessionStates, sessionWindows,
  zoneOffsetMinutes, type SessionId,
} from '../src/core/marketHours';

const at = (iso: string) => Date.parse(iso);
const MIN = 60_000;

afterEach(() => {
  vi.useRealTimers();
});

describe('zone offsets', () => {
  it.each<[SessionId, string, number]>([
    ['tokyo', '2025-01-15T00:00:00Z', 540],
    ['tokyo', '2025-07-15T00:00:00Z', 540],
    ['new_york', '2025-03-09T06:59:59Z', -300],
    ['new_york', '2025-03-09T07:00:00Z', -240],
    ['new_york', '2025-11-02T05:59:59Z', -240],
    ['new_york', '2025-11-02T06:00:00Z', -300],
    ['london', '2025-03-30T00:59:59Z', 0],
    ['london', '2025-03-30T01:00:00Z', 60],
    ['london', '2025-10-26T00:59:59Z', 60],
    ['london', '2025-10-26T01:00:00Z', 0],
    // First Sunday of April 2025 is the 6th: 03:00 local summer time is 16:00 UTC the day before.
    ['sydney', '2025-04-05T15:59:59Z', 660],
    ['sydney', '2025-04-05T16:00:00Z', 600],
    ['sydney', '2025-10-04T15:59:59Z', 600],
    ['sydney', '2025-10-04T16:00:00Z', 660],
    ['sydney', '2026-01-10T00:00:00Z', 660],
  ])('%s at %s is %i minutes', (zone, iso, offset) => {
    expect(zoneOffsetMinutes(zone, at(iso))).toBe(offset);
  });
});

describe('local time to UTC', () => {
  it.each<[SessionId, string, number, string]>([
    ['new_york', '2025-03-09', 12 * 60, '2025-03-09T16:00:00Z'],
    ['new_york', '2025-03-08', 12 * 60, '2025-03-08T17:00:00Z'],
    // Wall-clock times in or next to the hour that a change skips or repeats.
    ['new_york', '2025-03-09', 3 * 60, '2025-03-09T07:00:00Z'],
    ['new_york', '2025-11-02', 90, '2025-11-02T05:30:00Z'],
    ['london', '2025-03-30', 90, '2025-03-30T01:30:00Z'],
    ['london', '2025-03-30', 150, '2025-03-30T01:30:00Z'],
    ['sydney', '2025-10-05', 150, '2025-10-04T16:30:00Z'],
    ['tokyo', '2025-06-11', 9 * 60, '2025-06-11T00:00:00Z'],
  ])('%s %s at minute %i is %s', (zone, day, minutes, iso) => {
    const [y, m, d] = day.split('-').map(Number) as [number, number, number];
    expect(localToUtc(zone, { y, m: m - 1, d }, minutes)).toBe(at(iso));
  });
});

describe('countdownText', () => {
  it.each<[number, string]>([
    [-5 * MIN, '< 1 min'],
    [0, '< 1 min'],
    [29_999, '< 1 min'],
    [30_000, '1m'],
    [MIN, '1m'],
    [59 * MIN, '59m'],
    [59.5 * MIN, '1h'],
    [60 * MIN, '1h'],
    [61 * MIN, '1h 1m'],
    [150 * MIN, '2h 30m'],
    [48 * 60 * MIN, '48h'],
  ])('%i ms reads %s', (ms, text) => {
    expect(countdownText(ms)).toBe(text);
  });
});

describe('isCryptoSymbol', () => {
  it.each<[string, boolean]>([
    ['BTCUSD', true],
    ['EURUSD', false],
    ['ETHUSDT.m', true],
    ['btc', true],
    ['BTC/USDT', true],
    ['SOL-PERP', true],
    ['ETHBTC', true],
    ['PEPEUSDT', true],
    ['PEPE/USDT', true],
    // An extended base alone or followed by nothing known is not enough.
    ['BNB', false],
    ['TRX', false],
    ['BNB:USDT', true],
    ['SOLUSDTPE', true],
    ['ETHUSDTXYZ', false],
    ['BTCBTC', false],
    ['EUR/USD', false],
    ['XAUUSD', false],
    ['AAPL', false],
    ['US30', false],
    ['', false],
  ])('%s → %s', (symbol, crypto) => {
    expect(isCryptoSymbol(symbol)).toBe(crypto);
  });
});

interface StatusCase {
  name: string;
  assetClass: string;
  symbol?: string;
  now: string;
  status: string;
  label: string;
  next: string | null;
  nextLabel?: string;
}

describe('marketStatus', () => {
  const cases: StatusCase[] = [
    { name: 'crypto class', assetClass: 'crypto', now: '2025-06-14T12:00:00Z', status: 'always_open', label: '24/7', next: null },
    { name: 'BTCUSD on a forex account on Saturday', assetClass: 'forex', symbol: 'BTCUSD', now: '2025-06-14T12:00:00Z', status: 'always_open', label: '24/7', next: null },
    { name: 'EURUSD on a forex account on Saturday', assetClass: 'forex', symbol: 'EURUSD', now: '2025-06-14T12:00:00Z', status: 'closed', label: 'Closed', next: '2025-06-15T21:00:00Z', nextLabel: 'Opens in 33h' },
    // Forex, summer (New York at UTC−4).
    { name: 'forex Friday 16:59 NY', assetClass: 'forex', now: '2025-06-13T20:59:00Z', status: 'open', label: 'Open', next: '2025-06-13T21:00:00Z', nextLabel: 'Closes in 1m' },
    { name: 'forex Friday 17:00 NY', assetClass: 'forex', now: '2025-06-13T21:00:00Z', status: 'closed', label: 'Closed', next: '2025-06-15T21:00:00Z', nextLabel: 'Opens in 48h' },
    { name: 'forex Sunday 16:00 NY', assetClass: 'forex', now: '2025-06-15T20:00:00Z', status: 'closed', label: 'Closed', next: '2025-06-15T21:00:00Z', nextLabel: 'Opens in 1h' },
    { name: 'forex Sunday 17:00 NY', assetClass: 'forex', now: '2025-06-15T21:00:00Z', status: 'open', label: 'Open', next: '2025-06-20T21:00:00Z', nextLabel: 'Closes in 120h' },
    { name: 'forex Wednesday', assetClass: 'forex', now: '2025-06-11T20:30:00Z', status: 'open', label: 'Open', next: '2025-06-13T21:00:00Z', nextLabel: 'Closes in 48h 30m' },
    // Forex, winter (UTC−5).
    { name: 'forex winter Friday 16:59 NY', assetClass: 'forex', now: '2025-01-10T21:59:00Z', status: 'open', label: 'Open', next: '2025-01-10T22:00:00Z', nextLabel: 'Closes in 1m' },
    { name: 'forex winter Friday 17:00 NY', assetClass: 'forex', now: '2025-01-10T22:00:00Z', status: 'closed', label: 'Closed', next: '2025-01-12T22:00:00Z', nextLabel: 'Opens in 48h' },
    // Stocks on an ordinary Tuesday (summer).
    { name: 'stocks 03:59 NY', assetClass: 'stocks', now: '2025-06-10T07:59:00Z', status: 'closed', label: 'Closed', next: '2025-06-10T13:30:00Z' },
    { name: 'stocks 04:00 NY', assetClass: 'stocks', now: '2025-06-10T08:00:00Z', status: 'pre_market', label: 'Pre-market', next: '2025-06-10T13:30:00Z', nextLabel: 'Regular open in 5h 30m' },
    { name: 'stocks 09:29 NY', assetClass: 'stocks', now: '2025-06-10T13:29:00Z', status: 'pre_market', label: 'Pre-market', next: '2025-06-10T13:30:00Z', nextLabel: 'Regular open in 1m' },
    { name: 'stocks 09:30 NY', assetClass: 'stocks', now: '2025-06-10T13:30:00Z', status: 'open', label: 'Open', next: '2025-06-10T20:00:00Z', nextLabel: 'Closes in 6h 30m' },
    { name: 'stocks 16:00 NY', assetClass: 'stocks', now: '2025-06-10T20:00:00Z', status: 'after_hours', label: 'After-hours', next: '2025-06-11T00:00:00Z', nextLabel: 'Extended session ends in 4h' },
    { name: 'stocks 20:00 NY', assetClass: 'stocks', now: '2025-06-11T00:00:00Z', status: 'closed', label: 'Closed', next: '2025-06-11T13:30:00Z' },
    { name: 'stocks Friday evening', assetClass: 'stocks', now: '2025-06-13T23:59:00Z', status: 'after_hours', label: 'After-hours', next: '2025-06-14T00:00:00Z', nextLabel: 'Extended session ends in 1m' },
    { name: 'stocks Saturday', assetClass: 'stocks', now: '2025-06-14T15:00:00Z', status: 'closed', label: 'Closed', next: '2025-06-16T13:30:00Z' },
    // Early close on 2025-11-28 (winter, UTC−5).
    { name: 'early close 12:59 NY', assetClass: 'stocks', now: '2025-11-28T17:59:00Z', status: 'open', label: 'Open', next: '2025-11-28T18:00:00Z', nextLabel: 'Closes in 1m' },
    { name: 'early close 13:30 NY', assetClass: 'stocks', now: '2025-11-28T18:30:00Z', status: 'after_hours', label: 'After-hours', next: '2025-11-29T01:00:00Z', nextLabel: 'Extended session ends in 6h 30m' },
    // Holidays.
    { name: 'Christmas 2025', assetClass: 'stocks', now: '2025-12-25T15:00:00Z', status: 'closed', label: 'Closed', next: '2025-12-26T14:30:00Z' },
    { name: 'before Independence Day', assetClass: 'stocks', now: '2025-07-03T21:00:00Z', status: 'after_hours', label: 'After-hours', next: '2025-07-04T00:00:00Z', nextLabel: 'Extended session ends in 3h' },
    { name: 'Independence Day weekend', assetClass: 'stocks', now: '2025-07-04T01:00:00Z', status: 'closed', label: 'Closed', next: '2025-07-07T13:30:00Z' },
    { name: 'Good Friday 2026', assetClass: 'stocks', now: '2026-04-03T14:00:00Z', status: 'closed', label: 'Closed', next: '2026-04-06T13:30:00Z' },
    // After the tables end no holiday is known: New Year's Day 2029 keeps regular hours.
    { name: 'past the tables', assetClass: 'stocks', now: '2029-01-01T15:00:00Z', status: 'open', label: 'Open', next: '2029-01-01T21:00:00Z', nextLabel: 'Closes in 6h' },
  ];

  it.each(cases)('$name', ({ assetClass, symbol, now, status, label, next, nextLabel }) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(at(now));
    const got = marketStatus(assetClass, 'venue', symbol);
    expect(got).toMatchObject({ status, label, nextEventMs: next === null ? null : at(next) });
    if (next === null) expect(got?.nextEventLabel).toBeNull();
    else expect(got?.nextEventLabel).toBe(nextLabel ?? `Opens ${openingTimeText(at(next))}`);
  });

  it.each<[string, string, string]>([
    ['always_open', 'text-pos', 'bg-pos'],
    ['open', 'text-pos', 'bg-pos'],
    ['pre_market', 'text-warn', 'bg-warn'],
    ['after_hours', 'text-warn', 'bg-warn'],
    ['closed', 'text-fg-3', 'bg-fg-3'],
  ])('%s is coloured %s', (state, color, dot) => {
    const found = cases.find((c) => c.status === state)!;
    const got = marketStatus(found.assetClass, null, found.symbol, at(found.now));
    expect(got).toMatchObject({ status: state, color, dot });
  });

  it('knows nothing of an unknown asset class', () => {
    expect(marketStatus('bonds', null, 'EURUSD', at('2025-06-11T12:00:00Z'))).toBeNull();
    expect(marketStatus(undefined)).toBeNull();
  });
});

describe('session windows', () => {
  it('are none for an empty or reversed span', () => {
    expect(sessionWindows(at('2025-06-11T00:00:00Z'), at('2025-06-11T00:00:00Z'))).toEqual([]);
    expect(sessionWindows(at('2025-06-12T00:00:00Z'), at('2025-06-11T00:00:00Z'))).toEqual([]);
  });

  it.each<[string, string, SessionId, string, string]>([
    ['London summer', '2025-06-11', 'london', '2025-06-11T07:00:00Z', '2025-06-11T16:00:00Z'],
    ['London winter', '2025-01-15', 'london', '2025-01-15T08:00:00Z', '2025-01-15T17:00:00Z'],
    ['New York summer', '2025-06-11', 'new_york', '2025-06-11T12:00:00Z', '2025-06-11T21:00:00Z'],
    ['Tokyo', '2025-06-11', 'tokyo', '2025-06-11T00:00:00Z', '2025-06-11T09:00:00Z'],
    ['Sydney winter (standard time)', '2025-06-11', 'sydney', '2025-06-10T21:00:00Z', '2025-06-11T06:00:00Z'],
    ['Sydney summer', '2025-01-15', 'sydney', '2025-01-14T20:00:00Z', '2025-01-15T05:00:00Z'],
    // Monday's Sydney opening falls before the forex week starts, Sunday 17:00 New York.
    ['Sydney Monday in January', '2025-01-13', 'sydney', '2025-01-12T22:00:00Z', '2025-01-13T05:00:00Z'],
  ])('%s', (_name, day, id, open, close) => {
    const from = at(`${day}T00:00:00Z`);
    const windows = sessionWindows(from - 86_400_000, from + 2 * 86_400_000, [id]);
    expect(windows.every((w) => w.id === id)).toBe(true);
    expect(windows).toContainEqual({ id, openMs: at(open), closeMs: at(close) });
  });

  it('have none on the weekend and are sorted by opening, then session order', () => {
    const windows = sessionWindows(at('2025-06-13T00:00:00Z'), at('2025-06-17T00:00:00Z'));
    for (const w of windows) expect(w.closeMs).toBeGreaterThan(w.openMs);
    const order = ['sydney', 'tokyo', 'london', 'new_york'];
    for (let i = 1; i < windows.length; i += 1) {
      const a = windows[i - 1]!;
      const b = windows[i]!;
      expect(a.openMs < b.openMs || (a.openMs === b.openMs && order.indexOf(a.id) < order.indexOf(b.id))).toBe(true);
    }
    // Nothing is open between Friday 17:00 and Sunday 17:00 New York.
    const closedFrom = at('2025-06-13T21:00:00Z');
    const closedTo = at('2025-06-15T21:00:00Z');
    expect(windows.filter((w) => w.openMs < closedTo && w.closeMs > closedFrom)).toEqual([]);
  });

  it.each<[string, string, number]>([
    ['before the US change', '2025-02-12', 5],
    ['after the US change, before the UK one', '2025-03-12', 4],
    ['after both changes', '2025-04-09', 5],
    ['after the UK change back, before the US one', '2025-10-29', 4],
    ['after both changes back', '2025-11-05', 5],
  ])('London opens ahead of New York by the usual gap unless only one clock changed: %s', (_name, day, hours) => {
    const from = at(`${day}T00:00:00Z`);
    const windows = sessionWindows(from, from + 86_400_000, ['london', 'new_york']);
    const london = windows.find((w) => w.id === 'london')!;
    const newYork = windows.find((w) => w.id === 'new_york')!;
    expect((newYork.openMs - london.openMs) / 3_600_000).toBe(hours);
  });

  it('limit the span to three years', () => {
    const from = at('2025-01-01T00:00:00Z');
    const windows = sessionWindows(from, from + 10 * 366 * 86_400_000, ['tokyo']);
    expect(Math.max(...windows.map((w) => w.openMs))).toBeLessThanOrEqual(from + 3 * 366 * 86_400_000);
    expect(Math.max(...windows.map((w) => w.openMs))).toBeGreaterThan(from + 3 * 365 * 86_400_000);
  });
});

describe('session states and the next event', () => {
  it.each<[string, string, Record<SessionId, boolean>, { id: SessionId; kind: 'open' | 'close'; at: string }]>([
    ['Wednesday 10:00 UTC', '2025-06-11T10:00:00Z', { sydney: false, tokyo: false, london: true, new_york: false },
      { id: 'new_york', kind: 'open', at: '2025-06-11T12:00:00Z' }],
    ['Wednesday 13:00 UTC', '2025-06-11T13:00:00Z', { sydney: false, tokyo: false, london: true, new_york: true },
      { id: 'london', kind: 'close', at: '2025-06-11T16:00:00Z' }],
    // New York's close and Sydney's opening coincide: the earlier session in the table comes first.
    ['Wednesday 20:00 UTC', '2025-06-11T20:00:00Z', { sydney: false, tokyo: false, london: false, new_york: true },
      { id: 'sydney', kind: 'open', at: '2025-06-11T21:00:00Z' }],
    ['Saturday', '2025-06-14T12:00:00Z', { sydney: false, tokyo: false, london: false, new_york: false },
      { id: 'sydney', kind: 'open', at: '2025-06-15T21:00:00Z' }],
  ])('%s', (_name, now, open, event) => {
    const states = sessionStates(at(now));
    expect(states.map((s) => s.id)).toEqual(['sydney', 'tokyo', 'london', 'new_york']);
    expect(Object.fromEntries(states.map((s) => [s.id, s.open]))).toEqual(open);
    for (const s of states) {
      if (s.open) expect(s.closesAtMs).toBeGreaterThan(at(now));
      else expect(s.closesAtMs).toBeNull();
      expect(s.opensAtMs).toBeGreaterThan(at(now));
    }
    expect(nextSessionEvent(at(now), states)).toEqual({ id: event.id, kind: event.kind, atMs: at(event.at) });
    expect(nextSessionEvent(at(now))).toEqual({ id: event.id, kind: event.kind, atMs: at(event.at) });
  });

  it('has no event without states', () => {
    expect(nextSessionEvent(0, [])).toBeNull();
  });
});

// The machine's time-zone database is an independent reference for the daylight-saving rules and
// for New York's wall clock.
const ZONES: Record<SessionId, string> = { sydney: 'Australia/Sydney', tokyo: 'Asia/Tokyo', london: 'Europe/London', new_york: 'America/New_York' };

function referenceOffset(zone: SessionId, ms: number): number {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-US', {
    timeZone: ZONES[zone], hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
  }).formatToParts(ms).map((p) => [p.type, p.value]));
  const wall = Date.UTC(Number(parts.year), Number(parts.month) - 1, Number(parts.day), Number(parts.hour), Number(parts.minute));
  return Math.round((wall - Math.floor(ms / MIN) * MIN) / MIN);
}

/** UTC of a New York wall-clock time, by the reference. */
function newYork(day: string, hhmm: string): number {
  const guess = at(`${day}T${hhmm}:00Z`);
  return guess - referenceOffset('new_york', guess - 5 * 3_600_000) * MIN;
}

describe('against the time-zone database', () => {
  it('agrees on every hour of each zone\'s change weeks, 2025 to 2030', () => {
    const changes: Record<SessionId, Array<[number, number]>> = { sydney: [[3, 1], [9, 1]], london: [[2, 25], [9, 25]], new_york: [[2, 8], [10, 1]], tokyo: [[2, 8]] };
    const wrong: string[] = [];
    for (const zone of Object.keys(changes) as SessionId[]) {
      for (let year = 2025; year <= 2030; year += 1) {
        for (const [month, day] of changes[zone]) {
          // The change falls within the seven days from that date; look a day either side too.
          const start = Date.UTC(year, month, day - 1);
          for (let h = 0; h < 9 * 24; h += 1) {
            const ms = start + h * 3_600_000;
            if (zoneOffsetMinutes(zone, ms) !== referenceOffset(zone, ms)) wrong.push(`${zone} ${new Date(ms).toISOString()}`);
          }
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  const HOLIDAYS = [
    '2025-01-01', '2025-01-09', '2025-01-20', '2025-02-17', '2025-04-18', '2025-05-26', '2025-06-19', '2025-07-04', '2025-09-01',
    '2025-11-27', '2025-12-25', '2026-01-01', '2026-01-19', '2026-02-16', '2026-04-03', '2026-05-25', '2026-06-19', '2026-07-03',
    '2026-09-07', '2026-11-26', '2026-12-25', '2027-01-01', '2027-01-18', '2027-02-15', '2027-03-26', '2027-05-31', '2027-06-18',
    '2027-07-05', '2027-09-06', '2027-11-25', '2027-12-24', '2028-01-17', '2028-02-21', '2028-04-14', '2028-05-29', '2028-06-19',
    '2028-07-04', '2028-09-04', '2028-11-23', '2028-12-25',
  ];
  const EARLY_CLOSES = ['2025-07-03', '2025-11-28', '2025-12-24', '2026-11-27', '2026-12-24', '2027-11-26', '2028-07-03', '2028-11-24'];

  function nextTradingDay(day: string): string {
    let t = at(`${day}T12:00:00Z`);
    for (;;) {
      t += 86_400_000;
      const d = new Date(t);
      const key = d.toISOString().slice(0, 10);
      if (d.getUTCDay() !== 0 && d.getUTCDay() !== 6 && !HOLIDAYS.includes(key)) return key;
    }
  }

  it.each(HOLIDAYS)('stocks are closed all of %s and open next on the following trading day', (day) => {
    const got = marketStatus('stocks', null, 'AAPL', newYork(day, '11:00'));
    expect(got).toMatchObject({ status: 'closed', nextEventMs: newYork(nextTradingDay(day), '09:30') });
    expect(marketStatus('stocks', null, 'AAPL', newYork(day, '05:00'))?.status).toBe('closed');
    expect(marketStatus('stocks', null, 'AAPL', newYork(day, '17:00'))?.status).toBe('closed');
  });

  it.each(EARLY_CLOSES)('stocks close at 13:00 on %s', (day) => {
    expect(marketStatus('stocks', null, 'AAPL', newYork(day, '12:59'))).toMatchObject({ status: 'open', nextEventMs: newYork(day, '13:00'), nextEventLabel: 'Closes in 1m' });
    expect(marketStatus('stocks', null, 'AAPL', newYork(day, '13:00'))).toMatchObject({ status: 'after_hours', nextEventMs: newYork(day, '20:00') });
  });

  it('keeps regular hours after the tables end, and the next opening skips only weekends', () => {
    expect(marketStatus('stocks', null, 'AAPL', newYork('2029-07-04', '10:00'))).toMatchObject({ status: 'open', nextEventMs: newYork('2029-07-04', '16:00') });
    expect(marketStatus('stocks', null, 'AAPL', newYork('2029-12-22', '10:00'))).toMatchObject({ status: 'closed', nextEventMs: newYork('2029-12-24', '09:30') });
  });
});

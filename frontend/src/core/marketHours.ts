// Whether a market is open now and when it next opens or closes, and the four forex sessions.
// Zone offsets come from each zone's daylight-saving rule, so no time-zone database is needed.
import { getFmt, translate } from './i18n/store';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export type SessionId = 'sydney' | 'tokyo' | 'london' | 'new_york';
type Zone = SessionId;

export interface TradingSession {
  id: SessionId;
  name: string;
  timeZone: string;
  /** Minutes after local midnight. */
  openMin: number;
  closeMin: number;
  color: string;
}

export const TRADING_SESSIONS: readonly TradingSession[] = [
  { id: 'sydney', name: 'Sydney', timeZone: 'Australia/Sydney', openMin: 420, closeMin: 960, color: '#a78bfa' },
  { id: 'tokyo', name: 'Tokyo', timeZone: 'Asia/Tokyo', openMin: 540, closeMin: 1080, color: '#f472b6' },
  { id: 'london', name: 'London', timeZone: 'Europe/London', openMin: 480, closeMin: 1020, color: '#60a5fa' },
  { id: 'new_york', name: 'New York', timeZone: 'America/New_York', openMin: 480, closeMin: 1020, color: '#fbbf24' },
];

const SESSION_IDS: readonly SessionId[] = TRADING_SESSIONS.map((s) => s.id);

// ---------------------------------------------------------------------------------------------
// Zone offsets

/** Day of the month of the n-th Sunday (month 0-based). */
function nthSunday(year: number, month: number, n: number): number {
  const weekday = new Date(Date.UTC(year, month, 1)).getUTCDay();
  return 1 + ((7 - weekday) % 7) + 7 * (n - 1);
}

function lastSunday(year: number, month: number): number {
  const last = new Date(Date.UTC(year, month + 1, 0));
  return last.getUTCDate() - last.getUTCDay();
}

/** The zone's offset from UTC in minutes at an instant. */
export function zoneOffsetMinutes(zone: Zone, ms: number): number {
  const y = new Date(ms).getUTCFullYear();
  switch (zone) {
    case 'tokyo':
      return 540;
    case 'london': {
      const start = Date.UTC(y, 2, lastSunday(y, 2), 1);
      const end = Date.UTC(y, 9, lastSunday(y, 9), 1);
      return ms >= start && ms < end ? 60 : 0;
    }
    case 'new_york': {
      const start = Date.UTC(y, 2, nthSunday(y, 2, 2), 7);
      const end = Date.UTC(y, 10, nthSunday(y, 10, 1), 6);
      return ms >= start && ms < end ? -240 : -300;
    }
    case 'sydney': {
      // Southern hemisphere: standard time in the middle of the year.
      const start = Date.UTC(y, 3, nthSunday(y, 3, 1), 3) - 11 * HOUR;
      const end = Date.UTC(y, 9, nthSunday(y, 9, 1), 2) - 10 * HOUR;
      return ms >= start && ms < end ? 600 : 660;
    }
  }
}

export interface LocalDate {
  y: number;
  /** 0-based. */
  m: number;
  d: number;
}

function addDays(date: LocalDate, days: number): LocalDate {
  const at = new Date(Date.UTC(date.y, date.m, date.d + days));
  return { y: at.getUTCFullYear(), m: at.getUTCMonth(), d: at.getUTCDate() };
}

function weekdayOf(date: LocalDate): number {
  return new Date(Date.UTC(date.y, date.m, date.d)).getUTCDay();
}

function dateKey(date: LocalDate): string {
  return `${date.y}-${String(date.m + 1).padStart(2, '0')}-${String(date.d).padStart(2, '0')}`;
}

/** The UTC instant of a wall-clock time in a zone; the second pass gets times near a change right. */
export function localToUtc(zone: Zone, date: LocalDate, minutes: number): number {
  const wall = Date.UTC(date.y, date.m, date.d) + minutes * MINUTE;
  const first = wall - zoneOffsetMinutes(zone, wall) * MINUTE;
  return wall - zoneOffsetMinutes(zone, first) * MINUTE;
}

interface ZoneClock {
  date: LocalDate;
  weekday: number;
  /** Minutes after local midnight, with fractions. */
  minutes: number;
  hour: number;
}

function clockIn(zone: Zone, ms: number): ZoneClock {
  const local = new Date(ms + zoneOffsetMinutes(zone, ms) * MINUTE);
  const minutes = local.getUTCHours() * 60 + local.getUTCMinutes() + (local.getUTCSeconds() * 1000 + local.getUTCMilliseconds()) / MINUTE;
  return {
    date: { y: local.getUTCFullYear(), m: local.getUTCMonth(), d: local.getUTCDate() },
    weekday: local.getUTCDay(),
    minutes,
    hour: minutes / 60,
  };
}

// ---------------------------------------------------------------------------------------------
// The forex week: Sunday 17:00 to Friday 17:00 New York

const FOREX_TURN_MIN = 17 * 60;

function forexOpenAt(ms: number): boolean {
  const ny = clockIn('new_york', ms);
  if (ny.weekday === 6) return false;
  if (ny.weekday === 5) return ny.minutes < FOREX_TURN_MIN;
  if (ny.weekday === 0) return ny.minutes >= FOREX_TURN_MIN;
  return true;
}

/** The first 17:00 New York on `weekday` after `ms`. */
function nextNy1700(ms: number, weekday: number): number {
  const today = clockIn('new_york', ms).date;
  for (let i = 0; i < 15; i += 1) {
    const date = addDays(today, i);
    if (weekdayOf(date) !== weekday) continue;
    const at = localToUtc('new_york', date, FOREX_TURN_MIN);
    if (at > ms) return at;
  }
  return ms + 7 * DAY;
}

// ---------------------------------------------------------------------------------------------
// Session windows

export interface SessionWindow {
  id: SessionId;
  openMs: number;
  closeMs: number;
}

const MAX_SPAN = 3 * 366 * DAY;

export function sessionWindows(fromMs: number, toMs: number, ids: readonly SessionId[] = SESSION_IDS): SessionWindow[] {
  if (!(toMs > fromMs)) return [];
  const end = Math.min(toMs, fromMs + MAX_SPAN);
  const first = new Date(fromMs);
  const start: LocalDate = { y: first.getUTCFullYear(), m: first.getUTCMonth(), d: first.getUTCDate() - 2 };
  const days = Math.floor(end / DAY) - Math.floor(fromMs / DAY) + 3;
  const out: Array<SessionWindow & { order: number }> = [];
  for (const session of TRADING_SESSIONS) {
    const order = ids.indexOf(session.id);
    if (order < 0) continue;
    for (let i = 0; i <= days; i += 1) {
      const date = addDays(start, i);
      const weekday = weekdayOf(date);
      if (weekday === 0 || weekday === 6) continue;
      let openMs = localToUtc(session.id, date, session.openMin);
      let closeMs = localToUtc(session.id, date, session.closeMin);
      if (!forexOpenAt(openMs)) openMs = nextNy1700(openMs, 0);
      closeMs = Math.min(closeMs, nextNy1700(openMs, 5));
      if (closeMs <= openMs || closeMs < fromMs || openMs > end) continue;
      out.push({ id: session.id, openMs, closeMs, order: SESSION_IDS.indexOf(session.id) });
    }
  }
  out.sort((a, b) => a.openMs - b.openMs || a.order - b.order);
  return out.map(({ id, openMs, closeMs }) => ({ id, openMs, closeMs }));
}

export interface SessionState {
  id: SessionId;
  open: boolean;
  closesAtMs: number | null;
  opensAtMs: number | null;
}

export function sessionStates(nowMs: number): SessionState[] {
  const windows = sessionWindows(nowMs - DAY, nowMs + 10 * DAY);
  return SESSION_IDS.map((id) => {
    const own = windows.filter((w) => w.id === id);
    const current = own.find((w) => w.openMs <= nowMs && nowMs < w.closeMs);
    const upcoming = own.find((w) => w.openMs > nowMs);
    return { id, open: Boolean(current), closesAtMs: current?.closeMs ?? null, opensAtMs: upcoming?.openMs ?? null };
  });
}

export interface SessionEvent {
  id: SessionId;
  kind: 'open' | 'close';
  atMs: number;
}

export function nextSessionEvent(nowMs: number, states: readonly SessionState[] = sessionStates(nowMs)): SessionEvent | null {
  let best: SessionEvent | null = null;
  for (const s of states) {
    const event: SessionEvent | null = s.open
      ? s.closesAtMs === null ? null : { id: s.id, kind: 'close', atMs: s.closesAtMs }
      : s.opensAtMs === null ? null : { id: s.id, kind: 'open', atMs: s.opensAtMs };
    if (event && (!best || event.atMs < best.atMs)) best = event;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Crypto symbols

const MAJOR_BASES = new Set([
  'BTC', 'ETH', 'SOL', 'LTC', 'BCH', 'LINK', 'AAVE', 'UNI', 'AVAX', 'MATIC', 'DOT', 'DOGE', 'SHIB', 'XRP', 'ADA',
]);
const EXTENDED_BASES = new Set([
  ...MAJOR_BASES,
  'BNB', 'TRX', 'XLM', 'PEPE', 'TON', 'SUI', 'NEAR', 'ATOM', 'ETC', 'FIL', 'XMR', 'XTZ', 'APT', 'ARB',
]);
const QUOTES = ['USDT', 'USDC', 'USD', 'EUR', 'GBP', 'JPY', 'BTC'];

export function isCryptoSymbol(symbol: string): boolean {
  const s = String(symbol ?? '').trim().toUpperCase();
  if (!s) return false;
  const cut = s.search(/[/:_-]/);
  const base = cut >= 0 ? s.slice(0, cut) : s;
  if (MAJOR_BASES.has(base)) return true;
  if (cut >= 0 && EXTENDED_BASES.has(base)) return true;
  // Joined pairs such as "BTCUSD" or a broker's "ETHUSDT.m".
  const head = s.split('.')[0] ?? '';
  for (const quote of QUOTES) {
    const at = head.indexOf(quote, 2);
    if (at < 0) continue;
    const prefix = head.slice(0, at);
    const rest = head.slice(at + quote.length);
    if (prefix !== quote && EXTENDED_BASES.has(prefix) && /^[A-Z]{0,2}$/.test(rest)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// US stock exchange calendar (New York dates)

const US_HOLIDAYS = new Set([
  '2025-01-01', '2025-01-09', '2025-01-20', '2025-02-17', '2025-04-18', '2025-05-26', '2025-06-19', '2025-07-04',
  '2025-09-01', '2025-11-27', '2025-12-25',
  '2026-01-01', '2026-01-19', '2026-02-16', '2026-04-03', '2026-05-25', '2026-06-19', '2026-07-03', '2026-09-07',
  '2026-11-26', '2026-12-25',
  '2027-01-01', '2027-01-18', '2027-02-15', '2027-03-26', '2027-05-31', '2027-06-18', '2027-07-05', '2027-09-06',
  '2027-11-25', '2027-12-24',
  '2028-01-17', '2028-02-21', '2028-04-14', '2028-05-29', '2028-06-19', '2028-07-04', '2028-09-04', '2028-11-23',
  '2028-12-25',
]);
// Beyond the tables no holiday is known: every weekday keeps the regular hours.
const US_EARLY_CLOSES = new Set([
  '2025-07-03', '2025-11-28', '2025-12-24', '2026-11-27', '2026-12-24', '2027-11-26', '2028-07-03', '2028-11-24',
]);

const PRE_MARKET_MIN = 4 * 60;
const REGULAR_OPEN_MIN = 9 * 60 + 30;
const REGULAR_CLOSE_MIN = 16 * 60;
const EARLY_CLOSE_MIN = 13 * 60;
const EXTENDED_END_MIN = 20 * 60;

function tradingDay(date: LocalDate): boolean {
  const weekday = weekdayOf(date);
  return weekday !== 0 && weekday !== 6 && !US_HOLIDAYS.has(dateKey(date));
}

function nextRegularOpen(nowMs: number): number {
  const today = clockIn('new_york', nowMs).date;
  for (let i = 0; i <= 13; i += 1) {
    const date = addDays(today, i);
    const at = localToUtc('new_york', date, REGULAR_OPEN_MIN);
    if (at > nowMs && tradingDay(date)) return at;
  }
  return nowMs + DAY;
}

// ---------------------------------------------------------------------------------------------
// Market status

export type MarketState = 'always_open' | 'open' | 'closed' | 'pre_market' | 'after_hours';

export interface MarketStatus {
  status: MarketState;
  label: string;
  color: string;
  dot: string;
  nextEventMs: number | null;
  nextEventLabel: string | null;
}

const TONES: Record<MarketState, { color: string; dot: string }> = {
  always_open: { color: 'text-pos', dot: 'bg-pos' },
  open: { color: 'text-pos', dot: 'bg-pos' },
  closed: { color: 'text-fg-3', dot: 'bg-fg-3' },
  pre_market: { color: 'text-warn', dot: 'bg-warn' },
  after_hours: { color: 'text-warn', dot: 'bg-warn' },
};

function status(state: MarketState, label: string, nextEventMs: number | null = null, nextEventLabel: string | null = null): MarketStatus {
  return { status: state, label, ...TONES[state], nextEventMs, nextEventLabel };
}

export function countdownText(ms: number): string {
  const total = Math.round(ms / MINUTE);
  if (!(total >= 1)) return translate('market.countdown_under_minute', '< 1 min');
  if (total < 60) return translate('market.countdown_minutes', '{n}m', { n: total });
  const h = Math.floor(total / 60);
  const m = total % 60;
  return m === 0
    ? translate('market.countdown_hours', '{h}h', { h })
    : translate('market.countdown_hours_minutes', '{h}h {m}m', { h, m });
}

/** The wall-clock moment of a distant opening, in the user's own zone and language. */
export function openingTimeText(atMs: number): string {
  return getFmt().dateTime(atMs, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
}

function closesIn(atMs: number, nowMs: number): string {
  return translate('market.closes_in', 'Closes in {time}', { time: countdownText(atMs - nowMs) });
}

function closedStocks(nowMs: number): MarketStatus {
  const at = nextRegularOpen(nowMs);
  return status('closed', translate('market.closed', 'Closed'), at, translate('market.opens', 'Opens {time}', { time: openingTimeText(at) }));
}

function stocksStatus(nowMs: number): MarketStatus {
  const ny = clockIn('new_york', nowMs);
  if (!tradingDay(ny.date)) return closedStocks(nowMs);
  const closeMin = US_EARLY_CLOSES.has(dateKey(ny.date)) ? EARLY_CLOSE_MIN : REGULAR_CLOSE_MIN;
  const at = (minutes: number) => localToUtc('new_york', ny.date, minutes);
  if (ny.minutes >= REGULAR_OPEN_MIN && ny.minutes < closeMin) {
    const close = at(closeMin);
    return status('open', translate('market.open', 'Open'), close, closesIn(close, nowMs));
  }
  if (ny.minutes >= PRE_MARKET_MIN && ny.minutes < REGULAR_OPEN_MIN) {
    const open = at(REGULAR_OPEN_MIN);
    return status('pre_market', translate('market.pre_market', 'Pre-market'), open,
      translate('market.regular_open_in', 'Regular open in {time}', { time: countdownText(open - nowMs) }));
  }
  if (ny.minutes >= closeMin && ny.minutes < EXTENDED_END_MIN) {
    const endMs = at(EXTENDED_END_MIN);
    return status('after_hours', translate('market.after_hours', 'After-hours'), endMs,
      translate('market.extended_ends_in', 'Extended session ends in {time}', { time: countdownText(endMs - nowMs) }));
  }
  return closedStocks(nowMs);
}

function forexStatus(nowMs: number): MarketStatus {
  if (forexOpenAt(nowMs)) {
    const close = nextNy1700(nowMs, 5);
    return status('open', translate('market.open', 'Open'), close, closesIn(close, nowMs));
  }
  const open = nextNy1700(nowMs, 0);
  return status('closed', translate('market.closed', 'Closed'), open,
    translate('market.opens_in', 'Opens in {time}', { time: countdownText(open - nowMs) }));
}

/** The market's state now; null for an asset class it does not know. */
export function marketStatus(
  assetClass: string | null | undefined, _exchange?: string | null, symbol?: string | null, nowMs: number = Date.now(),
): MarketStatus | null {
  if ((symbol && isCryptoSymbol(symbol)) || assetClass === 'crypto') {
    return status('always_open', translate('market.always_open', '24/7'));
  }
  if (assetClass === 'forex') return forexStatus(nowMs);
  if (assetClass === 'stocks') return stocksStatus(nowMs);
  return null;
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openJournal } from '../src/sentinel/NoticesBell';
import { setJournalOpener } from '../src/sentinel/NoticesBell';
import { marketsAttention } from '../src/markets/MarketOverlays';
import { cacheKey, journalCache, journalPath, setJournalRequest, useJournalData } from '../src/markets/journal/data';
import { setCurrentUserEmail } from '../src/core/backend';
import { resetUserStores } from '../src/core/userChange';
import { stepWeek, weekKey } from '../src/markets/journal/JournalModal';
import { dayOf, dayStrip, journalStats, readAnswer, tradeSchema, type JournalTrade } from '../src/markets/journal/report';
import { readWeek, useJournal, weekStart } from '../src/markets/journal/store';

const NOW = Date.UTC(2024, 4, 16, 10); // Thursday 2024-05-16
const MONDAY = Date.UTC(2024, 4, 13);
const DAY = 86_400_000;

const trade = (pnl: number, extra: Partial<JournalTrade> = {}): JournalTrade => tradeSchema.parse({ symbol: 'btcusdt', pnl, close_ts: MONDAY + DAY, who: 'you', ...extra });

function answer(account: string, trades: JournalTrade[] = [trade(10)]) {
  return { ok: true, in_progress: true, account_key: account, accounts: [], report: { week_start: MONDAY, trades, active: true, fills: trades.length } };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW);
  journalCache.clear();
  useJournal.setState(useJournal.getInitialState(), true);
  useJournalData.setState(useJournalData.getInitialState(), true);
});
afterEach(() => vi.useRealTimers());

describe('journal weeks', () => {
  it('turns a date or milliseconds into its Monday and the current week into none', () => {
    expect(readWeek('2024-05-08', NOW)).toBe(Date.UTC(2024, 4, 6));
    expect(readWeek(Date.UTC(2024, 4, 12, 23, 59), NOW)).toBe(Date.UTC(2024, 4, 6));
    expect(readWeek('2024-05-15', NOW)).toBeNull();
    expect(readWeek('8 May', NOW)).toBeNull();
    expect(weekStart(Date.UTC(2024, 4, 19, 23))).toBe(MONDAY);
  });

  it('asks for a past week by date and the current one without it', () => {
    expect(journalPath(Date.UTC(2024, 4, 6), 'kraken||paper', false)).toBe('/me/journal/week?week=2024-05-06&account=kraken%7C%7Cpaper');
    expect(journalPath(null, '', false)).toBe('/me/journal/week?account=');
    expect(journalPath(null, 'a', true)).toBe('/me/journal/week?fresh=1&account=a');
  });

  it('opens from a notice through the registered opener, with an empty account as none', () => {
    setJournalOpener(useJournal.getState().open);
    openJournal('2024-05-08', '');
    expect(useJournal.getState()).toMatchObject({ isOpen: true, week: Date.UTC(2024, 4, 6), account: null });
    expect(marketsAttention()).toBe('journal');
    setJournalOpener(null);
  });

  it('moves by the arrow keys, never past this week, not while typing or with modifiers', () => {
    const key = (k: string, extra = {}) => weekKey({ key: k, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, target: document.body, ...extra });
    expect(key('ArrowLeft')).toBe(-1);
    expect(key('ArrowRight')).toBe(1);
    expect(key('ArrowRight', { ctrlKey: true })).toBeNull();
    expect(key('ArrowLeft', { target: document.createElement('input') })).toBeNull();
    expect(stepWeek(null, -1, NOW)).toBe(MONDAY - 7 * DAY);
    expect(stepWeek(MONDAY - 7 * DAY, 1, NOW)).toBeNull();
    expect(stepWeek(null, 1, NOW)).toBeNull();
  });
});

describe('journal loading', () => {
  it('serves a week from the cache for a minute, then shows it and refreshes', async () => {
    const asked: string[] = [];
    setJournalRequest(async (path) => {
      asked.push(path);
      return answer('kraken||paper');
    });
    useJournalData.getState().start(null, 'kraken||paper');
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('ready'));
    useJournalData.getState().start(null, 'kraken||paper');
    expect(useJournalData.getState().status).toBe('ready');
    expect(asked).toHaveLength(1);
    vi.advanceTimersByTime(60_001);
    useJournalData.getState().start(null, 'kraken||paper');
    expect(useJournalData.getState()).toMatchObject({ status: 'refreshing' });
    expect(useJournalData.getState().answer).not.toBeNull();
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('ready'));
    expect(asked).toHaveLength(2);
  });

  it("caches another account's answer under both keys and switches to it", async () => {
    let calls = 0;
    setJournalRequest(async () => {
      calls += 1;
      return answer('binance|main|live');
    });
    useJournalData.getState().start(null, 'kraken||paper');
    await vi.waitFor(() => expect(useJournalData.getState().account).toBe('binance|main|live'));
    expect([...journalCache.keys()].sort()).toEqual([`${MONDAY}|binance|main|live`, `${MONDAY}|kraken||paper`]);
    useJournalData.getState().setAccount('kraken||paper');
    expect(calls).toBe(1);
  });

  it('fails without cached data and reloads on retry; only the latest load counts', async () => {
    let fail = true;
    setJournalRequest(async () => (fail ? { ok: false } : answer('a')));
    useJournalData.getState().start(null, 'a');
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('failed'));
    fail = false;
    useJournalData.getState().retry();
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('ready'));
    const slow: Array<(v: unknown) => void> = [];
    setJournalRequest(() => new Promise((go) => slow.push(go)));
    useJournalData.getState().setWeek(MONDAY - 7 * DAY);
    useJournalData.getState().setWeek(MONDAY - 14 * DAY);
    slow[1]!(answer('a', [trade(-5)]));
    slow[0]!(answer('a', [trade(99)]));
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('ready'));
    expect(useJournalData.getState().answer?.report.trades[0]?.pnl).toBe(-5);
  });
});

describe('journal figures', () => {
  it('counts net, win rate, profit factor and averages', () => {
    const s = journalStats([trade(50), trade(-20)]);
    expect(s).toMatchObject({ net: 30, trades: 2, wins: 1, losses: 1, winRate: 50, profitFactor: 2.5, avgWin: 50, avgLoss: -20 });
    expect(s.best?.pnl).toBe(50);
    expect(s.worst?.pnl).toBe(-20);
    expect(journalStats([trade(5)])).toMatchObject({ profitFactor: null, avgLoss: null, worst: null });
  });

  it('places trades in days, leaving one at the week edge out of the strip', () => {
    const trades = [trade(10, { close_ts: MONDAY + 10 }), trade(-4, { close_ts: MONDAY + 3 * DAY + 5 }), trade(7, { close_ts: MONDAY + 7 * DAY }), trade(1, { close_ts: MONDAY - 1 })];
    expect(trades.map((t) => dayOf(t, MONDAY))).toEqual([0, 3, null, null]);
    const strip = dayStrip(trades, MONDAY);
    expect(strip).toHaveLength(7);
    expect(strip[0]).toEqual({ day: 0, pnl: 10, trades: 1 });
    expect(strip[3]).toEqual({ day: 3, pnl: -4, trades: 1 });
    expect(strip.reduce((a, c) => a + c.trades, 0)).toBe(2);
  });

  it('reads a report through its schema: failures and odd members never break it', () => {
    expect(readAnswer({ ok: false })).toBeNull();
    expect(readAnswer({ ok: true })).toBeNull();
    const read = readAnswer({ ok: true, report: { trades: [{ symbol: 'X', pnl: 'lots' }, 7], coach: { text: '<b>hi</b>' } } });
    expect(read?.report.trades).toEqual([expect.objectContaining({ symbol: 'X', pnl: 0 })]);
    expect(read?.report.coach?.text).toBe('<b>hi</b>');
  });
});

describe('journal across users', () => {
  it("drops A's report that arrives after the change of user, and keeps no cache of A's for B", async () => {
    const held: Array<(v: unknown) => void> = [];
    setJournalRequest(() => new Promise((go) => held.push(go)));
    setCurrentUserEmail('a@orbeline.test');
    useJournalData.getState().start(null, 'binance||live');
    expect(useJournalData.getState().status).toBe('loading');
    resetUserStores();
    setCurrentUserEmail('b@orbeline.test');
    held[0]!(answer('binance||live', [trade(1234)]));
    await vi.waitFor(() => expect(held).toHaveLength(1));
    await Promise.resolve();
    await Promise.resolve();
    expect(useJournalData.getState()).toMatchObject({ status: 'idle', answer: null, account: '' });
    expect(journalCache.size).toBe(0);

    // B opens the same venue's journal: asked for B, never served from A's answer.
    setJournalRequest(async () => answer('binance||live', [trade(-7)]));
    useJournalData.getState().start(null, 'binance||live');
    await vi.waitFor(() => expect(useJournalData.getState().status).toBe('ready'));
    expect(useJournalData.getState().answer?.report.trades.map((t) => t.pnl)).toEqual([-7]);
    setCurrentUserEmail(null);
  });

  it('keys the cache by user', () => {
    setCurrentUserEmail('a@orbeline.test');
    const a = cacheKey(MONDAY, 'binance||live');
    setCurrentUserEmail('b@orbeline.test');
    const b = cacheKey(MONDAY, 'binance||live');
    setCurrentUserEmail(null);
    expect(a).not.toBe(b);
  });
});

describe('journal figures from the backend', () => {
  it('reads a P&L sent as text as its number', () => {
    const read = readAnswer({ ok: true, report: { trades: [{ symbol: 'X', pnl: '12.5', close_ts: String(MONDAY), entry: '100', exit: 'n/a' }], totals: [{ pnl: '-3.25', pct: '1.5' }] } });
    expect(read?.report.trades[0]).toMatchObject({ pnl: 12.5, close_ts: MONDAY, entry: 100, exit: null });
    expect(read?.report.totals[0]).toMatchObject({ pnl: -3.25, pct: 1.5 });
  });

  it('counts a break-even trade among the trades, not the wins or losses', () => {
    expect(journalStats([trade(50), trade(0), trade(-20), trade(0)])).toMatchObject({ trades: 4, wins: 1, losses: 1, winRate: 25 });
  });
});

// The day's net transfers are a money figure: sent as something other than an amount they make the
// day's record unreadable and are reported, never read as 0. Both readers of the figure: the polled
// answer (getLiveDailyPnl) and the /live socket's account entry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getLiveDailyPnl } from '../src/core/bridge';
import { resetReadReports } from '../src/core/schema';
import { dailyPnlFromLiveSnapshot } from '../src/shell/dashboard/liveQuery';
import { installFakeShell, type FakeShell } from './support/fakeShell';

// Refused: no figure, and marked as unreadable, so the day shows as unknown rather than another figure.
const UNREADABLE = { pnl_usd: null, method: 'unreadable', net_transfers_usd: 0 };

// name, the transfers sent (absent: not sent), the figure read (null: the record is refused)
const CASES: Array<[string, { sent?: unknown }, number | null]> = [
  ['not sent: none', {}, 0],
  ['a number', { sent: -250.5 }, -250.5],
  ['zero', { sent: 0 }, 0],
  ['numeric text, as venues send amounts', { sent: '12' }, 12],
  ['an object', { sent: {} }, null],
  ['a word', { sent: 'none' }, null],
  ['empty text', { sent: '' }, null],
  ['null', { sent: null }, null],
  ['a flag', { sent: true }, null],
  ['a list', { sent: [12] }, null],
  ['a text beyond any number', { sent: '1e400' }, null],
];

const dayOf = (given: { sent?: unknown }) => ({ pnl_usd: 42.5, method: 'native', ...('sent' in given ? { net_transfers_usd: given.sent } : {}) });

let warn: ReturnType<typeof vi.spyOn>;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable'));
let shell: FakeShell;
let account = 0;

beforeEach(() => {
  resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  shell?.uninstall();
  warn.mockRestore();
});

describe("the day's net transfers", () => {
  it.each(CASES)('polled, %s', async (_name, given, figure) => {
    shell = installFakeShell({ api_get: () => dayOf(given) });
    // An account of its own per case: a failed read makes the next one wait.
    account += 1;
    const read = await getLiveDailyPnl('okx', false, `t-${account}`);
    if (figure === null) {
      expect(read).toEqual(UNREADABLE);
      expect(reports()).toEqual(['[daily P&L] skipped 1 unreadable record']);
    } else {
      expect(read).toEqual({ pnl_usd: 42.5, method: 'native', net_transfers_usd: figure });
      expect(reports()).toEqual([]);
    }
  });

  it.each(CASES)('on the socket, %s', (_name, given, figure) => {
    const read = dailyPnlFromLiveSnapshot({ snapshot: { daily_pnl: dayOf(given) }, openOrders: null, feedState: 'live' });
    if (figure === null) {
      // The polled figure shows in its place.
      expect(read).toBeNull();
      expect(reports()).toEqual(['[live daily P&L] skipped 1 unreadable record']);
    } else {
      expect(read).toEqual({ pnl_usd: 42.5, method: 'native', net_transfers_usd: figure });
      expect(reports()).toEqual([]);
    }
  });

  // The day's P&L itself, sent as something other than an amount, refuses the record on both paths.
  it.each([['an object', { value: 12 }], ['a word', 'lots'], ['a flag', true]])('a P&L that is %s', async (_name, pnl) => {
    shell = installFakeShell({ api_get: () => ({ pnl_usd: pnl, method: 'native' }) });
    account += 1;
    const asked = () => shell.calls.filter((c) => c.command === 'api_get').length;
    expect(await getLiveDailyPnl('okx', false, `t-${account}`)).toEqual(UNREADABLE);
    expect(await getLiveDailyPnl('okx', false, `t-${account}`)).toEqual(UNREADABLE);
    // The read now waits after two failures, and the figure stays unknown meanwhile.
    expect(asked()).toBe(2);
    expect(await getLiveDailyPnl('okx', false, `t-${account}`)).toEqual(UNREADABLE);
    expect(asked()).toBe(2);
    expect(dailyPnlFromLiveSnapshot({ snapshot: { daily_pnl: { pnl_usd: pnl, method: 'native' } }, openOrders: null, feedState: 'live' })).toBeNull();
    expect(reports()).toEqual(['[daily P&L] skipped 1 unreadable record', '[live daily P&L] skipped 1 unreadable record']);
  });
});

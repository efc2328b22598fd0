import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  annotateHistoryRows,
  attributeFills,
  buildTradeHistory,
  chatAccountDiffers,
  findConnectedAccount,
  lacksVenueHistory,
  listTradeNotes,
  placedByLabel,
  relativeFillTime,
  saveTradeNote,
  sessionBelongsToAccount,
  splitPairSymbol,
  type AccountConnection,
  type HistoryRow,
  type MatchRecord,
  type TradeNote,
} from '../src/core/attribution';
import type { FillRow, LiveTrade } from '../src/core/bridge/types';
import { getFmt } from '../src/core/i18n';
import { installFakeShell } from './support/fakeShell';

const MIN = 60_000;
const T = 1_700_000_000_000;

let nextId = 0;
function note(fields: Partial<TradeNote>): TradeNote {
  nextId += 1;
  return { id: `n${nextId}`, kind: 'open', symbol: 'BTC/USDT', created_ms: T, ...fields };
}

function record(fields: Partial<MatchRecord>): MatchRecord {
  return { symbol: 'BTCUSDT', side: 'buy', ts: T, price: 100, ...fields };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('attributeFills', () => {
  it('gives partial fills of one order its note, and the nearest free note of the symbol to a fill without an order', () => {
    const orderNote = note({ order_id: 'o1', side: 'buy', fill_ts: T - 30 * MIN });
    const other = note({ side: 'buy', fill_ts: T + 9 * MIN });
    const result = attributeFills(
      [record({ order_id: 'o1' }), record({ order_id: 'o1', ts: T + MIN }), record({ symbol: 'btc-usdt' })],
      [orderNote, other],
    );
    expect(result.map((a) => a.note)).toEqual([orderNote, orderNote, other]);
  });

  it('gives a note to the closer of two fills and nothing to the other', () => {
    const open = note({ side: 'buy', fill_ts: T });
    const result = attributeFills([record({ ts: T + 4 * MIN }), record({ ts: T + 2 * MIN })], [open]);
    expect(result.map((a) => a.note)).toEqual([undefined, open]);
  });

  it.each([
    ['a note of the other side', { side: 'sell' }],
    ['a note of another venue', { exchange: 'kraken' }],
    ['a note more than 10 minutes away', { fill_ts: T + 10 * MIN + 1 }],
    ['a note of another symbol', { symbol: 'ETHUSDT' }],
    ['a note that is neither open nor close', { kind: 'adjust' }],
    ['a note with an order id when the fill has one too', { order_id: 'o2' }],
  ])('does not match by time %s', (_case, fields) => {
    const result = attributeFills([record({ exchange: 'okx', order_id: 'o1' })], [note({ side: 'buy', ...fields })]);
    expect(result[0]?.note).toBeUndefined();
  });

  it('matches venues by their base, and a note without a venue anywhere', () => {
    const n = note({ exchange: 'OKX#testnet#a1' });
    expect(attributeFills([record({ exchange: 'okx:demo' })], [n])[0]?.note).toBe(n);
    const any = note({});
    expect(attributeFills([record({ exchange: 'kraken' })], [any])[0]?.note).toBe(any);
  });

  it('falls back to a note of any kind with the trade id, which stays free for others', () => {
    const byTrade = note({ kind: 'adjust', trade_id: 77, fill_ts: T - 60 * MIN, symbol: 'BTC/USDT' });
    const result = attributeFills([record({ id: '77' }), record({ id: '77', symbol: 'ETH' })], [byTrade]);
    expect(result.map((a) => a.note)).toEqual([byTrade, undefined]);
  });

  it.each([
    ['the stop-loss within 0.6 %', 99.5, { stop_loss: 100 }, 'stop_loss_hit'],
    ['the stop-loss beyond 0.6 %', 99.3, { stop_loss: 100 }, undefined],
    ['the take-profit', 120.5, { stop_loss: 100, take_profit: 120 }, 'take_profit_hit'],
    ['the target without a take-profit', 119.5, { target: 120 }, 'take_profit_hit'],
    ['a zero stop-loss', 0.001, { stop_loss: 0 }, undefined],
  ])('marks an exit at %s', (_case, price, levels, exit) => {
    const open = note({ side: 'buy', fill_ts: T - 60 * MIN, reason: 'breakout', ...levels });
    const [a] = attributeFills([record({ side: 'sell', price })], [open]);
    expect(a).toEqual(exit ? { opened_by: open, exit } : { opened_by: open });
  });

  it('gives a close note its opener but never an exit, and takes the newest earlier opener', () => {
    const older = note({ side: 'buy', fill_ts: T - 90 * MIN, stop_loss: 100 });
    const newer = note({ side: 'buy', fill_ts: T - 60 * MIN, stop_loss: 100 });
    const later = note({ side: 'buy', fill_ts: T + 60 * MIN, stop_loss: 100 });
    const close = note({ kind: 'close', side: 'sell', fill_ts: T, reason: 'target reached' });
    const [a] = attributeFills([record({ side: 'sell', price: 100 })], [later, older, close, newer]);
    expect(a).toEqual({ note: close, opened_by: newer });
  });
});

describe('placedByLabel', () => {
  it.each([
    [{ strategy: 'kill_switch', origin: 'sentinel' }, 'journal.by_kill_switch', 'Flatten All'],
    [{ origin: 'sentinel' }, 'journal.by_sentinel', 'Didizaza Duvizeze'],
    [{ origin: 'auto_mode' }, 'journal.by_auto_mode', 'Auto Mode'],
    [{ origin: 'you' }, 'journal.by_you', 'You'],
    [{ origin: 'agent' }, 'journal.by_agent', 'Your agent'],
  ])('%j is placed by %s', (fields, key, english) => {
    expect(placedByLabel(note(fields))).toEqual({ key, english });
  });
});

describe('annotateHistoryRows', () => {
  const row: HistoryRow = { id: 1, side: 'sell', symbol: 'BTC/USDT', qty: 1, price: 99.5, ts: 'now', exchange: 'okx', trigger_type: null };

  it('comes back unchanged without notes or without an attribution', () => {
    expect(annotateHistoryRows([row], [record({ side: 'sell' })], [])).toEqual([row]);
    expect(annotateHistoryRows([row], [record({ symbol: 'ETH', side: 'sell' })], [note({})])[0]).toBe(row);
  });

  it('adds the close reason, the label, the exit and the opening reason', () => {
    const open = note({ side: 'buy', fill_ts: T - 60 * MIN, reason: 'breakout', stop_loss: 100, origin: 'auto_mode' });
    const [closed] = annotateHistoryRows([row], [record({ side: 'sell', price: 99.5 })], [open]);
    expect(closed).toEqual({ ...row, placed_by: { key: 'journal.by_auto_mode', english: 'Auto Mode' }, exit_code: 'stop_loss_hit', opened_reason: 'breakout' });

    const close = note({ kind: 'close', side: 'sell', reason: 'stop hit', origin: 'you' });
    const [withClose] = annotateHistoryRows([row], [record({ side: 'sell' })], [open, close]);
    expect(withClose).toMatchObject({ close_reason: 'stop hit', placed_by: { english: 'You' }, opened_reason: 'breakout' });
    expect(withClose?.exit_code).toBeUndefined();
  });

  it('takes an open note reason as the thesis only when the row has none', () => {
    const open = note({ side: 'buy', reason: 'momentum' });
    const buy = { ...row, side: 'buy' };
    expect(annotateHistoryRows([buy], [record({})], [open])[0]?.thesis).toBe('momentum');
    expect(annotateHistoryRows([{ ...buy, thesis: 'mine' }], [record({})], [open])[0]?.thesis).toBe('mine');
  });
});

describe('splitPairSymbol', () => {
  it.each([
    ['BTCUSDT', 'BTC/USDT'], ['ETHBTC', 'ETH/BTC'], ['BUSD', 'BUSD'], ['BTC-PERP', 'BTC-PERP'], ['btc/usdt', 'btc/usdt'],
    ['ethusdt', 'eth/usdt'], ['USDT', 'USDT'], ['', ''], ['SOLFDUSD', 'SOL/FDUSD'], ['EURGBP', 'EUR/GBP'],
    // Every venue's form, read by the one symbol reader.
    ['BTC-USDT', 'BTC/USDT'], ['EUR_USD', 'EUR/USD'], ['BNBUSD', 'BNB/USD'], ['XBTUSD', 'BTC/USD'], ['EURUSDm', 'EURUSDm'],
  ])('%j gives %j', (input, expected) => {
    expect(splitPairSymbol(input)).toBe(expected);
  });
});

describe('relativeFillTime', () => {
  it('says how long ago, the time today, yesterday, or the date', () => {
    const now = new Date(2024, 5, 12, 15, 30).getTime();
    vi.useFakeTimers({ now });
    const fmt = getFmt();
    const at = (h: number, m: number, dayOffset = 0) => new Date(2024, 5, 12 + dayOffset, h, m).getTime();
    expect(relativeFillTime(now - 59_000)).toBe('just now');
    expect(relativeFillTime(now - 5 * MIN - 30_000)).toBe('5m ago');
    expect(relativeFillTime(at(9, 5))).toBe(fmt.time(at(9, 5), { hour: '2-digit', minute: '2-digit' }));
    expect(relativeFillTime(at(9, 5, -1))).toBe(`yest · ${fmt.time(at(9, 5, -1), { hour: '2-digit', minute: '2-digit' })}`);
    expect(relativeFillTime(at(9, 5, -2))).toBe(fmt.date(at(9, 5, -2), { month: 'short', day: 'numeric' }));
  });
});

describe('buildTradeHistory', () => {
  function fill(fields: Partial<FillRow>): FillRow {
    return {
      id: 1, exchange: 'okx', symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 100, fee_usd: 0, timestamp_ms: T,
      paper_mode: false, trigger_type: null, thesis: null, ...fields,
    };
  }
  function trade(fields: Partial<LiveTrade>): LiveTrade {
    return { id: '900', symbol: 'BTCUSDT', side: 'buy', qty: 1, price: 100, timestamp_ms: T, ...fields };
  }

  it.each([
    ['authoritative with a venue history: nothing', { exchangeAuthoritative: true }, []],
    ['authoritative without a venue history: the local fills', { exchangeAuthoritative: true, noVenueHistory: true }, [2, 1]],
    ['not authoritative: the local fills, newest first', {}, [2, 1]],
  ])('without venue trades, %s', (_case, options, ids) => {
    const rows = buildTradeHistory([fill({ id: 1 }), fill({ id: 2, timestamp_ms: T + MIN, thesis: 'why' })], [], 'okx', options);
    expect(rows.map((r) => r.id)).toEqual(ids);
    if (ids.length) expect(rows[0]).toMatchObject({ thesis: 'why' });
    if (ids.length) expect('thesis' in rows[1]!).toBe(false);
  });

  it('pairs venue trades with local fills within 5 minutes and keeps the rest unless the venue is authoritative', () => {
    const fills = [
      fill({ id: 1, timestamp_ms: T + 4 * MIN, trigger_type: 'agent', thesis: 'dip buy' }),
      fill({ id: 2, timestamp_ms: T - 20 * MIN, symbol: 'ETH/USDT' }),
    ];
    const trades = [trade({ id: 'abc', order_id: 'o9', timestamp_ms: T }), trade({ id: '901', side: 'sell', timestamp_ms: T - 10 * MIN })];
    const merged = buildTradeHistory(fills, trades, 'okx', {});
    expect(merged.map((r) => [r.id, r.trade_id, r.trigger_type, r.thesis])).toEqual([
      [0, 'abc', 'agent', 'dip buy'],
      [901, '901', null, undefined],
      [2, undefined, null, undefined],
    ]);
    expect(merged[0]).toMatchObject({ symbol: 'BTC/USDT', exchange: 'okx', ts_ms: T });
    expect(buildTradeHistory(fills, trades, 'okx', { exchangeAuthoritative: true }).map((r) => r.id)).toEqual([0, 901]);
  });

  it('annotates venue rows with the order note', () => {
    const n = note({ order_id: 'o9', reason: 'trend', origin: 'sentinel' });
    const [row] = buildTradeHistory([], [trade({ order_id: 'o9' })], 'okx', { notes: [n] });
    expect(row).toMatchObject({ thesis: 'trend', placed_by: { key: 'journal.by_sentinel' } });
  });
});

describe('account matching', () => {
  const connections: AccountConnection[] = [
    { exchange: 'okx', testnet: true, accountId: 'acct_123456', exchangeKey: 'okx#testnet#acct_123456', accountName: 'Swing' },
    { exchange: 'okx', accountId: 'main' },
    { exchange: 'exness', testnet: false, accountId: '99', first_connected_at: '2024-06-12T12:00:00Z' },
  ];

  it.each([
    ['by account id', 'OKX', 'acct_123456', false, 0],
    ['by account name', 'okx', 'Swing', false, 0],
    ['by the mode when the id is unknown', 'okx', 'nope', false, 1],
    ['by the mode without an id', 'okx', undefined, true, 0],
    ['none for another venue', 'kraken', undefined, false, null],
    ['none without an exchange', '', 'main', false, null],
  ])('findConnectedAccount %s', (_case, exchange, accountId, testnet, index) => {
    expect(findConnectedAccount(connections, exchange, accountId, testnet)).toBe(index === null ? null : connections[index]);
  });

  it.each([
    ['ids that share a long last segment', { exchange: 'okx', accountId: 'acct_123456' }, { exchange: 'okx', accountId: 'live_123456' }, false],
    ['different ids', { exchange: 'okx', accountId: 'abc' }, { exchange: 'okx', accountId: 'xyz' }, true],
    ['one side without an id', { exchange: 'okx', accountId: 'abc' }, { exchange: 'okx' }, false],
    ['"default" as no id', { accountId: 'default' }, { accountId: 'xyz' }, false],
    ['a connection name and its id', { accountId: 'Swing' }, { accountId: 'ACCT_123456' }, false],
    ['different venues', { exchange: 'okx_main', accountId: 'a' }, { exchange: 'kraken', accountId: 'a' }, true],
    ['short segments that are equal', { accountId: 'a_123' }, { accountId: 'b_123' }, true],
  ])('chatAccountDiffers for %s', (_case, a, b, differs) => {
    expect(chatAccountDiffers(a, b, connections)).toBe(differs);
  });

  it.each([
    ['2 minutes before the first connection', { created_ms: Date.parse('2024-06-12T11:58:00Z') }, false],
    ['30 s before the first connection', { created_ms: Date.parse('2024-06-12T11:59:30Z') }, true],
    ['of another venue', { exchange: 'okx' }, false],
    ['in paper mode for a live account', { mode: 'paper' }, false],
    ['in live mode', { mode: 'live', exchange: 'EXNESS' }, true],
    ['of another account', { accountId: '12' }, false],
    ['of the same account', { accountId: '99' }, true],
  ])('a conversation %s belongs: %s', (_case, conversation, belongs) => {
    expect(sessionBelongsToAccount(conversation, connections[2]!, connections)).toBe(belongs);
  });

  it('cannot place a conversation without an account when a venue has two accounts of one mode', () => {
    const two = [...connections, { exchange: 'okx', testnet: true, accountId: 'second' }];
    expect(sessionBelongsToAccount({ exchange: 'okx' }, two[0]!, two)).toBe(false);
    expect(sessionBelongsToAccount({ exchange: 'okx', accountId: 'second' }, two[3]!, two)).toBe(true);
    expect(sessionBelongsToAccount({ exchange: 'okx' }, connections[0]!, connections)).toBe(true);
  });

  it.each([
    ['tradelocker', null, false, true],
    ['okx', { exchange: 'okx', connection_type: 'TradeLocker' }, false, true],
    ['webull-cash', null, false, true],
    ['x', { exchange: 'tradier' }, true, true],
    ['tradier', null, false, false],
    ['okx', null, true, false],
  ])('lacksVenueHistory(%s, %j, %s) is %s', (exchange, connection, testnet, expected) => {
    expect(lacksVenueHistory(exchange, connection, testnet)).toBe(expected);
  });
});

describe('trade notes', () => {
  it('reads 90 days of notes, and none when the request fails', async () => {
    vi.useFakeTimers({ now: 100 * 86_400_000 });
    const note = { id: 1, kind: 'open', symbol: 'BTC/USDT', created_ms: 5 };
    const shell = installFakeShell({ api_get: () => ({ notes: [note] }) });
    expect(await listTradeNotes()).toEqual([note]);
    expect(shell.calls[0]?.args).toEqual({ path: `/me/trade-notes?since=${10 * 86_400_000}&limit=1000` });
    shell.handle('api_get', () => {
      throw 'not signed in';
    });
    expect(await listTradeNotes(7)).toEqual([]);
  });

  it('saves a note and passes a failure on', async () => {
    const note = { id: 5, kind: 'open', symbol: 'BTC', created_ms: 5, reason: 'why' };
    const shell = installFakeShell({ api_post: () => ({ note }) });
    expect(await saveTradeNote({ symbol: 'BTC', reason: 'why' })).toEqual(note);
    expect(shell.calls[0]?.args).toEqual({ path: '/me/trade-notes', body: { symbol: 'BTC', reason: 'why' } });
    shell.handle('api_post', () => {
      throw 'HTTP 500';
    });
    await expect(saveTradeNote({})).rejects.toBe('HTTP 500');
  });
});

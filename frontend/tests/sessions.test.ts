import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  chatAccountDiffers, isProgrammaticSwitching, loadSessions, mergeSessions, onSessionSwitch, relativeTime,
  switchSessionWithAccountCheck, useSessions, type Session,
} from '../src/agent/sessions';
import { setCurrentUserEmail } from '../src/core/backend';
import { useTradingState } from '../src/core/tradingState';
import { useConfirm } from '../src/core/window/confirm';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { WAIT } from './support/wait';

const NOW = 1_800_000_000_000;
const WRITTEN = String(1_750_000_000_000);

function session(fields: Partial<Session> & { id: string }): Session {
  return { threadId: null, title: 't', created_ms: NOW - 86_400_000, last_active_ms: NOW - 86_400_000, turns: 0, mode: 'paper', exchange: '', ...fields };
}

function store(list: unknown, version = '3', written: string | null = WRITTEN, key = 'orbeline.sessions.cache') {
  localStorage.setItem(key, JSON.stringify(list));
  localStorage.setItem('orbeline.sessions.version', version);
  if (written !== null) localStorage.setItem('orbeline.sessions.written_at', written);
}

afterEach(() => {
  setCurrentUserEmail(null);
  useSessions.setState({ sessions: [], currentId: null });
});

describe('loading the stored list', () => {
  it.each([
    ['a version 2 cache is discarded', () => store([{ id: 's-1' }], '2'), []],
    ['a cache without a write time is discarded', () => store([{ id: 's-1' }], '3', null), []],
    ['a cache written before the cut-off is discarded', () => store([{ id: 's-1' }], '3', '1747499999999'), []],
    [
      'two sessions of one thread collapse into the newer',
      () => store([
        { id: 's-1', threadId: 'T', last_active_ms: 10 }, { id: 's-2', threadId: 'T', last_active_ms: 30 },
        { id: 's-3', threadId: null, last_active_ms: 20 }, { id: 's-4', last_active_ms: 5 },
      ]),
      ['s-2', 's-3', 's-4'],
    ],
    [
      'an older key is taken over, but never another user\'s list',
      () => {
        localStorage.setItem('orbeline.sessions.cache.otheruser', JSON.stringify([{ id: 's-other' }]));
        localStorage.setItem('orbeline.sessions.v1', JSON.stringify([{ id: 's-old' }]));
      },
      ['s-old'],
    ],
    ['unreadable storage is an empty list', () => store('not a list'), []],
  ])('%s', (_name, arrange, ids) => {
    arrange();
    expect(loadSessions(NOW).map((s) => s.id)).toEqual(ids);
  });

  it('normalises each record and drops what cannot be read', () => {
    store([
      { id: 's-1', title: '🛡️   Sentinel watch', accountId: '', mode: 'bogus', last_active_ms: 'x', turns: 2 },
      { title: 'no id' },
      42,
    ]);
    expect(loadSessions(NOW)).toEqual([
      { id: 's-1', threadId: null, title: '📡 Didizaza Duvizeze watch', created_ms: NOW, last_active_ms: NOW, turns: 2, mode: 'paper', exchange: '' },
    ]);
  });

  it('keeps each user\'s list apart', () => {
    setCurrentUserEmail('a@example.com');
    useSessions.getState().reset();
    const id = useSessions.getState().newSession('Mine');
    setCurrentUserEmail('b@example.com');
    useSessions.getState().reset();
    expect(useSessions.getState().sessions).toEqual([]);
    setCurrentUserEmail('a@example.com');
    useSessions.getState().reset();
    expect(useSessions.getState().sessions.map((s) => s.id)).toEqual([id]);
  });
});

describe('merging the backend\'s list', () => {
  it('keeps the open conversation\'s id, the local sessions that matter (at most ten) and their local fields', () => {
    const current = session({ id: 's-open', threadId: 'T1', last_active_ms: NOW - 5 });
    const local = [
      current,
      session({ id: 's-model', threadId: 'T2', model: 'm-1', hasSentinel: true, interrupted_item_count: 2 }),
      session({ id: 's-idle' }),
      session({ id: 's-recent', created_ms: NOW - 60_000 }),
      ...Array.from({ length: 12 }, (_, i) => session({ id: `s-busy${i}`, turns: 1, last_active_ms: NOW - 1000 - i })),
    ];
    const cloud = [
      session({ id: 's-T1xxxxxxxx', threadId: 'T1', last_active_ms: NOW }),
      session({ id: 's-T2', threadId: 'T2', last_active_ms: NOW - 10 }),
    ];
    const merged = mergeSessions(local, cloud, 's-open', NOW);
    expect(merged.currentId).toBe('s-open');
    const ids = merged.sessions.map((s) => s.id);
    expect(ids[0]).toBe('s-open');
    expect(ids).not.toContain('s-idle');
    expect(ids.filter((id) => !id.startsWith('s-T') && id !== 's-open')).toHaveLength(10);
    expect(merged.sessions.find((s) => s.id === 's-T2')).toMatchObject({ model: 'm-1', hasSentinel: true, interrupted_item_count: 2 });
  });

  it('leaves the open conversation when it is gone', () => {
    expect(mergeSessions([session({ id: 's-a', threadId: 'A' })], [], 's-gone', NOW).currentId).toBeNull();
  });
});

describe('accounts and times', () => {
  const accounts = [{ exchange: 'okx', accountId: 'acc_123456', exchangeKey: 'okx#key9', accountName: 'Main' }];
  it.each([
    ['different venues', { exchange: 'okx' }, { exchange: 'bybit' }, true],
    ['one venue with suffixes', { exchange: 'okx_demo', accountId: 'a' }, { exchange: 'okx:live', accountId: 'a' }, false],
    ['one side without an account', { exchange: 'okx', accountId: 'x' }, { exchange: 'okx' }, false],
    ['"default" is no account', { accountId: 'default' }, { accountId: 'other' }, false],
    ['the same account by another name', { accountId: 'Main' }, { accountId: 'okx#key9' }, false],
    ['a long last segment', { accountId: 'live:123456' }, { accountId: 'acc_123456' }, false],
    ['two accounts', { accountId: 'acc_123456' }, { accountId: 'acc_999999' }, true],
  ])('chatAccountDiffers: %s', (_name, a, b, differs) => {
    expect(chatAccountDiffers(a, b, accounts)).toBe(differs);
  });

  it.each([
    [undefined, ''],
    [Number.NaN, ''],
    [NOW + 5000, 'just now'],
    [NOW - 59_999, 'just now'],
    [NOW - 5 * 60_000, '5m ago'],
    [NOW - 3 * 3_600_000 - 1, '3h ago'],
    [NOW - 49 * 3_600_000, '2d ago'],
  ])('relativeTime(%s) is %j', (ms, text) => {
    expect(relativeTime(ms, NOW)).toBe(text);
  });
});

describe('opening a conversation of another account', () => {
  const connected = [
    { exchange: 'binance', testnet: true, accountId: 'paper-1', accountName: 'Paper One' },
    { exchange: 'okx', testnet: false, accountId: 'live-1', accountName: 'OKX Live' },
  ] as ExchangeConnection[];

  beforeEach(() => {
    useExchanges.setState({ connected });
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'paper-1', paperMode: true });
    useSessions.setState({
      sessions: [session({ id: 's-okx', threadId: 'T', exchange: 'okx', mode: 'live', accountId: 'live-1' }), session({ id: 's-bin', exchange: 'binance', accountId: 'paper-1' })],
      currentId: null,
    });
  });

  afterEach(() => {
    useExchanges.setState({ connected: [] });
    useConfirm.getState().close(false);
  });

  it('opens a conversation of the active account without asking', async () => {
    expect(await switchSessionWithAccountCheck('s-bin')).toBe(true);
    expect(useSessions.getState().currentId).toBe('s-bin');
    expect(useConfirm.getState().open).toBe(false);
    expect(await switchSessionWithAccountCheck('s-none')).toBe(false);
  });

  it.each([
    ['declined', false],
    ['confirmed', true],
  ])('asks to switch the account first: %s', async (_name, confirm) => {
    const switches: string[] = [];
    const off = onSessionSwitch(() => switches.push(useSessions.getState().currentId ?? 'home'));
    const opened = switchSessionWithAccountCheck('s-okx');
    await vi.waitFor(() => expect(useConfirm.getState().open).toBe(true), WAIT);
    expect(useConfirm.getState()).toMatchObject({
      title: 'Switch Account to Resume?',
      message: 'This conversation was created on OKX Live (LIVE). Switch active account to OKX Live to resume this conversation?',
      confirmLabel: 'Switch & Resume',
      accountCard: { exchange: 'okx', accountName: 'OKX Live', isPaper: false },
    });
    useConfirm.getState().close(confirm);
    expect(await opened).toBe(confirm);
    await new Promise((resolve) => setTimeout(resolve, 0)); // the account-change watch starts on the first tick
    off();
    const trading = useTradingState.getState();
    if (confirm) {
      expect([trading.activeExchange, trading.activeExchangeAccountId, trading.paperMode]).toEqual(['okx', 'live-1', false]);
      expect(useSessions.getState().currentId).toBe('s-okx');
      expect(switches).toEqual(['home']);
    } else {
      expect(trading.activeExchange).toBe('binance');
      expect(useSessions.getState().currentId).toBeNull();
    }
  });

  it('goes home when the account is changed by hand, and gives a new session no account when none is connected', async () => {
    // a switch of the test before may still be within its window
    await vi.waitFor(() => expect(isProgrammaticSwitching()).toBe(false), WAIT);
    useSessions.getState().selectSession('s-bin');
    useTradingState.setState({ activeExchange: 'okx' });
    expect(useSessions.getState().currentId).toBeNull();

    useExchanges.setState({ connected: [] });
    const id = useSessions.getState().newSession('  Mine  ');
    expect(useSessions.getState().sessions[0]).toMatchObject({ id, title: 'Mine', exchange: '', mode: 'paper', threadId: null, turns: 0 });
    expect(useSessions.getState().sessions[0]!.accountId).toBeUndefined();
    expect(useSessions.getState().currentId).toBe(id);
  });
});

// The welcome screen and the chat history: what is listed, day groups, sorting, the account
// filter, renaming and deleting.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useCloudSync } from '../src/agent/cloudSync';
import { useSessions, type Session } from '../src/agent/sessions';
import { ChatHistoryModal } from '../src/chat/welcome/ChatHistoryModal';
import { dayGroup, historyRows, recentConversations } from '../src/chat/welcome/conversationLists';
import { pickFour, suggestionPrompts } from '../src/chat/welcome/suggestions';
import { WelcomeScreen } from '../src/chat/welcome/WelcomeScreen';
import { usePromptPrefill } from '../src/chat/pendingPrompt';
import { useTradingState } from '../src/core/tradingState';
import { ConfirmDialog } from '../src/core/window/confirm';
import { useExchanges } from '../src/exchanges/connections';

const NOW = new Date(2026, 11, 15, 9, 30).getTime();
const at = (days: number, hour: number) => new Date(2026, 11, 15 - days, hour, 0).getTime();

function session(id: string, over: Partial<Session> = {}): Session {
  return { id, threadId: null, title: id, created_ms: at(40, 8), last_active_ms: NOW - 1000, turns: 2, mode: 'paper', exchange: 'binance', ...over };
}

const BINANCE = { exchange: 'binance', testnet: true, accountId: 'b1', accountName: 'Main paper' };
const BYBIT = { exchange: 'bybit', testnet: true, accountId: 'y1', accountName: 'Bybit paper' };

beforeEach(() => {
  useCloudSync.setState({ pullFromCloud: vi.fn(async () => undefined) } as never);
  useExchanges.setState({ connected: [BINANCE, BYBIT] as never, loaded: true, refresh: vi.fn(async () => undefined) } as never);
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'b1', paperMode: true });
});

describe('conversation lists', () => {
  it.each([
    [at(0, 0), 'today'],
    [at(1, 22), 'yesterday'],
    [at(1, 0), 'yesterday'],
    [at(6, 12), 'week'],
    [at(7, 12), 'month'],
    [at(29, 12), 'month'],
    [at(30, 12), 'older'],
    [NOW + 3_600_000, 'today'],
  ])('%s falls under %s, counted by local midnight', (ms, group) => expect(dayGroup(ms, NOW)).toBe(group));

  it('lists only conversations with a turn, a Sentinel or a run; recent ones of the active account', () => {
    const list = [
      session('empty', { turns: 0 }),
      session('sentinel', { turns: 0, hasSentinel: true }),
      session('mine'),
      session('bybit', { exchange: 'bybit', accountId: 'y1' }),
      session('live', { mode: 'live' }),
    ];
    expect(recentConversations(list, BINANCE, [BINANCE, BYBIT], true).map((s) => s.id).sort()).toEqual(['mine', 'sentinel']);
    expect(recentConversations(list, null, [], true).map((s) => s.id).sort()).toEqual(['bybit', 'mine', 'sentinel']);
    const all = historyRows(list, { search: '', account: 'all', sort: 'recent' }, [BINANCE, BYBIT]);
    expect(all.map((s) => s.id)).not.toContain('empty');
    expect(historyRows(list, { search: '', account: 'bybit:paper:y1', sort: 'recent' }, [BINANCE, BYBIT]).map((s) => s.id)).toEqual(['bybit']);
    expect(historyRows(list, { search: 'SENT', account: 'all', sort: 'name' }, []).map((s) => s.id)).toEqual(['sentinel']);
  });

  it('shuffles four of the eleven suggestions', () => {
    const four = pickFour(suggestionPrompts(), () => 0);
    expect(four).toHaveLength(4);
    expect(new Set(four).size).toBe(4);
  });
});

describe('welcome screen', () => {
  it('without an account: the notice, the start prompts and no recent list', () => {
    useExchanges.setState({ connected: [] as never });
    useSessions.setState({ sessions: [session('a')], currentId: null });
    render(<WelcomeScreen />);
    expect(screen.getByText('No trading account connected')).toBeInTheDocument();
    expect(screen.getByText('Welcome to Orbeline')).toBeInTheDocument();
    expect(screen.getByText('What can you do?')).toBeInTheDocument();
    expect(screen.queryByText('Recent')).toBeNull();
    fireEvent.click(screen.getByText('How does paper trading mode work?'));
    expect(usePromptPrefill.getState().pending).toBe('How does paper trading mode work?');
  });

  it('with an account and recent conversations: resume and the recent rows; a spinner until the list loads', () => {
    useSessions.setState({ sessions: [session('Hedge plan')], currentId: null });
    const { unmount } = render(<WelcomeScreen />);
    expect(screen.getByText('Ready when you are.')).toBeInTheDocument();
    expect(screen.getByText('Resume a session')).toBeInTheDocument();
    expect(within(document.querySelector('[data-recent]')!).getByText('Hedge plan')).toBeInTheDocument();
    unmount();
    useSessions.setState({ sessions: [], currentId: null });
    render(<WelcomeScreen />);
    expect(document.querySelectorAll('[data-suggestion]')).toHaveLength(4);
    expect(screen.getByText('Try asking...')).toBeInTheDocument();
    act(() => useExchanges.setState({ loaded: false }));
    expect(document.querySelector('[data-welcome="loading"]')).not.toBeNull();
  });
});

describe('chat history', () => {
  beforeEach(() => vi.useFakeTimers({ now: NOW, toFake: ['Date'] }));

  it('groups by day except when sorted by name; filter starts on the active account', () => {
    useSessions.setState({
      sessions: [
        session('b-today', { last_active_ms: at(0, 8), accountId: 'b1' }),
        session('a-yesterday', { last_active_ms: at(1, 23), accountId: 'b1' }),
        session('bybit-old', { exchange: 'bybit', accountId: 'y1', last_active_ms: at(60, 8) }),
      ],
      currentId: null,
    });
    render(<ChatHistoryModal open onClose={() => undefined} />);
    expect(screen.getByText('Main paper · Paper')).toBeInTheDocument();
    expect([...document.querySelectorAll('[data-day-group]')].map((g) => g.getAttribute('data-day-group'))).toEqual(['today', 'yesterday']);
    fireEvent.click(screen.getByText('Main paper · Paper'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'All Accounts' }));
    expect([...document.querySelectorAll('[data-day-group]')].map((g) => g.getAttribute('data-day-group'))).toEqual(['today', 'yesterday', 'older']);
    fireEvent.click(document.querySelector('[data-sort]')!);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Name A–Z' }));
    expect(document.querySelectorAll('[data-day-group]')).toHaveLength(0);
    expect([...document.querySelectorAll('[data-history-row]')].map((r) => r.getAttribute('data-history-row'))).toEqual(['a-yesterday', 'b-today', 'bybit-old']);
    expect(document.querySelector('[data-sort]')!.textContent).toContain('Name');
    fireEvent.change(screen.getByPlaceholderText('Search conversations...'), { target: { value: 'zzz' } });
    expect(screen.getByText('Nothing matches "zzz"')).toBeInTheDocument();
  });

  it('renaming to blanks keeps the old title; Enter commits a trimmed one', () => {
    useSessions.setState({ sessions: [session('Old title', { accountId: 'b1' })], currentId: null });
    render(<ChatHistoryModal open onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Rename' }), { target: { value: '   ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Rename' }), { key: 'Enter' });
    expect(useSessions.getState().sessions[0]!.title).toBe('Old title');
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Rename' }), { target: { value: '  New  ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Rename' }), { key: 'Enter' });
    expect(useSessions.getState().sessions[0]!.title).toBe('New');
  });

  it('delete asks as dangerous and deletes only on yes', async () => {
    useSessions.setState({ sessions: [session('Doomed', { accountId: 'b1' })], currentId: null });
    render(<><ChatHistoryModal open onClose={() => undefined} /><ConfirmDialog /></>);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const dialog = await screen.findByText('Delete "Doomed"?');
    expect(dialog).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' }).at(-1)!);
    await waitFor(() => expect(screen.queryByText('Delete "Doomed"?')).toBeNull());
    expect(useSessions.getState().sessions).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('Delete "Doomed"?');
    const buttons = screen.getAllByRole('button', { name: 'Delete' });
    fireEvent.click(buttons.at(-1)!);
    await waitFor(() => expect(useSessions.getState().sessions).toHaveLength(0));
  });

  it('with no conversations at all it says so', () => {
    useSessions.setState({ sessions: [session('nothing', { turns: 0 })], currentId: null });
    useExchanges.setState({ connected: [] as never });
    render(<ChatHistoryModal open onClose={() => undefined} />);
    expect(screen.getByText('No conversations yet')).toBeInTheDocument();
    expect(screen.getByText('All conversations')).toBeInTheDocument();
  });
});

// The goal form's balance line: the active account's equity from its live summary, read when the
// form opens and again when a goal field gets focus; nothing when the account has none.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AutoGoalForm } from '../src/chat/AutoGoalForm';
import { registerRunAdapter } from '../src/chat/chatAdapters';
import { autoModeRuns } from '../src/chat/links/autoMode';
import { useTradingState } from '../src/core/tradingState';
import { installFakeShell, type FakeShell } from './support/fakeShell';

let shell: FakeShell;
let equity: unknown;

beforeEach(() => {
  equity = 8200;
  shell = installFakeShell({ live_exchange_account: () => (equity instanceof Error ? Promise.reject(equity) : { total_usd_estimate: equity, balances: [] }) });
  useTradingState.setState({ activeExchange: 'okx', paperMode: true, activeExchangeAccountId: '' });
  registerRunAdapter(autoModeRuns);
});

afterEach(() => {
  registerRunAdapter(null);
  shell.uninstall();
});

const reads = () => shell.calls.filter((c) => c.command === 'live_exchange_account');

describe('the goal form balance', () => {
  it('shows the active account equity and reads it again when a goal field gets focus', async () => {
    render(<AutoGoalForm onSubmit={() => undefined} />);
    expect(screen.getByText('loading balance...')).toBeInTheDocument();
    expect(await screen.findByText(/Balance: .*8,200/)).toBeInTheDocument();
    expect(reads()).toEqual([{ command: 'live_exchange_account', args: { exchange: 'okx', testnet: true, accountId: null } }]);

    equity = 9150.5;
    fireEvent.focus(screen.getByPlaceholderText('e.g. 1000'));
    expect(await screen.findByText(/Balance: .*9,150\.5/)).toBeInTheDocument();
    expect(reads()).toHaveLength(2);
  });

  it.each([
    ['an empty account', 0],
    ['a failed read', new Error('exchange unreachable')],
  ])('shows no balance for %s', async (_name, answer) => {
    equity = answer;
    render(<AutoGoalForm onSubmit={() => undefined} />);
    expect(screen.getByText('loading balance...')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('loading balance...')).toBeNull());
    expect(reads()).toHaveLength(1);
    expect(screen.queryByText(/Balance:/)).toBeNull();
  });
});

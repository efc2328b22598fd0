// The goal form's balance line: the active account's equity from its live summary, read when the
// form opens and again when a goal field gets focus; nothing when the account has none.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoGoalForm } from '../src/chat/AutoGoalForm';
import { registerRunAdapter, type RunAdapter } from '../src/chat/chatAdapters';
import { autoModeRuns } from '../src/chat/links/autoMode';
import { useTradingState } from '../src/core/tradingState';
import { recordAccountCurrency } from '../src/core/venues/accountCurrency';
import { useSentinelStore } from '../src/sentinel/store';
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
  useTradingState.setState({ godMode: { active: false, expires_at_ms: null, reason: '' } });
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

describe('the goal form', () => {
  const box = (placeholder: string | RegExp) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
  const textarea = () => document.querySelector('textarea')!;
  const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
  const startButton = () => screen.getByRole('button', { name: /Start run|Propose goals/ }) as HTMLButtonElement;
  const openLimits = () => fireEvent.click(screen.getByRole('button', { name: /Risk limits/ }));
  const form = () => {
    const sent = vi.fn();
    render(<AutoGoalForm onSubmit={sent} />);
    return sent;
  };

  it('sends the goal text in the account currency and empties the form', async () => {
    recordAccountCurrency('okx', true, '', 'EUR');
    const sent = form();
    expect(screen.getByText('Target Equity (EUR)')).toBeInTheDocument();
    type(box('e.g. 1000'), ' 1100 ');
    type(box('e.g. 6h'), '2 hours');
    openLimits();
    expect(screen.getByText('Max loss (EUR)')).toBeInTheDocument();
    expect(screen.getByText('Max exposure (EUR)')).toBeInTheDocument();
    expect(screen.getByText('Max trade (EUR)')).toBeInTheDocument();
    type(box('500'), '50');
    type(textarea(), 'only majors');
    fireEvent.click(startButton());
    expect(sent.mock.calls).toEqual([['Goal: reach a total equity of €1100, within 2h. Run-specific risk limits: max loss €50. only majors']]);
    expect(box('e.g. 1000').value).toBe('');
    expect(box('e.g. 6h').value).toBe('');
    expect(box('500').value).toBe('');
    expect(textarea().value).toBe('');
  });

  it.each([
    ['a time it cannot read', 'soon', 'Failed to start: Time format not recognised. Use: 5m, 4h, 6h.'],
    ['a time above 6 hours', '7h', 'Failed to start: Time limit cannot exceed 6 hours.'],
  ])('refuses %s with its reason, keeps the fields, and clears the reason once sent', (_name, time, why) => {
    const sent = form();
    type(box('e.g. 0.5'), '2');
    type(box('e.g. 6h'), time);
    fireEvent.click(startButton());
    expect(screen.getByRole('alert')).toHaveTextContent(why);
    expect(sent).not.toHaveBeenCalled();
    expect(box('e.g. 6h').value).toBe(time);
    type(box('e.g. 6h'), '6h');
    fireEvent.click(startButton());
    expect(sent.mock.calls).toEqual([['Goal: gain 2%, within 6h.']]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['Enter in a goal field', () => fireEvent.keyDown(box('e.g. 0.5'), { key: 'Enter' }), true],
    ['Enter in the text', () => fireEvent.keyDown(textarea(), { key: 'Enter' }), true],
    ['another key in a goal field', () => fireEvent.keyDown(box('e.g. 0.5'), { key: 'a' }), false],
    ['another key in the text', () => fireEvent.keyDown(textarea(), { key: 'a' }), false],
    ['Enter while composing in a goal field', () => fireEvent.keyDown(box('e.g. 0.5'), { key: 'Enter', isComposing: true }), false],
    ['Enter while composing in the text', () => fireEvent.keyDown(textarea(), { key: 'Enter', isComposing: true }), false],
    ['Shift+Enter in the text', () => fireEvent.keyDown(textarea(), { key: 'Enter', shiftKey: true }), false],
    // WebKit may end a composition with an Enter that says keyCode 229 but not isComposing.
    ['Enter ending a composition in a goal field', () => fireEvent.keyDown(box('e.g. 0.5'), { key: 'Enter', keyCode: 229 }), false],
    ['Enter ending a composition in the text', () => fireEvent.keyDown(textarea(), { key: 'Enter', keyCode: 229 }), false],
  ])('%s sends: %s', (_name, press, sends) => {
    const sent = form();
    type(box('e.g. 0.5'), '3');
    type(textarea(), 'calm');
    press();
    expect(sent).toHaveBeenCalledTimes(sends ? 1 : 0);
    if (sends) expect(sent).toHaveBeenCalledWith('Goal: gain 3%. calm');
  });

  it('sends nothing with only run limits, which are no goal', () => {
    const sent = form();
    openLimits();
    type(box('500'), '50');
    fireEvent.keyDown(box('500'), { key: 'Enter' });
    expect(startButton()).toBeDisabled();
    expect(sent).not.toHaveBeenCalled();
  });

  it('asks for words or goals as the fields are filled', () => {
    form();
    const guide = () => [startButton().textContent, textarea().placeholder, Number(textarea().rows), screen.queryByText('Or set goals directly') !== null];
    expect(startButton()).toBeDisabled();
    expect(guide()).toEqual(['Start run', 'Describe your goal in plain English. The agent will propose the specifics...', 3, true]);
    type(textarea(), 'grow slowly');
    expect(guide()).toEqual(['Propose goals', 'Describe your goal in plain English. The agent will propose the specifics...', 3, true]);
    type(box('e.g. 1000'), '1100');
    expect(guide()).toEqual(['Start run', 'Extra context or instructions (optional)...', 2, false]);
    expect(screen.getByText('Goals: Orbeline runs until one is met')).toBeInTheDocument();
    expect(screen.getByText(/^No time limit set/)).toBeInTheDocument();
    type(box('e.g. 6h'), '1h');
    expect(screen.queryByText(/^No time limit set/)).toBeNull();
  });

  it.each([
    ['paper', true, ['500', '2500', '250']],
    ['live', false, ['200', '1000', '100']],
  ])('opens the run limits over the %s account limits of the venue', (_mode, paperMode, shown) => {
    useTradingState.setState({ paperMode });
    form();
    const toggle = screen.getByRole('button', { name: /Risk limits/ });
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(toggle).toHaveTextContent('tap to set run-specific limits');
    expect(screen.queryByText(/Max loss/)).toBeNull();
    openLimits();
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    expect(toggle).not.toHaveTextContent('tap to set run-specific limits');
    expect(screen.getByText(/account-level limits for OKX are always active/)).toBeInTheDocument();
    expect([...document.querySelectorAll('label:has([data-risk-field]) input')].map((i) => (i as HTMLInputElement).placeholder)).toEqual(shown);
    openLimits();
    expect(screen.queryByText(/Max loss/)).toBeNull();
  });

  it('says that God State lifts the soft caps only while it is on', () => {
    useTradingState.setState({ godMode: { active: true, expires_at_ms: null, reason: '' } });
    const { unmount } = render(<AutoGoalForm onSubmit={() => undefined} />);
    expect(screen.getByText('God State active:')).toBeInTheDocument();
    unmount();
    useTradingState.setState({ godMode: { active: false, expires_at_ms: null, reason: '' } });
    form();
    expect(screen.queryByText('God State active:')).toBeNull();
  });

  it('reads no balance without a run store, and none from a reader that fails', async () => {
    registerRunAdapter(null);
    const { unmount } = render(<AutoGoalForm onSubmit={() => undefined} />);
    expect(screen.queryByText('loading balance...')).toBeNull();
    unmount();
    registerRunAdapter({ ...autoModeRuns, activeEquity: () => Promise.reject(new Error('down')) } as RunAdapter);
    form();
    expect(screen.getByText('loading balance...')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('loading balance...')).toBeNull());
    expect(screen.queryByText(/Balance:/)).toBeNull();
  });

  it('in a browser sends the user to the desktop app or the Sentinel', () => {
    shell.uninstall();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    try {
      form();
      expect(screen.queryByPlaceholderText('e.g. 1000')).toBeNull();
      expect(screen.getByText('Auto Mode runs in the desktop app')).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: 'Get the desktop app' }));
      expect(open).toHaveBeenCalledWith('https://orbeline.app/download', '_blank', 'noopener');
      fireEvent.click(screen.getByRole('button', { name: 'Turn on Didizaza Duvizeze' }));
      expect(useSentinelStore.getState().isArmModalOpen).toBe(true);
    } finally {
      open.mockRestore();
      useSentinelStore.setState({ isArmModalOpen: false });
      shell = installFakeShell();
    }
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoModeProposalCard, DOWNLOAD_PAGE, initialFields, readProposal, readRunLimit, validateGoals, type GoalFields } from '../src/automode/ProposalCard';
import { goalProgressAxes } from '../src/automode/progress';
import { AutoRunBanner, AutoRunChip } from '../src/automode/RunViews';
import { formatElapsed } from '../src/automode/format';
import { conversationRun } from '../src/automode/chatAdapter';
import { conversationRun as chatConversationRun } from '../src/chat/chatAdapters';
import { approvalRequestOf, judgeRunOrder, screenRunApproval } from '../src/automode/orderGuard';
import { driverSettled, SAVE_RETRY_MS, savesSettled, setRunDriverLoader, useAutoEngineStatus, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { useSessions } from '../src/agent/sessions';
import { useRiskSettings } from '../src/agent/riskSettings';
import { useActiveAccountEquity } from '../src/core/equity';
import { recordAccountCurrency } from '../src/core/venues/accountCurrency';
import { useI18n } from '../src/core/i18n/store';
import { flushLivePrices, useLivePrices } from '../src/core/prices/store';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { useSentinelStore } from '../src/sentinel/store';
import { RunSummaryRow } from '../src/chat/cards/cardRows';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { runEndNotes } from './support/runEndNotes';
import { makeRun, T0 } from './support/autoMode';
import { deferred } from './support/deferred';

const HOUR = 3_600_000;
let shell: FakeShell | null = null;

beforeEach(() => {
  setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn() }) as RunDriver);
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
});

afterEach(() => {
  resetUserStores();
  shell?.uninstall();
  shell = null;
  useI18n.getState().setLanguage('en');
});

const proposal = (fields: Record<string, unknown> = {}) => JSON.stringify({
  goal_summary: 'Grow the paper account 10% scalping BTC',
  goals: { target_equity_usd: 1100, time_limit_ms: 90 * 60_000 },
  exchange: 'binance',
  trigger: 'RSI crosses 55',
  constraints: 'No leverage',
  probability_of_success: 64,
  risk_limits: { max_loss_usd: 50 },
  ...fields,
});

describe('goal validation', () => {
  // Read inside each case: code run while the file is collected is outside every case.
  const read = (goals: Record<string, unknown>) => readProposal(proposal({ goals }))!;
  const sevenHours = () => read({ target_equity_usd: 1100, time_limit_ms: 7 * HOUR, max_iterations: 20 });
  const edit = (fields: Partial<GoalFields>, p = sevenHours()) => {
    const initial = initialFields(p);
    return validateGoals({ ...initial, ...fields }, initial, p);
  };

  it('untouched fields take the proposal\'s own goals, the time capped at 6 hours', () => {
    expect(initialFields(sevenHours())).toEqual({ equity: '1100', ret: '', time: '360m', iters: '20' });
    expect(edit({})).toEqual({ ok: true, goals: { target_equity_usd: 1100, time_limit_ms: 6 * HOUR, max_iterations: 20 } });
    const ninety = readProposal(proposal())!;
    expect(validateGoals(initialFields(ninety), initialFields(ninety), ninety)).toMatchObject({ goals: { time_limit_ms: 5_400_000 } });
  });

  it('an untouched time keeps its exact length, blanks around the fields included; an edited one is read', () => {
    const odd = read({ target_return_pct: 2.5, time_limit_ms: 100_000 });
    expect(initialFields(odd)).toEqual({ equity: '', ret: '2.5', time: '2m', iters: '' });
    expect(edit({ equity: ' ', ret: ' 2.5 ', time: ' 2m ' }, odd)).toEqual({ ok: true, goals: { target_return_pct: 2.5, time_limit_ms: 100_000 } });
    expect(edit({ ret: '3' }, odd)).toEqual({ ok: true, goals: { target_return_pct: 3, time_limit_ms: 120_000 } });
  });

  it.each([
    ['no time', undefined],
    ['a time of 0', 0],
    ['a negative time', -60_000],
  ])('a proposal with %s offers none and takes none', (_name, ms) => {
    const p = read({ target_equity_usd: 1100, time_limit_ms: ms });
    expect(initialFields(p).time).toBe('');
    expect(edit({}, p)).toEqual({ ok: true, goals: { target_equity_usd: 1100 } });
  });

  it.each([
    ['7h', { time: '7h' }, 'time_max'],
    ['2 hours', { time: '2 hours' }, 'time_format'],
    ['a negative equity', { equity: '-5' }, 'equity'],
    ['a zero equity', { equity: '0' }, 'equity'],
    ['a zero return', { equity: '', ret: '0' }, 'return'],
    ['a fractional check count', { time: '1h', iters: '2.5' }, 'iters'],
    ['a negative check count', { time: '1h', iters: '-1' }, 'iters'],
    ['no checks', { time: '1h', iters: '0' }, 'iters'],
    ['nothing set', { equity: '', time: '', iters: '' }, 'none'],
  ])('%s', (_name, fields, error) => {
    expect(edit(fields)).toEqual({ ok: false, error });
  });

  it.each([
    ['exactly 6 hours', { time: '6h' }, { target_equity_usd: 1100, time_limit_ms: 6 * HOUR, max_iterations: 20 }],
    ['blank fields beside a time', { equity: ' ', ret: ' ', time: '1h', iters: ' ' }, { time_limit_ms: HOUR }],
    ['a blank time beside a target', { equity: '1200', time: '  ' }, { target_equity_usd: 1200, max_iterations: 20 }],
  ])('%s', (_name, fields, goals) => {
    expect(edit(fields)).toEqual({ ok: true, goals });
  });

  it('reads money as the user writes it', () => {
    expect(edit({ equity: '$1,100', time: '2h' })).toEqual({ ok: true, goals: { target_equity_usd: 1100, time_limit_ms: 2 * HOUR, max_iterations: 20 } });
    useI18n.getState().setLanguage('de');
    expect(edit({ equity: '', ret: '1,5', time: '' })).toMatchObject({ goals: { target_return_pct: 1.5 } });
  });

  // Typed goals are read in the user's own digits and marks, or refused with the true reason.
  it.each<[string, string, Partial<GoalFields>, Record<string, unknown> | string]>([
    ['a target in another currency', 'en', { equity: '1,100 EUR' }, 'equity_currency'],
    ['a target in the account\'s currency', 'en', { equity: '1,100 USD', time: '' }, { target_equity_usd: 1100, max_iterations: 20 }],
    ['a target that is no number', 'en', { equity: 'lots' }, 'unreadable'],
    ['full-width digits and marks', 'ja', { equity: '１，１００．５', time: '' }, { target_equity_usd: 1100.5, max_iterations: 20 }],
    ['a return written with its sign', 'en', { equity: '', ret: '5%', time: '' }, { target_return_pct: 5, max_iterations: 20 }],
    ['a return with the Arabic percent sign', 'ar', { equity: '', ret: '١٫٥٪', time: '' }, { target_return_pct: 1.5, max_iterations: 20 }],
    ['a return named in money', 'en', { equity: '', ret: '5 USD' }, 'unreadable'],
    ['checks in Arabic digits', 'ar', { equity: '', time: '1h', iters: '١٠' }, { time_limit_ms: HOUR, max_iterations: 10 }],
    ['checks in hex', 'en', { time: '1h', iters: '0x10' }, 'iters'],
    ['checks with an exponent', 'en', { time: '1h', iters: '1e1' }, 'iters'],
  ])('%s (%s)', (_name, language, fields, expected) => {
    useI18n.getState().setLanguage(language);
    const result = edit(fields);
    expect(typeof expected === 'string' ? result : result.ok && result.goals).toEqual(typeof expected === 'string' ? { ok: false, error: expected } : expected);
  });

  it.each<[string, number | string]>([
    ['50', 50],
    ['$50', 50],
    ['50 USDT', 50],
    ['0', 'limit'],
    ['-5', 'limit'],
    ['none', 'limit_unreadable'],
    ['50 apples', 'limit_unreadable'],
    ['50 EUR', 'limit_currency'],
    ['', 'limit_unreadable'],
    ['9'.repeat(400), 'limit_unreadable'],
  ])('a run limit typed as %s in a dollar account', (text, limit) => {
    const read = readRunLimit(text, 'USD');
    expect(read.ok ? read.value : read.error).toBe(limit);
  });
});

describe('the proposal card', () => {
  beforeEach(() => {
    shell = installFakeShell({ insomnia_run_save: () => null, ...runEndNotes().handlers });
    useActiveAccountEquity.getState().setEquity(1000, 'binance', 0, null, 'test');
  });

  const renderCard = (meta = proposal(), props: Partial<Parameters<typeof AutoModeProposalCard>[0]> = {}) => {
    const onRevise = vi.fn();
    const onReject = vi.fn();
    render(<AutoModeProposalCard meta={meta} onRevise={onRevise} onReject={onReject} {...props} />);
    return { onRevise, onReject };
  };

  it('starts a run with the proposal\'s goals and a German loss limit of 1,5', async () => {
    useI18n.getState().setLanguage('de');
    renderCard();
    expect(screen.getByText('Auto-Modus-Vorschlag')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Anpassen' }));
    fireEvent.click(screen.getByRole('button', { name: /tippen, um laufspezifische Limits zu setzen/ }));
    fireEvent.change(screen.getByRole('textbox', { name: /Max\. Verlust/ }), { target: { value: '1,5' } });
    fireEvent.click(screen.getByRole('button', { name: 'Auto-Modus starten' }));
    await screen.findByText('Auto-Modus-Lauf gestartet');
    await driverSettled();
    const run = useAutoRunStore.getState().runs[0]!;
    expect(run).toMatchObject({
      phase: 'running', start_equity_usd: 1000, current_equity_usd: 1000, cash_mode: 'test', account_id: null, runner: 'local',
      goal: { exchange: 'binance', target_equity_usd: 1100, time_limit_ms: 5_400_000, max_loss_usd: 1.5, operator_context: 'No leverage', trigger: 'RSI crosses 55' },
    });
  });

  it('starts a live run with the proposal\'s loss limit and the exposure and trade limits typed', async () => {
    useTradingState.setState({ paperMode: false });
    renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
    fireEvent.change(screen.getByRole('textbox', { name: /Max exposure/ }), { target: { value: '400' } });
    fireEvent.change(screen.getByRole('textbox', { name: /Max trade/ }), { target: { value: '$1,000' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await screen.findByText('Auto Mode run started');
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({
      cash_mode: 'live', goal: { max_loss_usd: 50, max_exposure_usd: 400, max_single_trade_usd: 1000 },
    });
  });

  it('clearing the max-loss field starts the run without a loss limit', async () => {
    renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
    fireEvent.change(screen.getByRole('textbox', { name: /Max loss/ }), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await screen.findByText('Auto Mode run started');
    expect(useAutoRunStore.getState().runs[0]!.goal.max_loss_usd).toBeUndefined();
  });

  it('a run gets the limits the agent sent as text, exactly as the card shows them', async () => {
    renderCard(proposal({ risk_limits: { max_loss_usd: '100', max_exposure_usd: ' 2,000 ', max_single_trade_usd: '$500' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
    expect([/Max loss/, /Max exposure/, /Max trade/].map((name) => (screen.getByRole('textbox', { name }) as HTMLInputElement).value)).toEqual(['100', '2000', '500']);
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await screen.findByText('Auto Mode run started');
    expect(useAutoRunStore.getState().runs[0]!.goal).toMatchObject({ max_loss_usd: 100, max_exposure_usd: 2000, max_single_trade_usd: 500 });
  });

  // The agent writes machine numbers: "1,000" is a thousand and "100.125" a hundred and a bit for a
  // German user too; the fields show them with the German decimal mark, and a German edit is German.
  it.each<[string, Record<string, unknown>, string[], Record<string, number>]>([
    ['texts', { max_loss_usd: '1,000', max_exposure_usd: '100.125', max_single_trade_usd: '$5,000.5' }, ['1000', '100,125', '5000,5'],
      { max_loss_usd: 1000, max_exposure_usd: 100.125, max_single_trade_usd: 5000.5 }],
    ['numbers', { max_loss_usd: 1000, max_exposure_usd: 100.125, max_single_trade_usd: 2.5 }, ['1000', '100,125', '2,5'],
      { max_loss_usd: 1000, max_exposure_usd: 100.125, max_single_trade_usd: 2.5 }],
  ])('a German user\'s run gets the agent\'s limits sent as %s as the machine wrote them', async (_name, limits, shown, goal) => {
    useI18n.getState().setLanguage('de');
    renderCard(proposal({ risk_limits: limits, goals: { target_return_pct: 1.25, time_limit_ms: HOUR } }));
    fireEvent.click(screen.getByRole('button', { name: 'Anpassen' }));
    expect((screen.getByRole('textbox', { name: /Zielrendite/ }) as HTMLInputElement).value).toBe('1,25');
    fireEvent.click(screen.getByRole('button', { name: /tippen, um laufspezifische Limits zu setzen/ }));
    expect([/Max\. Verlust/, /Max\. Exposure/, /Max\. Trade/].map((name) => (screen.getByRole('textbox', { name }) as HTMLInputElement).value)).toEqual(shown);
    // An edit of another goal reads every field in German: the return stays 1.25.
    fireEvent.change(screen.getByRole('textbox', { name: /Zeitlimit/ }), { target: { value: '2h' } });
    fireEvent.click(screen.getByRole('button', { name: 'Auto-Modus starten' }));
    await screen.findByText('Auto-Modus-Lauf gestartet');
    expect(useAutoRunStore.getState().runs[0]!.goal).toMatchObject({ ...goal, target_return_pct: 1.25, time_limit_ms: 2 * HOUR });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a target return of 0', { target_return_pct: 0 }, 'Target return must be positive.'],
    ['a target return of -1', { target_return_pct: -1, time_limit_ms: HOUR }, 'Target return must be positive.'],
    ['a target equity of 0', { target_equity_usd: 0 }, 'Target equity must be positive.'],
    ['a check limit of 0', { time_limit_ms: HOUR, max_iterations: 0 }, 'Must be a positive integer.'],
    ['a check limit of 2.5', { time_limit_ms: HOUR, max_iterations: 2.5 }, 'Must be a positive integer.'],
  ])('the agent\'s goal is refused on the card, saying which: %s', async (_name, goals, message) => {
    renderCard(proposal({ goals }));
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await act(async () => undefined);
    expect(useAutoRunStore.getState().runs).toEqual([]);
  });

  it('a run started from the card is stored as it runs and resumes after a restart', async () => {
    const rows: Array<Record<string, unknown>> = [];
    shell!.handle('insomnia_run_save', (args) => {
      const row = args!.run as Record<string, unknown>;
      rows.splice(0, rows.length, row, ...rows.filter((r) => r.id !== row.id));
    });
    shell!.handle('insomnia_run_list', () => rows);
    renderCard(proposal({ goals: { target_return_pct: 2, time_limit_ms: HOUR, max_iterations: 3 }, risk_limits: { max_loss_usd: '1,000' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await screen.findByText('Auto Mode run started');
    await driverSettled();
    const started = useAutoRunStore.getState().runs[0]!;
    resetUserStores();
    await useAutoRunStore.getState().loadHistory();
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ id: started.id, phase: 'running', fromHistory: false, goal: started.goal });
  });

  it('the face shows the limits the run will enforce, not only the agent\'s words', () => {
    renderCard(proposal({ constraints: 'Max loss $100. No order above $500.', risk_limits: { max_loss_usd: '1,000', max_single_trade_usd: 5000 } }));
    const face = screen.getByTestId('auto-proposal-enforced');
    expect(face).toHaveTextContent('max loss $1,000.00');
    expect(face).toHaveTextContent('max trade $5,000.00');
    expect(face).not.toHaveTextContent('max exposure');
    // What the face shows is what the run gets, edited or not.
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
    fireEvent.change(screen.getByRole('textbox', { name: /Max trade/ }), { target: { value: '250' } });
    expect(screen.getByTestId('auto-proposal-enforced')).toHaveTextContent('max trade $250.00');
  });

  it('a face without run limits says only the account\'s apply', () => {
    renderCard(proposal({ risk_limits: undefined }));
    expect(screen.getByTestId('auto-proposal-enforced')).toHaveTextContent("No run limits: only your account's limits apply.");
  });

  const ABOVE_0 = 'Run limits must be amounts above 0.';
  const NUMBER = 'Write each run limit as a number, like 1000.5.';
  const IN_USD = 'Run limits are in USD, the account\'s currency.';
  it.each<[string, Record<string, unknown> | null, string, string]>([
    ['a typed 0', null, '0', ABOVE_0],
    ['a typed -5', null, '-5', ABOVE_0],
    ['a typed abc', null, 'abc', NUMBER],
    ['a typed number followed by words', null, '500 or so', NUMBER],
    ['a typed amount in another currency', null, '500 EUR', IN_USD],
    ['the agent\'s 0', { max_single_trade_usd: 0 }, '', ABOVE_0],
    ['the agent\'s unreadable text', { max_single_trade_usd: 'five hundred' }, '', NUMBER],
    ['the agent\'s amount in another currency', { max_single_trade_usd: '500 EUR' }, '', IN_USD],
  ])('a limit that is no amount above 0 is refused on the card with its reason: %s', async (_name, sent, typed, message) => {
    renderCard(sent ? proposal({ risk_limits: sent }) : proposal());
    if (typed) {
      fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
      fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
      fireEvent.change(screen.getByRole('textbox', { name: /Max trade/ }), { target: { value: typed } });
    }
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await act(async () => undefined);
    expect(useAutoRunStore.getState().runs).toEqual([]);
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(screen.getByRole('textbox', { name: /Max trade/ })).toBeInTheDocument();
  });

  // The card in the user's language: its limit fields opened, and the run started.
  const said = (key: string, fallback: string) => useI18n.getState().t(key, fallback);
  const openLimits = () => {
    fireEvent.click(screen.getByRole('button', { name: said('auto_mode.tweak', 'Tweak') }));
    const toggle = said('auto.tap_to_set_limits', 'tap to set run-specific limits');
    fireEvent.click(screen.getByRole('button', { name: (name) => name.includes(toggle) }));
    return document.querySelector<HTMLInputElement>('input[name="max_trade"]')!;
  };
  const startRun = async () => {
    fireEvent.click(screen.getByRole('button', { name: said('auto_mode.start_auto_mode', 'Start Auto Mode') }));
    await screen.findByText(said('auto.run_started', 'Auto Mode run started'));
  };

  // The agent writes machine numbers, with or without a currency word: a thousand is a thousand and
  // 100.125 a hundred and a bit in every language; the fields show them in the user's own marks.
  it.each<[string, string, unknown, string, number]>([
    ['de', '1,000 USD', '1,000 USD', '1000', 1000],
    ['de', '1,000$', '1,000$', '1000', 1000],
    ['de', '1,000 USDT', '1,000 USDT', '1000', 1000],
    ['de', '100.125 USD', '100.125 USD', '100,125', 100.125],
    ['de', 'USD 2,500.5', 'USD 2,500.5', '2500,5', 2500.5],
    ['fr', '1,000 USD', '1,000 USD', '1000', 1000],
    ['fr', '100.125 USD', '100.125 USD', '100,125', 100.125],
    ['fr', '$1,000', '$1,000', '1000', 1000],
    ['en', '1,000 USDC', '1,000 USDC', '1000', 1000],
  ])('a %s user\'s run takes the agent\'s limit %s as the machine wrote it', async (language, _name, sent, shown, limit) => {
    useI18n.getState().setLanguage(language as 'de');
    renderCard(proposal({ risk_limits: { max_single_trade_usd: sent } }));
    expect(openLimits().value).toBe(shown);
    await startRun();
    const run = useAutoRunStore.getState().runs[0]!;
    expect(run.goal.max_single_trade_usd).toBe(limit);
    // The run's guard holds that limit: an order a little under it passes, one a little over is declined.
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 1, Date.now(), 'poll');
    flushLivePrices();
    try {
      const judge = (qty: number) => judgeRunOrder({ threadId: run.threadId!, toolName: 'place_order', params: { symbol: 'ETHUSDT', side: 'buy', quantity: qty } })?.action ?? null;
      expect([judge(limit * 0.9), judge(limit * 1.1)]).toEqual([null, 'decline']);
    } finally {
      useLivePrices.setState({ prices: {} });
    }
  });

  // What the user types is read in their language, with their own digits and marks.
  it.each<[string, string, number]>([
    ['ar', '1٫5', 1.5],
    ['ar', '١٫٥', 1.5],
    ['ar', '١٬٠٠٠', 1000],
    ['ar', '1,000.5', 1000.5],
    ['de', '1.000,5', 1000.5],
    ['de', '1,5 $', 1.5],
    ['fr', '1 000,5', 1000.5],
    ['hi', '१,०००', 1000],
    ['ja', '１０００', 1000],
    ['en', '$1,000.5', 1000.5],
  ])('a %s user typing %s gets a limit of %s', async (language, typed, limit) => {
    useI18n.getState().setLanguage(language as 'de');
    renderCard();
    fireEvent.change(openLimits(), { target: { value: typed } });
    await startRun();
    expect(useAutoRunStore.getState().runs[0]!.goal.max_single_trade_usd).toBe(limit);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a 1% return', { target_return_pct: 1 }, '$10,100'],
    ['no return', { target_equity_usd: 11_000 }, '$10,500'],
  ])('the target-equity hint follows the target return: %s', (_name, goals, hint) => {
    useActiveAccountEquity.getState().setEquity(10_000, 'binance', 0, null, 'test');
    renderCard(proposal({ goals }));
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    expect(screen.getByRole('textbox', { name: /Target Equity/ })).toHaveAttribute('placeholder', hint);
  });

  it('an invalid goal keeps the card open with its message and registers nothing', async () => {
    renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.change(screen.getByRole('textbox', { name: /Time Limit/ }), { target: { value: '7h' } });
    expect(screen.getByRole('alert')).toHaveTextContent('Time limit cannot exceed 6 hours.');
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await act(async () => undefined);
    expect(useAutoRunStore.getState().runs).toEqual([]);
    expect(screen.getByRole('alert')).toBeInTheDocument();
  });

  it('revises and declines through the chat', () => {
    const { onRevise } = renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    const box = screen.getByPlaceholderText('e.g. extend to 1 hour, use 2% target instead...');
    fireEvent.change(box, { target: { value: '  make it 2h  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onRevise).toHaveBeenCalledWith('make it 2h');
    expect(screen.getByText('Revised: see updated proposal below')).toBeInTheDocument();
  });

  it.each([
    ['superseded', { superseded: true }, 'Revised: see updated proposal below', false],
    ['reloaded as accepted', { resolvedState: 'accepted' as const }, 'Auto Mode run started', false],
    ['open', {}, 'Start Auto Mode', true],
  ])('%s', (_name, props, text, buttons) => {
    renderCard(proposal(), props);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(!!screen.queryByRole('button', { name: 'Decline' })).toBe(buttons);
  });

  it('draws nothing for a proposal that is not JSON', () => {
    const { container } = render(<AutoModeProposalCard meta="{oops" onRevise={vi.fn()} onReject={vi.fn()} />);
    expect(container).toBeEmptyDOMElement();
  });

  it.each<[string, unknown, string[], number]>([
    ['a likely run', 85, ['Probability of Success: 85%High Probability', '85% Estimated Success15% Market Failure Risk'], 85],
    ['exactly 70', 70, ['High Probability'], 70],
    ['a middling run', 40.4, ['Success: 40%Moderate Probability', '40% Estimated Success60% Market Failure Risk'], 40],
    ['an unlikely run', 39, ['Low Probability'], 39],
    ['above 99, shown as 99', 150, ['Success: 99%High', '1% Market Failure Risk'], 99],
    ['below 1, shown as 1', -5, ['Success: 1%Low Probability'], 1],
  ])('the chances of %s', (_name, chance, texts, shown) => {
    renderCard(proposal({ probability_of_success: chance }));
    const card = screen.getByTestId('auto-proposal-card');
    for (const text of texts) expect(card).toHaveTextContent(text);
    // The bar splits into the success share and the rest.
    const bar = card.querySelector('div.bg-pos')!.parentElement!;
    expect([...bar.children].map((part) => (part as HTMLElement).style.width)).toEqual([`${shown}%`, `${100 - shown}%`]);
  });

  it('shows no chances without a number, and the agent\'s own analysis with one', () => {
    renderCard(proposal({ probability_of_success: null }));
    expect(screen.queryByText(/Probability of Success/)).toBeNull();
    cleanup();
    renderCard(proposal({ probability_analysis: 'Thin books tonight' }));
    expect(screen.getByText('“Thin books tonight”')).toBeInTheDocument();
    cleanup();
    renderCard();
    expect(screen.getByText(/Estimated based on active volatility/)).toBeInTheDocument();
  });

  it.each<[string, Record<string, unknown>, number | null, string[]]>([
    ['a target equity and a time', {}, 1000, ['Starting $1,000', 'Time 1h 30m', 'Target $1,100']],
    ['a return, valued from the starting equity', { goals: { target_return_pct: 2.5, time_limit_ms: 20 * 60_000 } }, 1000, ['Starting $1,000', 'Time 20m', 'Return 2.5%', 'Target $1,025']],
    ['a return without a starting equity', { goals: { target_return_pct: 2.5 } }, null, ['Return 2.5%']],
    ['exactly an hour', { goals: { time_limit_ms: HOUR } }, null, ['Time 1h']],
  ])('the chips of %s', (_name, fields, equity, chips) => {
    if (equity === null) useActiveAccountEquity.getState().setEquity(1000, 'okx', 0, null, 'test');
    renderCard(proposal(fields));
    const shown = screen.getAllByText((_t, el) => el?.tagName === 'SPAN' && el.className.includes('rounded-full')).map((el) => el.textContent);
    expect(shown).toEqual(chips);
  });

  it('tells the safety constraints on a tap and the trigger at once', () => {
    renderCard();
    expect(screen.getByText('RSI crosses 55')).toBeInTheDocument();
    expect(screen.queryByText('No leverage')).toBeNull();
    fireEvent.click(screen.getByText('Tap to review safety constraints for this run.'));
    expect(screen.getByText('No leverage')).toBeInTheDocument();
    fireEvent.click(screen.getByText('No leverage'));
    expect(screen.queryByText('No leverage')).toBeNull();
  });

  it('revises on Enter or Send only, with text; Shift+Enter is a new line', () => {
    const { onRevise } = renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    expect(screen.getByRole('button', { name: 'Done' })).toBeInTheDocument();
    const box = screen.getByPlaceholderText('e.g. extend to 1 hour, use 2% target instead...');
    fireEvent.change(box, { target: { value: '   ' } });
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.change(box, { target: { value: 'use 2%' } });
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(box, { key: 'a' });
    expect(onRevise).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(onRevise).toHaveBeenCalledWith('use 2%');
    expect(screen.getByText('Revised: see updated proposal below')).toBeInTheDocument();
  });

  it('declines through the chat', () => {
    const { onReject } = renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    expect(onReject).toHaveBeenCalledOnce();
    expect(screen.getByTestId('auto-proposal-resolved')).toHaveTextContent(/^Auto Mode declined$/);
  });

  it.each([
    ['rejected' as const, 'Auto Mode declined'],
    ['revised' as const, 'Revised: see updated proposal below'],
  ])('reloaded as %s, shows it with the summary', (resolvedState, text) => {
    renderCard(proposal(), { resolvedState });
    expect(screen.getByTestId('auto-proposal-resolved')).toHaveTextContent(`${text}Grow the paper account 10% scalping BTC`);
  });

  it('offers the watch away from this device with the run\'s summary', () => {
    renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Turn on Didizaza Duvizeze' }));
    expect(useSentinelStore.getState()).toMatchObject({ isArmModalOpen: true, initialDirective: 'Grow the paper account 10% scalping BTC' });
  });

  it('in a browser, sends the user to the desktop app and starts nothing', async () => {
    shell?.uninstall();
    shell = null;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    renderCard();
    expect(screen.getByText('Auto Mode runs in the desktop app')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Get the desktop app' }));
    await act(async () => undefined);
    expect(open).toHaveBeenCalledWith(DOWNLOAD_PAGE, '_blank', 'noopener');
    expect(useAutoRunStore.getState().runs).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Turn on Didizaza Duvizeze' }));
    expect(useSentinelStore.getState()).toMatchObject({ isArmModalOpen: true, initialDirective: 'Grow the paper account 10% scalping BTC' });
    open.mockRestore();
  });

  it.each<[string, number, number]>([
    ['its equity', 777, 777],
    ['no equity when the read is below 0', -5, 0],
  ])('a run on another exchange reads %s at the start, with no account of the active one', async (_name, read, equity) => {
    useTradingState.setState({ activeExchangeAccountId: 'acct-7' });
    const account = deferred();
    shell = (shell?.uninstall(), installFakeShell({ insomnia_run_save: () => null, live_exchange_account: () => account.promise, ...runEndNotes().handlers }));
    renderCard(proposal({ exchange: 'okx' }));
    expect(screen.queryByText(/^Starting/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    expect(await screen.findByRole('button', { name: 'Starting...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Decline' })).toBeDisabled();
    await act(async () => account.resolve({ total_usd_estimate: read }));
    await screen.findByText('Auto Mode run started');
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ start_equity_usd: equity, account_id: null, goal: { exchange: 'okx' } });
  });

  it('a run on the active exchange takes its account, its conversation and, without its own, the exchange', async () => {
    useTradingState.setState({ activeExchangeAccountId: 'acct-7' });
    useSessions.setState({ currentId: 's-9' });
    useActiveAccountEquity.getState().setEquity(1000, 'BINANCE', 0, null, 'test');
    renderCard(proposal({ exchange: undefined }));
    expect(screen.queryByText('Binance')).toBeNull();
    expect(screen.getByTestId('auto-proposal-card')).toHaveTextContent('Starting $1,000');
    fireEvent.click(screen.getByRole('button', { name: 'Start Auto Mode' }));
    await screen.findByText('Auto Mode run started');
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ start_equity_usd: 1000, account_id: 'acct-7', origin_session_id: 's-9', goal: { exchange: 'binance' } });
  });

  it.each<[string, Record<string, string>, string, Record<string, unknown>?]>([
    ['a target equity of 0', { equity: '0' }, 'Target equity must be positive.'],
    ['a return of 0', { equity: '', ret: '0' }, 'Target return must be positive.'],
    ['a time that is no time', { time: 'soon' }, 'Time format: 15m, 2h, 6h'],
    ['no goal', { equity: '', time: '' }, 'Set at least one goal.'],
    ['anything, beside the proposal\'s fractional check count', { time: '1h' }, 'Must be a positive integer.', { goals: { max_iterations: 2.5 } }],
  ])('tweaking to %s tells why', (_name, typed, text, fields) => {
    renderCard(proposal(fields));
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    const box = { equity: /Target Equity \(USD\)/, ret: /Target Return/, time: /Time Limit/ } as const;
    for (const [field, value] of Object.entries(typed)) fireEvent.change(screen.getByRole('textbox', { name: box[field as keyof typeof box] }), { target: { value } });
    expect(screen.getByRole('alert')).toHaveTextContent(text);
  });

  it('a goal left wrong stays told once the tweaks are closed; a bare proposal shows no exchange, trigger or constraints', () => {
    renderCard(proposal({ exchange: undefined, trigger: undefined, constraints: undefined, risk_limits: undefined }));
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.change(screen.getByRole('textbox', { name: /Time Limit/ }), { target: { value: 'soon' } });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Time format: 15m, 2h, 6h');
    expect(screen.queryByText('Trigger')).toBeNull();
    expect(screen.queryByText('Risk limits')).toBeNull();
    const header = () => screen.getByText('Auto Mode Proposal').parentElement!.querySelectorAll('span');
    expect(header()).toHaveLength(2);
    cleanup();
    renderCard();
    expect(header()).toHaveLength(3);
    expect(screen.getByText('Binance')).toBeInTheDocument();
  });

  it('offers the equity target and the account\'s own limits as hints, in its currency', () => {
    useRiskSettings.setState({ settings: { exchange_rules: { binance: { daily_loss_usd: 120, max_exposure_usd: 900, max_single_trade_usd: 80 } } } as never });
    renderCard(proposal({ risk_limits: {} }));
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    fireEvent.click(screen.getByRole('button', { name: /tap to set run-specific limits/ }));
    const hint = (name: RegExp) => screen.getByRole('textbox', { name }).getAttribute('placeholder');
    expect([hint(/Target Equity \(USD\)/), hint(/Max loss \(USD\)/), hint(/Max exposure \(USD\)/), hint(/Max trade \(USD\)/)]).toEqual(['$1,050', '$120', '$900', '$80']);
    expect(screen.getByText(/Both these and your account settings/)).toBeInTheDocument();
  });

  it.each<[string, string, number]>([
    ['another exchange\'s equity', 'okx', 1000],
    ['an equity of 0', 'binance', 0],
  ])('with %s known, the equity target\'s hint is the example', (_name, venue, equity) => {
    useActiveAccountEquity.getState().setEquity(equity, venue, 0, null, 'test');
    renderCard();
    fireEvent.click(screen.getByRole('button', { name: 'Tweak' }));
    expect(screen.getByRole('textbox', { name: /Target Equity \(USD\)/ })).toHaveAttribute('placeholder', 'e.g. 1000');
  });

  it.each([['on the desktop', true], ['in a browser', false]])('a superseded proposal offers nothing %s', (_name, desktop) => {
    if (!desktop) {
      shell?.uninstall();
      shell = null;
    }
    renderCard(proposal(), { superseded: true });
    expect(screen.queryByText(/This device:|Auto Mode runs in the desktop app/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Turn on Didizaza Duvizeze' })).toBeNull();
  });
});

describe('goal progress', () => {
  it.each([
    ['half way to the target equity', { target_equity_usd: 1100 }, 1050, 0, [['equity', 50]]],
    ['below the start', { target_equity_usd: 1100 }, 950, 0, [['equity', 0]]],
    ['return beyond its target', { target_return_pct: 2 }, 1030, 0, [['return', 100]]],
    ['time beyond its limit', { time_limit_ms: 30 * 60_000 }, 1000, 45 * 60_000, [['time', 100]]],
  ])('%s', (_name, goal, equity, elapsed, expected) => {
    const axes = goalProgressAxes(makeRun({ goal, current_equity_usd: equity }), T0 + elapsed);
    expect(axes.map((a) => [a.kind, a.pct])).toEqual(expected);
  });

  it('marks every largest axis critical and shows none without a start equity', () => {
    const axes = goalProgressAxes(makeRun({ goal: { target_equity_usd: 1100, target_return_pct: 5, time_limit_ms: HOUR }, current_equity_usd: 1050 }), T0 + HOUR / 2);
    expect(axes.map((a) => [a.kind, a.pct, a.isCritical])).toEqual([['equity', 50, false], ['return', 100, true], ['time', 50, false]]);
    const tie = goalProgressAxes(makeRun({ goal: { target_equity_usd: 1100, time_limit_ms: HOUR }, current_equity_usd: 1050 }), T0 + HOUR / 2);
    expect(tie.map((a) => a.isCritical)).toEqual([true, true]);
    expect(goalProgressAxes(makeRun({ start_equity_usd: 0, goal: { target_equity_usd: 1100 } }))).toEqual([]);
  });

  it.each([[59_999, '59s'], [61_000, '1m 01s'], [3_723_000, '1h 02m'], [-5, '0s']])('formatElapsed(%d) is %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe('run views', () => {
  beforeEach(() => {
    shell = installFakeShell({ insomnia_run_save: () => null, ...runEndNotes().handlers });
  });

  it('the chip lists running runs and halts from the list with "user halted"', async () => {
    useSessions.setState({ currentId: 's-2', sessions: [{ id: 's-1', threadId: 'th-1', title: 'BTC scalp', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'paper', exchange: 'binance' }] });
    useAutoRunStore.setState({ runs: [makeRun(), makeRun({ id: 'old', fromHistory: true }), makeRun({ id: 'gone', phase: 'halted' })] });
    render(<AutoRunChip />);
    fireEvent.click(screen.getByTestId('auto-runs-chip'));
    expect(screen.getAllByTestId('auto-run-card')).toHaveLength(1);
    expect(screen.getByText('BTC scalp')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Revisit chat' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Halt' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm halt' }));
    await driverSettled();
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ phase: 'halted', end_reason: 'user halted' });
    await act(() => savesSettled());
    expect(screen.queryByTestId('auto-runs-chip')).toBeNull();
  });

  it('finds the run\'s conversation by its thread once it holds a new id, and opens it', async () => {
    // Restored from the cloud copy: the conversation of thread th-1 is now s-th-1.
    const restored = { id: 's-th-1', threadId: 'th-1', title: 'BTC scalp', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'paper' as const, exchange: 'binance' };
    useSessions.setState({ currentId: 's-new', sessions: [restored, { ...restored, id: 's-new', threadId: 'th-2', title: 'New' }] });
    useAutoRunStore.setState({ runs: [makeRun({ origin_session_id: 's-gone', threadId: 'th-1' })] });
    expect(conversationRun(useAutoRunStore.getState().runs, 's-th-1', 'th-1')?.id).toBe('run-1');
    expect(conversationRun(useAutoRunStore.getState().runs, 's-new', 'th-2')).toBeNull();
    expect(chatConversationRun(useAutoRunStore.getState().runs, 's-th-1', 'th-1')?.id).toBe('run-1');
    render(<AutoRunChip />);
    fireEvent.click(screen.getByTestId('auto-runs-chip'));
    expect(screen.getByText('BTC scalp')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Revisit chat' }));
    await vi.waitFor(() => expect(useSessions.getState().currentId).toBe('s-th-1'));
  });

  it('the banner says halted only once the halt is stored, tried again while the store is busy, then shows the reason and can be dismissed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const attempts: Array<ReturnType<typeof deferred>> = [];
    shell!.handle('insomnia_run_save', () => {
      const d = deferred();
      attempts.push(d);
      return d.promise;
    });
    useAutoRunStore.setState({ runs: [makeRun({ goal: { target_equity_usd: 1100, exchange: 'binance' }, current_equity_usd: 1050 })] });
    const Banner = () => {
      const run = useAutoRunStore((s) => s.runs[0]);
      return run ? <AutoRunBanner run={run} /> : null;
    };
    render(<Banner />);
    const banner = () => screen.getByTestId('auto-run-banner');
    expect(banner()).toHaveTextContent('+5.00%');
    expect(screen.getByTestId('axis-equity')).toHaveTextContent('50%');
    fireEvent.click(screen.getByRole('button', { name: 'Halt' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, halt' }));
    // Nothing drives the run any more, but it is not called halted while its row is not stored.
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ phase: 'halted', end_reason: 'user halted from chat banner' });
    expect(banner().dataset.phase).toBe('ending');
    expect(banner()).toHaveTextContent('stopping, saving…');
    expect(banner()).not.toHaveTextContent('halted');
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
    // The store is busy (another process holds state.db): the write fails and is tried again.
    attempts[0]!.reject('insomnia_run_save: database is locked');
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(attempts).toHaveLength(2);
    expect(banner().dataset.phase).toBe('ending');
    attempts[1]!.resolve(null);
    await act(() => savesSettled());
    expect(banner().dataset.phase).toBe('halted');
    // The stored reason is the machine's; the banner says it in the user's words.
    expect(screen.getByTestId('auto-run-reason')).toHaveTextContent(/^· user halted$/);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(useAutoRunStore.getState().runs[0]!.bannerDismissed).toBe(true);
  });

  // Every end of a run, each with the same busy store: the chat's summary card, like the banner,
  // says the run ended only once that end is stored.
  it.each<[string, () => void, string]>([
    ['the user\'s Halt', () => useAutoRunStore.getState().halt('run-1', 'user halted from chat banner'), 'halted'],
    ['a loss limit', () => useAutoRunStore.getState().engineHalt('run-1', 'max loss $50.00 reached', 940), 'halted'],
    ['the end time', () => useAutoRunStore.getState().engineComplete('run-1', 'time limit reached', 1000), 'times_up'],
    ['the kill switch', () => useTradingState.setState({ killSwitchOn: true }), 'halted'],
    ['an account stop', () => useTradingState.setState({ stoppedExchanges: { 'binance#testnet': { reason: 'x', setAt: T0, mode: 'cancel', actions: null } } }), 'halted'],
  ])('ended by %s while the store is busy, the chat shows no summary of the run until its end is stored', async (_name, endIt, outcome) => {
    const saved = deferred();
    shell!.handle('insomnia_run_save', () => saved.promise);
    useAutoRunStore.setState({ runs: [makeRun({ summary_text: 'Bought 0.01 BTC.' })] });
    render(<RunSummaryRow item={{ id: 'ins-summary-run-1', kind: 'insomnia_summary', text: '', meta: 'run-1' }} superseded={false} send={() => undefined} />);
    act(endIt);
    expect(useAutoRunStore.getState().runs[0]).toMatchObject({ phase: outcome === 'times_up' ? 'complete' : 'halted', endUnsaved: true });
    expect(document.querySelector('[data-run-summary]')).toBeNull();
    saved.resolve(null);
    await act(() => savesSettled());
    expect(document.querySelector('[data-run-summary]')?.getAttribute('data-run-summary')).toBe(outcome);
    useTradingState.setState({ killSwitchOn: false, stoppedExchanges: {} });
  });

  it('a new run in the banner\'s place opens without the question asked of the run before', async () => {
    useAutoRunStore.setState({ runs: [makeRun({ id: 'first' })] });
    const Banner = () => {
      const run = useAutoRunStore((s) => s.runs.find((r) => r.phase === 'running') ?? s.runs.at(-1));
      return run ? <AutoRunBanner run={run} /> : null;
    };
    render(<Banner />);
    fireEvent.click(screen.getByRole('button', { name: 'Halt' }));
    expect(screen.getByText('Halt run?')).toBeInTheDocument();
    // The run ends another way (its end time) while the question is open; the next run takes its place.
    act(() => useAutoRunStore.getState().engineComplete('first', 'time limit reached', 1000));
    act(() => useAutoRunStore.setState({ runs: [...useAutoRunStore.getState().runs, makeRun({ id: 'second' })] }));
    expect(screen.getByTestId('auto-run-banner').dataset.phase).toBe('running');
    expect(screen.queryByText('Halt run?')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Yes, halt' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Halt' })).toBeInTheDocument();
    await act(() => savesSettled());
  });

  // The run trades a binance paper account in dollars; the user has moved to another account of binance, in euros.
  it.each<[string, 'card' | 'banner', boolean]>([
    ['the card, another paper account', 'card', true],
    ['the card, the live account', 'card', false],
    ['the banner, another paper account', 'banner', true],
    ['the banner, the live account', 'banner', false],
  ])('%s: the run\'s own equity in its own currency', (_name, view, paper) => {
    recordAccountCurrency('binance', paper, 'eur-acct', 'EUR');
    useTradingState.setState({ activeExchange: 'binance', paperMode: paper, activeExchangeAccountId: 'eur-acct' });
    useActiveAccountEquity.getState().setEquity(50_000, 'binance', 0, 'eur-acct', paper ? 'test' : 'live');
    const run = makeRun({
      goal: { target_equity_usd: 1100, exchange: 'binance' }, cash_mode: 'test', account_id: 'usd-paper', start_equity_usd: 1000, current_equity_usd: 1050,
    });
    useAutoRunStore.setState({ runs: [run] });
    render(view === 'card' ? <AutoRunChip /> : <AutoRunBanner run={run} />);
    if (view === 'card') fireEvent.click(screen.getByTestId('auto-runs-chip'));
    const shown = document.body.textContent ?? '';
    expect(shown).toContain('$1,050');
    expect(shown).not.toMatch(/50,000|€/);
  });

  it('without a start equity the banner is syncing', () => {
    render(<AutoRunBanner run={makeRun({ start_equity_usd: 0, goal: { target_equity_usd: 1100 } })} />);
    expect(screen.getByText('syncing equity…')).toBeInTheDocument();
  });
});

describe('the run\'s single-trade limit', () => {
  const order = (params: Record<string, unknown>, toolName = 'place_order', threadId: string | null = 'th-1') => ({ threadId, toolName, params });
  const driven = (fields: Parameters<typeof makeRun>[0] = {}) => makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 200 }, ...fields });
  const over = order({ symbol: 'BTC/USDT', price: 300, qty: 1 });

  beforeEach(() => {
    useAutoRunStore.setState({ runs: [driven()] });
    useAutoEngineStatus.setState({ runId: 'run-1', inCheck: true });
  });

  it.each([
    ['an order above the limit is declined', over, 'decline'],
    ['an order within the limit passes', order({ symbol: 'BTC/USDT', side: 'buy', price: 100, qty: 2 }), null],
    ['a limit without its side may be a sell filling at the market', order({ symbol: 'BTC/USDT', price: 100, qty: 2 }), 'decline'],
    ['a market order is valued at the live price', order({ symbol: 'BTC/USDT', qty: 0.01 }), 'decline'],
    ['a market order without a known price is declined', order({ symbol: 'ETH/USDT', qty: 1 }), 'decline'],
    ['a market order without a readable symbol is declined', order({ symbol: 5, qty: 1 }), 'decline'],
    ['another conversation\'s order is not the run\'s', order({ price: 300, qty: 1 }, 'place_order', 'th-9'), null],
    ['an order from no conversation is the run\'s', order({ price: 300, qty: 1 }, 'place_order', null), 'decline'],
    ['a tool name written with blanks and capitals', order({ price: 300, qty: 1 }, ' Place  Order '), 'decline'],
    ['a tool that is not an order passes', order({ price: 300, qty: 1 }, 'get_quote'), null],
  ])('%s', (_name, request, action) => {
    useLivePrices.getState().ingest('binance', 'BTC/USDT', 50_000, Date.now(), 'poll');
    flushLivePrices();
    expect(judgeRunOrder(request)?.action ?? null).toBe(action);
  });

  it.each([
    ['a run without a limit', [driven({ goal: { exchange: 'binance' } })], over, null],
    ['a negative limit', [driven({ goal: { exchange: 'binance', max_single_trade_usd: -5 } })], over, null],
    ['a run that has ended', [driven({ phase: 'halted' })], over, null],
    ['the driven run behind another', [driven({ id: 'run-0', goal: { exchange: 'binance' } }), driven()], over, 'decline'],
    ['a run in no conversation judges every order', [driven({ threadId: null })], order({ price: 300, qty: 1 }, 'place_order', 'th-9'), 'decline'],
  ])('%s', (_name, runs, request, action) => {
    useAutoRunStore.setState({ runs });
    expect(judgeRunOrder(request)?.action ?? null).toBe(action);
  });

  it('answers the agent and tells the chat', () => {
    const decline = vi.fn();
    const lines: Array<[string, string]> = [];
    const params = { threadId: 'th-1', message: 'Allow the agent to run tool "Place Order"?', _meta: { tool_title: 'Place Order', tool_params: { symbol: 'BTC/USDT', side: 'buy', price: 300, qty: 1 } } };
    expect(screenRunApproval(params, decline, (id, text) => lines.push([id, text]))).toBe('declined');
    expect(decline).toHaveBeenCalledOnce();
    expect(lines).toEqual([[expect.stringMatching(/^ins-order-declined-\d+-\d+$/), "Order of $300.00 declined: above this run's max trade of $200.00."]]);
    useAutoRunStore.setState({ runs: [driven({ phase: 'halted' })] });
    expect(screenRunApproval(params, decline, () => undefined)).toBeNull();
  });

  it('an order without a known price is declined under the run, and the chat is told why', () => {
    const decline = vi.fn();
    const lines: string[] = [];
    expect(screenRunApproval({ threadId: 'th-1', _meta: { tool_title: 'Place Order', tool_params: { symbol: 'ETH/USDT', qty: 1 } } }, decline, (_id, text) => lines.push(text))).toBe('declined');
    expect(decline).toHaveBeenCalledOnce();
    expect(lines).toEqual(['Order declined: its worth could not be known, and this run allows no trade above $200.00.']);
  });

  it.each([
    ['no request', null, { threadId: null, toolName: '', params: {} }],
    ['a text', 'x', { threadId: null, toolName: '', params: {} }],
    ['a message naming no tool', { message: 'Allow this?' }, { threadId: null, toolName: '', params: {} }],
    ['the tool named only in the message', { message: 'Allow the agent to run tool "Place Order"?' }, { threadId: null, toolName: 'Place Order', params: {} }],
    ['the title before the message', { message: 'run tool "Get Quote"', _meta: { tool_title: 'Place Order' } }, { threadId: null, toolName: 'Place Order', params: {} }],
    ['a title that is no text', { message: 'run tool "Place Order"', _meta: { tool_title: 5 } }, { threadId: null, toolName: 'Place Order', params: {} }],
    ['empty details', { threadId: 7, _meta: null }, { threadId: null, toolName: '', params: {} }],
    ['empty parameters', { threadId: 'th-1', _meta: { tool_title: 'Place Order', tool_params: null } }, { threadId: 'th-1', toolName: 'Place Order', params: {} }],
  ])('reads a request with %s', (_name, params, expected) => {
    expect(approvalRequestOf(params)).toMatchObject(expected);
  });
});

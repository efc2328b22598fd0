import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { useRiskSettings } from '../src/agent/riskSettings';
import type { BridgeConnection } from '../src/core/bridge/types';
import { useI18n } from '../src/core/i18n/store';
import { useUiIntents } from '../src/core/intents';
import { useTradingState } from '../src/core/tradingState';
import { useOpenModals } from '../src/core/window/modals';
import { LanguageFlag, LanguageOptionList } from '../src/shell/language';
import {
  CHOOSER_TEXTS, LanguageChooser, PENDING_TOUR_KEY, RISK_WELCOME_SEEN_KEY, RiskWelcome, SignInScreen, TOUR_COMPLETED_KEY,
  riskWelcomeAccount,
} from '../src/shell/signin';

const initialI18n = useI18n.getState();
afterEach(() => {
  useI18n.setState(initialI18n, true);
  sessionStorage.clear();
  vi.useRealTimers();
});

describe('the sign-in screen', () => {
  let signIn: ReturnType<typeof vi.fn>;
  let signUp: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    signIn = vi.fn(async () => useAuthStore.setState({ busy: true }));
    signUp = vi.fn(async () => undefined);
    useAuthStore.setState({ busy: false, error: null, signIn, signUp } as never);
  });

  it('starts the sign-in once: both buttons wait on the browser', async () => {
    render(<SignInScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    const waiting = screen.getAllByRole('button', { name: 'Waiting on browser…' });
    expect(waiting).toHaveLength(2);
    for (const button of waiting) expect(button).toBeDisabled();
    await userEvent.click(waiting[0] as HTMLElement);
    expect(signIn).toHaveBeenCalledTimes(1);
    expect(signUp).not.toHaveBeenCalled();
  });

  it('creates an account through the sign-up', async () => {
    render(<SignInScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Create an account' }));
    expect(signUp).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, null],
    ['access_denied: user cancelled', 'Sign-in was cancelled. Please try again.'],
    ['token endpoint returned 502', 'We could not reach Orbeline. Check your connection and try again.'],
    ['something nobody expected', 'Sign-in did not finish. Please try again.'],
  ])('the error %j shows %j', (error, shown) => {
    useAuthStore.setState({ error });
    render(<SignInScreen />);
    const alert = screen.queryByRole('alert');
    if (shown === null) {
      expect(alert).toBeNull();
      expect(screen.getByText('Authenticates securely in your browser, then brings you right back.')).toBeInTheDocument();
    } else {
      expect(alert).toHaveTextContent(shown);
      expect(alert).toHaveAttribute('title', error);
      expect(screen.queryByText('Authenticates securely in your browser, then brings you right back.')).toBeNull();
    }
  });
});

describe('the language list and flags', () => {
  it('lists the fourteen languages in order with the current one checked', async () => {
    const onSelect = vi.fn();
    render(<LanguageOptionList value="de" onSelect={onSelect} columns={2} size="lg" />);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.getAttribute('data-language'))).toEqual(
      ['en', 'es', 'zh', 'ja', 'ko', 'de', 'fr', 'ar', 'pt', 'ru', 'tr', 'vi', 'hi', 'id'],
    );
    expect(options.filter((o) => o.getAttribute('aria-selected') === 'true').map((o) => o.textContent)).toEqual([
      'Deutsch (German)Germany, Switzerland, & Austria',
    ]);
    for (const option of options) expect(option).not.toHaveAttribute('lang');
    await userEvent.click(options[3] as HTMLElement);
    expect(onSelect).toHaveBeenCalledWith('ja');
  });

  it('names the regions of each language in the language shown', () => {
    useI18n.getState().setLanguage('de');
    render(<LanguageOptionList value="ja" onSelect={() => undefined} />);
    const option = (code: string) => screen.getAllByRole('option').find((o) => o.getAttribute('data-language') === code)!.textContent;
    expect([option('de'), option('ja'), option('ko')]).toEqual(['Deutsch (German)Deutschland, Schweiz und Österreich', '日本語 (Japanese)Japan', '한국어 (Korean)Südkorea']);
  });

  it('draws a flag for every language and nothing for other codes', () => {
    const { container } = render(
      <>
        {['en', 'es', 'zh', 'ja', 'ko', 'de', 'fr', 'ar', 'pt', 'ru', 'tr', 'vi', 'hi', 'id', 'xx', 'constructor'].map((code) => (
          <LanguageFlag key={code} code={code} />
        ))}
      </>,
    );
    const flags = [...container.querySelectorAll('svg[data-flag]')];
    expect(flags.map((f) => f.getAttribute('data-flag'))).toEqual(['en', 'es', 'zh', 'ja', 'ko', 'de', 'fr', 'ar', 'pt', 'ru', 'tr', 'vi', 'hi', 'id']);
    for (const flag of flags) {
      expect(flag.getAttribute('viewBox')).toBe('0 0 640 480');
      expect(flag.childElementCount).toBeGreaterThan(0);
    }
  });
});

describe('the first-run language chooser', () => {
  it('speaks the selection before anything is stored, and stores it on continue', async () => {
    useI18n.setState({ chosen: false, language: 'en' });
    render(<LanguageChooser />);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Choose your language');
    expect(screen.getByRole('button', { name: 'Continue' })).toHaveFocus();
    await userEvent.click(within(dialog).getByRole('option', { name: /Deutsch/ }));
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Sprache wählen');
    expect(within(dialog).getByRole('heading').parentElement).toHaveAttribute('lang', 'de-DE');
    expect(screen.getByRole('button', { name: 'Weiter' })).toHaveAttribute('lang', 'de-DE');
    // Only the card's own texts carry the selection's locale: the rows name themselves in their own
    // scripts without one, so their layout needs no font lookup per language.
    for (const row of within(dialog).getAllByRole('option')) expect(row.closest('[lang]') ?? document.documentElement).toBe(document.documentElement);
    expect(localStorage.getItem('vorn_app_language')).toBeNull();
    expect(useI18n.getState().language).toBe('en');
    await userEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    expect(localStorage.getItem('vorn_app_language')).toBe('de');
    expect(useI18n.getState()).toMatchObject({ language: 'de', chosen: true });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('preselects the current language and is absent once one was chosen', () => {
    useI18n.setState({ chosen: false, language: 'ja' });
    const view = render(<LanguageChooser />);
    expect(screen.getByRole('option', { selected: true })).toHaveAttribute('data-language', 'ja');
    expect(screen.getByRole('button', { name: CHOOSER_TEXTS.ja.button })).toBeInTheDocument();
    view.unmount();
    useI18n.setState({ chosen: true });
    render(<LanguageChooser />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('has the three texts in every language', () => {
    for (const texts of Object.values(CHOOSER_TEXTS)) {
      expect(Object.values(texts).every((text) => text.trim() !== '')).toBe(true);
    }
    expect(Object.keys(CHOOSER_TEXTS)).toHaveLength(14);
  });
});

function account(exchange: string, testnet: boolean, accountId?: string): BridgeConnection {
  return { exchange, testnet, accountId };
}

describe('which account the risk welcome speaks about', () => {
  const list = [account('binance', true, 'b-1'), account('okx', false, 'o-7')];
  it.each([
    ['nothing active: the first account', list, '', '', true, { exchange: 'binance', accountId: 'b-1', paper: true }],
    ['the active venue, its flag', list, 'okx', 'o-7', true, { exchange: 'okx', accountId: 'o-7', paper: false }],
    ['active venue without an id: the first id', list, 'okx', '', true, { exchange: 'okx', accountId: 'b-1', paper: false }],
    ['venue compared exactly: paper mode decides', list, 'OKX', 'x', false, { exchange: 'OKX', accountId: 'x', paper: false }],
    ['no accounts', [], '', '', true, { exchange: '', accountId: '', paper: true }],
  ])('%s', (_name, connected, exchange, accountId, paperMode, expected) => {
    expect(riskWelcomeAccount(connected, exchange, accountId, paperMode)).toEqual(expected);
  });
});

describe('the risk welcome', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
    useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
    useUiIntents.setState({ requestedModal: null });
  });

  const welcome = () => screen.queryByTestId('risk-welcome');
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('opens 1.2 s after start when accounts are already connected', () => {
    render(<RiskWelcome connected={[account('binance', true), account('okx', false)]} />);
    advance(1_199);
    expect(welcome()).toBeNull();
    advance(1);
    expect(welcome()).not.toBeNull();
    expect(useOpenModals.getState().openModals).toBe(1);
  });

  it('opens 0.8 s after the first account appears; another change before then cancels it', () => {
    const view = render(<RiskWelcome connected={[]} />);
    advance(5_000);
    view.rerender(<RiskWelcome connected={[account('binance', true)]} />);
    advance(500);
    view.rerender(<RiskWelcome connected={[account('binance', true), account('okx', false)]} />);
    advance(5_000);
    expect(welcome()).toBeNull();
    view.rerender(<RiskWelcome connected={[]} />);
    view.rerender(<RiskWelcome connected={[account('okx', false)]} />);
    advance(799);
    expect(welcome()).toBeNull();
    advance(1);
    expect(welcome()).not.toBeNull();
  });

  it('shows the limits of the account in its currency, without decimals', () => {
    useRiskSettings.setState({
      settings: { exchange_rules: { 'okx:live': { daily_loss_usd: 1234.56, max_single_trade_usd: 80, max_exposure_usd: 900, currency: 'EUR' } }, configured: true },
    });
    useTradingState.setState({ activeExchange: 'okx', paperMode: false });
    render(<RiskWelcome connected={[account('okx', false)]} />);
    advance(1_200);
    const tiles = screen.getAllByText(/€/).map((el) => el.textContent);
    expect(tiles).toEqual(['€1,235', '€80', '€900']);
    expect(screen.getByTestId('risk-welcome-mode')).toHaveTextContent('Live');
  });

  it('"Got it" closes for good and starts the tour half a second later', () => {
    const starts = vi.fn();
    window.addEventListener('vorn:start-tour', starts);
    sessionStorage.setItem(PENDING_TOUR_KEY, 'true');
    const view = render(<RiskWelcome connected={[account('binance', true)]} />);
    advance(1_200);
    act(() => screen.getByRole('button', { name: 'Got it, continue' }).click());
    expect(welcome()).toBeNull();
    expect(localStorage.getItem(RISK_WELCOME_SEEN_KEY)).toBe('true');
    expect(sessionStorage.getItem(PENDING_TOUR_KEY)).toBeNull();
    advance(499);
    expect(starts).not.toHaveBeenCalled();
    advance(1);
    expect(starts).toHaveBeenCalledTimes(1);
    // Another account later: never again.
    view.rerender(<RiskWelcome connected={[]} />);
    view.rerender(<RiskWelcome connected={[account('okx', false)]} />);
    advance(5_000);
    expect(welcome()).toBeNull();
    window.removeEventListener('vorn:start-tour', starts);
  });

  it('"Got it" with the tour done starts nothing', () => {
    const starts = vi.fn();
    window.addEventListener('vorn:start-tour', starts);
    localStorage.setItem(TOUR_COMPLETED_KEY, 'true');
    render(<RiskWelcome connected={[account('binance', true)]} />);
    advance(1_200);
    act(() => screen.getByRole('button', { name: 'Got it, continue' }).click());
    advance(5_000);
    expect(starts).not.toHaveBeenCalled();
    window.removeEventListener('vorn:start-tour', starts);
  });

  it.each([
    ['tour not done', false, 'true'],
    ['tour done', true, null],
  ])('"Customize" opens the risk tab of the settings (%s)', (_name, done, pending) => {
    if (done) localStorage.setItem(TOUR_COMPLETED_KEY, 'true');
    const tabs: unknown[] = [];
    const onTab = (event: Event) => tabs.push((event as CustomEvent).detail);
    window.addEventListener('vorn:switch-settings-tab', onTab);
    render(<RiskWelcome connected={[account('binance', true)]} />);
    advance(1_200);
    act(() => screen.getByRole('button', { name: 'Customize in Settings' }).click());
    expect(welcome()).toBeNull();
    expect(useUiIntents.getState().requestedModal).toBe('settings');
    expect(sessionStorage.getItem(PENDING_TOUR_KEY)).toBe(pending);
    advance(99);
    expect(tabs).toEqual([]);
    advance(1);
    expect(tabs).toEqual(['risk']);
    window.removeEventListener('vorn:switch-settings-tab', onTab);
  });
});

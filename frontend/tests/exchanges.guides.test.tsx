// Connection guides: the built-in set, choosing a guide, drawing it (links only through openUrl,
// the address panel) and the help centre.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_STATIC_IPS } from '../src/core/endpoints';
import { useExchangeCatalog } from '../src/exchanges/catalog';
import { mergeSupported, useExchanges } from '../src/exchanges/connections';
import { ConnectGuideView, linkParts } from '../src/exchanges/ConnectGuideView';
import { connectGuides, defaultGuide, guideFor, type ConnectGuide } from '../src/exchanges/guides';
import { useToasts } from '../src/core/toast';
import { useI18n } from '../src/core/i18n/store';
import { HELP_SITE_URL, HelpCenter } from '../src/exchanges/HelpCenter';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

const PAPER = ['binance', 'binanceusdm', 'binancecoinm', 'bybit', 'okx', 'bitget', 'deribit', 'gemini', 'hyperliquid', 'exness',
  'pepperstone', 'icmarkets', 'xm', 'fxpro', 'hfm', 'axi', 'deriv', 'oanda', 'ctrader', 'mt5', 'mt4', 'tradelocker', 'dxtrade',
  'alpaca', 'ibkr', 'tradier', 'tradestation', 'tastytrade'];
const LIVE_ONLY = ['coinbase', 'kraken', 'kucoin', 'kucoinfutures', 'gateio', 'mexc', 'binanceus', 'robinhood', 'schwab', 'webull'];
const ENFORCED = ['binance', 'binanceusdm', 'binancecoinm', 'bybit', 'okx', 'bitget', 'deribit', 'gemini'];

beforeEach(() => {
  // The address panel asks the backend; here none is reached and the built-in pair stays.
  useExchangeCatalog.setState({ fetchStaticIps: async () => [...BUILTIN_STATIC_IPS], load: async () => undefined, entries: {} });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the built-in guides', () => {
  it('cover the 38 venues, paper where it exists, cTrader for three brokers', () => {
    const guides = connectGuides();
    expect(Object.keys(guides).sort()).toEqual([...PAPER, ...LIVE_ONLY].sort());
    expect(Object.keys(guides).filter((id) => guides[id]!.paper).sort()).toEqual([...PAPER].sort());
    expect(Object.keys(guides).filter((id) => guides[id]!.ctrader).sort()).toEqual(['fxpro', 'icmarkets', 'pepperstone']);
  });

  it.each([
    ...ENFORCED.flatMap((id) => [[id, false, 'enforced'], [id, true, 'enforced']]),
    ['coinbase', false, 'enforced'], ['kraken', false, 'enforced'], ['kucoin', false, 'enforced'], ['kucoinfutures', false, 'enforced'],
    ['gateio', false, 'user_checked'], ['mexc', false, 'user_checked'], ['binanceus', false, 'user_checked'],
    ['exness', false, 'cannot_move_money'], ['mt4', true, 'cannot_move_money'], ['alpaca', false, 'cannot_move_money'], ['hyperliquid', true, 'cannot_move_money'],
  ] as Array<[string, boolean, string]>)('%s (paper %s) is %s', (id, paper, check) => {
    expect(guideFor(id, paper)?.withdrawCheck).toBe(check);
  });

  it('shapes the guides by the kind of venue', () => {
    expect(guideFor('bybit', false)?.steps.map((s) => s.kind)).toEqual(['link', 'create', 'permissions', 'ip_whitelist', 'copy', 'paste']);
    expect(guideFor('bybit', false)?.ipWhitelist).toBe(true);
    expect(guideFor('bybit', true)?.steps.map((s) => s.kind)).toEqual(['link', 'create', 'permissions', 'copy', 'paste']);
    expect(guideFor('xm', false)?.steps).toHaveLength(4);
    for (const guide of [guideFor('tradelocker', false), guideFor('alpaca', true), guideFor('dxtrade', false)]) {
      expect(guide!.steps.length).toBeGreaterThanOrEqual(3);
      expect(guide!.steps.length).toBeLessThanOrEqual(5);
    }
  });

  it('chooses by venue, mode and platform', () => {
    expect(guideFor('coinbase', true)).toBeUndefined();
    const guides = connectGuides();
    expect(guideFor('Pepperstone', false, true)).toEqual(guides.pepperstone!.ctrader!.live);
    expect(guideFor('pepperstone', true, false)).toEqual(guides.pepperstone!.paper);
    expect(guideFor('exness', true, true)).toEqual(guides.exness!.paper);
    expect(guideFor('nowhere', false)).toBeUndefined();
  });

  it('names any broker once, as "your broker"', () => {
    const texts = (g: ConnectGuide | undefined) => [g?.intro, ...(g?.steps ?? []).flatMap((s) => [s.title, s.detail])].join(' ');
    for (const id of ['mt5', 'mt4']) {
      for (const paper of [false, true]) expect(texts(guideFor(id, paper))).not.toMatch(/your your|your broker broker/);
    }
    expect(guideFor('mt5', false)?.steps[0]?.title).toBe('Open your broker\'s client area');
    expect(guideFor('mt5', false)?.intro).toBe('Sign in with the MetaTrader 5 login of your broker\'s trading account. We run a private terminal for it.');
    expect(guideFor('exness', false)?.steps[0]?.title).toBe('Open your Exness client area');
  });

  // Built when shown: in the language of that moment, naming the button as the form labels it.
  it('is written in the interface language', () => {
    const texts = (g: ConnectGuide | undefined) => [g?.intro, ...(g?.steps ?? []).flatMap((s) => [s.title, s.detail, s.urlLabel])].filter(Boolean).join(' | ');
    const english = texts(guideFor('okx', true));
    try {
      useI18n.getState().setLanguage('de');
      const german = texts(guideFor('okx', true));
      expect(german).toContain('OKX hat eine eigene Testumgebung mit Demo-Guthaben.');
      expect(german).toContain('Füge sie unten ein und klicke auf **Demo verbinden**');
      expect(texts(guideFor('okx', false))).toContain('Wähle eine **Passphrase**');
      expect(texts(defaultGuide('Foo', 'https://l', 'h', true))).toContain('**Demo verbinden**');
      expect(german).not.toBe(english);
    } finally {
      useI18n.getState().setLanguage('en');
    }
    expect(texts(guideFor('okx', true))).toBe(english);
  });

  // Every venue's guide, of every kind (API key, MetaTrader, cTrader through a broker, token), in
  // every mode: no step of it is left as English has it.
  it.each(['de', 'es', 'fr', 'pt', 'ru', 'tr', 'id', 'vi', 'ar', 'hi', 'ja', 'ko', 'zh'])('%s: every guide is translated', (language) => {
    const texts = (): Array<[string, string]> => Object.entries(connectGuides()).flatMap(([id, v]) => ([
      ['live', v.live], ['paper', v.paper], ['ctrader live', v.ctrader?.live], ['ctrader paper', v.ctrader?.paper],
    ] as Array<[string, ConnectGuide | undefined]>).flatMap(([mode, guide]) => (
      [guide?.intro, ...(guide?.steps ?? []).flatMap((s) => [s.title, s.detail, s.urlLabel])]
        .flatMap((text, i): Array<[string, string]> => (text ? [[`${id} ${mode} ${i}`, text]] : []))
    )));
    const english = new Map(texts());
    try {
      useI18n.getState().setLanguage(language);
      expect(texts().filter(([where, text]) => english.get(where) === text)).toEqual([]);
    } finally {
      useI18n.getState().setLanguage('en');
    }
  });

  it('builds a three-step default guide for the chosen mode', () => {
    const paper = defaultGuide('Foo', 'https://foo.example/live', 'Make a key', true, 'https://foo.example/demo', 'Make a demo key');
    expect(paper.steps.map((s) => [s.kind, s.title, s.url ?? s.detail])).toEqual([
      ['link', 'Open Foo', 'https://foo.example/demo'],
      ['create', 'Create your credentials', 'Make a demo key'],
      ['paste', 'Paste them below and click **Connect Paper**', undefined],
    ]);
    const live = defaultGuide('Foo', 'https://foo.example/live', 'Make a key', false);
    expect([live.steps[0]!.url, live.steps[1]!.detail, live.steps[2]!.title]).toEqual(['https://foo.example/live', 'Make a key', 'Paste them below and click **Connect Live**']);
    expect(live).toMatchObject({ ipWhitelist: false, withdrawCheck: 'user_checked' });
    expect(defaultGuide('Foo', 'https://l', 'h', true).steps[0]!.url).toBe('https://l');
  });
});

describe('links in guide texts', () => {
  it.each([
    ['Go to binance.com.', [['Go to '], ['binance.com', 'https://binance.com'], ['.']]],
    ['See https://x.example/a?b=1), then', [['See '], ['https://x.example/a?b=1', 'https://x.example/a?b=1'], ['), then']]],
    ['app.alpaca.markets/paper; done', [['app.alpaca.markets/paper', 'https://app.alpaca.markets/paper'], ['; done']]],
    ['broker.co.uk: ok', [['broker.co.uk', 'https://broker.co.uk'], [': ok']]],
    ['no link here, e.g. nothing', [['no link here, e.g. nothing']]],
  ])('%s', (text, parts) => {
    expect(linkParts(text).map((p) => (p.href ? [p.text, p.href] : [p.text]))).toEqual(parts);
  });
});

describe('ConnectGuideView', () => {
  const guide: ConnectGuide = {
    intro: 'Read **carefully**.',
    steps: [
      { kind: 'link', title: 'Open **the** page', url: 'javascript:alert(1)' },
      { kind: 'permissions', title: 'Permissions', detail: 'See venue.io.' },
      { kind: 'ip_whitelist', title: 'Allow our addresses' },
    ],
    permissions: { on: ['Read'], off: ['Withdraw'] },
    withdrawCheck: 'enforced',
  };

  it('opens links only through the shell, and a javascript: link not at all', async () => {
    const shell = installFakeShell({ open_external_url: () => null });
    const open = vi.spyOn(window, 'open');
    render(<ConnectGuideView guide={guide} paper={false} label="Venue" />);
    await userEvent.click(screen.getByRole('button', { name: 'Open the page' }));
    await userEvent.click(screen.getByRole('button', { name: 'venue.io' }));
    expect(shell.calls.map((c) => c.args?.url)).toEqual(['https://venue.io']);
    expect(open).not.toHaveBeenCalled();
    expect(document.querySelector('a[href]')).toBeNull();
  });

  it('shows the chips, the withdrawal line, and folds to its step count', async () => {
    render(<ConnectGuideView guide={guide} paper label="Venue" />);
    expect(screen.getByText('Read · ON')).toBeInTheDocument();
    expect(screen.getByText('Withdraw · OFF')).toBeInTheDocument();
    expect(screen.getByTestId('withdraw-line')).toHaveTextContent(
      'We reject API keys that can withdraw. Every key is tested before it is saved. Orbeline can and should only read and trade on Venue.');
    await userEvent.click(screen.getByRole('button', { name: /How to connect Venue in paper \(demo\) mode/ }));
    expect(screen.getByRole('button', { name: /3 steps/ })).toBeInTheDocument();
    expect(screen.queryByText('Read · ON')).toBeNull();
  });

  it('copies both addresses joined by a comma and says so for two seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void written.push(text) } });
    render(<ConnectGuideView guide={guide} paper={false} label="Venue" />);
    const panel = screen.getByTestId('ip-panel');
    fireEvent.click(within(panel).getByRole('button', { name: 'Copy both' }));
    await vi.waitFor(() => expect(within(panel).getByRole('button', { name: 'Copied both' })).toBeInTheDocument(), WAIT);
    expect(written).toEqual([BUILTIN_STATIC_IPS.join(',')]);
    act(() => vi.advanceTimersByTime(2_000));
    expect(within(panel).getByRole('button', { name: 'Copy both' })).toBeInTheDocument();
  });
});

describe('HelpCenter', () => {
  it('hands the full guides to the browser and says so, since the window itself does not change', async () => {
    const shell = installFakeShell({ open_external_url: () => null });
    useToasts.setState({ toasts: [] });
    render(<HelpCenter open onClose={() => undefined} />);
    await userEvent.click(screen.getAllByRole('button', { name: 'Full guides on orbeline.app' })[0]!);
    expect(shell.calls.map((c) => c.args?.url)).toEqual([HELP_SITE_URL]);
    expect(useToasts.getState().toasts.map((x) => [x.tone, x.title, x.body])).toEqual([['info', 'The guides open in your browser', HELP_SITE_URL]]);
    shell.uninstall();
  });

  it('opens a venue guide, prefers the catalogue\'s, and offers paper only where it exists', async () => {
    const catalogGuide: ConnectGuide = { steps: [{ kind: 'info', title: 'Catalogue step for OKX' }], withdrawCheck: 'enforced' };
    useExchangeCatalog.setState({ entries: { okx: { id: 'okx', guide: { paper: catalogGuide } } } });
    render(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" />);
    const okx = document.querySelector('[data-venue="okx"]') as HTMLElement;
    await userEvent.click(within(okx).getByRole('button', { name: /OKX/ }));
    expect(within(okx).getByText('Catalogue step for OKX')).toBeInTheDocument();
    await userEvent.click(within(okx).getByRole('tab', { name: 'Live' }));
    expect(within(okx).getByText('Open the OKX API page')).toBeInTheDocument();
    const coinbase = document.querySelector('[data-venue="coinbase"]') as HTMLElement;
    expect(coinbase).toHaveTextContent('Live only');
    await userEvent.click(within(coinbase).getByRole('button', { name: /Coinbase/ }));
    expect(within(coinbase).queryByRole('tab', { name: 'Paper (demo)' })).toBeNull();
    expect(within(coinbase).getByText('Open the Coinbase API page')).toBeInTheDocument();
    expect(document.querySelector('[data-venue="okx"] [data-testid="connect-guide"]')).toBeNull();
  });

  it('lists only venues the connect window offers, and points there instead of a form below', async () => {
    useExchanges.setState({ supported: mergeSupported([]) });
    const { unmount } = render(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" />);
    const listed = () => [...document.querySelectorAll('[data-venue]')].map((e) => e.getAttribute('data-venue'));
    expect(listed()).not.toContain('kucoin');
    expect(listed()).not.toContain('robinhood');
    expect(listed()).toContain('binance');
    const bybit = document.querySelector('[data-venue="bybit"]') as HTMLElement;
    await userEvent.click(within(bybit).getByRole('button', { name: /Bybit/ }));
    await userEvent.click(within(bybit).getByRole('tab', { name: 'Live' }));
    expect(bybit).not.toHaveTextContent(/below/);
    expect(bybit).toHaveTextContent('Enter them when you connect Bybit under Exchanges and click Connect Live');
    unmount();
    // A venue the service adds to its list is offered, so its guide shows.
    useExchanges.setState({ supported: mergeSupported(['kucoin']) });
    render(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" />);
    expect(listed()).toContain('kucoin');
  });

  it('starts at the initial venue and tab, and each time at the initial section', async () => {
    const { rerender } = render(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" initialVenue="bybit" initialTab="live" />);
    const bybit = document.querySelector('[data-venue="bybit"]') as HTMLElement;
    expect(within(bybit).getByRole('tab', { name: 'Live' })).toHaveAttribute('aria-selected', 'true');
    await userEvent.click(screen.getByRole('button', { name: /Back to overview/ }));
    expect(screen.getByText('New to Orbeline?')).toBeInTheDocument();
    rerender(<HelpCenter open={false} onClose={() => undefined} initialSection="connect-exchange" />);
    rerender(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" />);
    expect(screen.getByText('Paper and live, step-by-step')).toBeInTheDocument();
  });

  it('closes and asks for the tour after 200 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const onClose = vi.fn();
    const tour = vi.fn();
    window.addEventListener('vorn:start-tour', tour);
    render(<HelpCenter open onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Tour' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(tour).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(200));
    expect(tour).toHaveBeenCalledTimes(1);
    window.removeEventListener('vorn:start-tour', tour);
  });

  it.each([
    ['paper-vs-live', 'When to go live'],
    ['risk-safety', 'Daily loss limit'],
    ['trading-modes', 'God State'],
    ['agent-tips', 'Plan before trading'],
    ['your-money', 'Keys are encrypted'],
  ] as const)('shows the %s section', (section, text) => {
    render(<HelpCenter open onClose={() => undefined} initialSection={section} />);
    expect(within(screen.getByTestId('help-body')).getByText(text)).toBeInTheDocument();
  });
});

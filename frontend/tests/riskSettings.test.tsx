import { act, renderHook } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExchangeRisk, RiskSettings } from '../src/agent/riskSettings';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

// The browser path reaches the API origin of the page's configuration: the fake backend.
let backend: FakeBackend;
let risk: typeof import('../src/agent/riskSettings');
let liveTarget: typeof import('../src/core/live/targets').liveTarget;

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  risk = await import('../src/agent/riskSettings');
  ({ liveTarget } = await import('../src/core/live/targets'));
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

const PAPER = { daily_loss_usd: 500, max_single_trade_usd: 250, max_exposure_usd: 2500, currency: 'USD' };
const LIVE = { daily_loss_usd: 200, max_single_trade_usd: 100, max_exposure_usd: 1000, currency: 'USD' };
const rule = (daily: number, single = 10, exposure = 100, currency?: string): ExchangeRisk => ({
  daily_loss_usd: daily, max_single_trade_usd: single, max_exposure_usd: exposure, ...(currency ? { currency } : {}),
});
const settingsOf = (rules: Record<string, ExchangeRisk>): RiskSettings => ({ exchange_rules: rules, configured: true });

describe('risk keys and look-up', () => {
  it.each([
    ['OKX#main', 'paper', undefined, 'okx:demo'],
    ['okx', 'live', 'default', 'okx:live'],
    [' Binance ', 'demo', 'acc1', 'binance:demo:acc1'],
    ['okx', 'live', '12345', 'okx:live:12345'],
    ['kraken', 'live', 'TESTNET', 'kraken:live'],
  ])('riskKey(%j, %j, %j) is %j', (exchange, mode, id, key) => {
    expect(risk.riskKey(exchange, mode, id)).toBe(key);
  });

  it.each<[string, Record<string, ExchangeRisk>, string, string, string | undefined, Partial<ExchangeRisk>]>([
    ['the account rule first', { 'binance:live:acc1': rule(1), 'binance:live': rule(2) }, 'binance', 'live', 'acc1', { daily_loss_usd: 1 }],
    ['account keys ignore case', { 'Binance:Live:ACC1': rule(3) }, 'binance', 'live', 'ACC1', { daily_loss_usd: 3 }],
    ['a paper account under its paper spelling', { 'binance:paper:acc1': rule(4) }, 'binance', 'demo', 'acc1', { daily_loss_usd: 4 }],
    ['a testnet account in the # form', { 'binance#testnet#acc1': rule(5) }, 'binance', 'paper', 'acc1', { daily_loss_usd: 5 }],
    ['the bare account key', { 'binance:acc1': rule(6) }, 'binance', 'live', 'acc1', { daily_loss_usd: 6 }],
    ['an unknown account falls back to the mode rule', { 'binance:live:acc1': rule(7), 'binance:live': rule(8) }, 'binance', 'live', 'acc2', { daily_loss_usd: 8 }],
    ['the only account rule serves a look-up without account', { 'binance:live:acc1': rule(9) }, 'binance', 'live', undefined, { daily_loss_usd: 9 }],
    ["the only account rule of this venue, beside another venue's", { 'binance:live:acc1': rule(9), 'kraken:live:acc2': rule(3) }, 'binance', 'live', undefined, { daily_loss_usd: 9 }],
    ['the only paper account rule serves a look-up without account', { 'binance:demo:acc1': rule(12) }, 'binance', 'paper', undefined, { daily_loss_usd: 12 }],
    ['two account rules give the defaults', { 'binance:live:acc1': rule(9), 'binance:live:acc2': rule(10) }, 'binance', 'live', undefined, LIVE],
    ['the exchange alone', { binance: rule(11) }, 'binance', 'demo', undefined, { daily_loss_usd: 11 }],
    ['nothing stored gives the paper defaults', {}, 'binance', 'demo', undefined, PAPER],
    ['a limit of 0 falls back to the default', { 'binance:demo': rule(0, 20, 30) }, 'binance', 'demo', undefined, { daily_loss_usd: 500, max_single_trade_usd: 20 }],
  ])('%s', (_case, rules, exchange, mode, id, expected) => {
    expect(risk.getExchangeRisk(settingsOf(rules), exchange, mode, id)).toMatchObject(expected);
  });
});

describe('parsing, checking and diffing', () => {
  it('parses stored settings, the older layout too', () => {
    expect(risk.parseSettings({ exchange_rules: { kraken: { daily_loss_usd: 50, max_single_trade_usd: '20', max_exposure_usd: 300, currency: ' eur ' }, 'okx:demo': { daily_loss_usd: 0 }, bad: 7 } })).toEqual({
      exchange_rules: {
        'kraken:live': { daily_loss_usd: 50, max_single_trade_usd: 20, max_exposure_usd: 300, currency: 'EUR' },
        'okx:demo': { daily_loss_usd: 500, max_single_trade_usd: 250, max_exposure_usd: 2500 },
      },
      configured: true,
    });
    expect(risk.parseSettings({ exchange_budgets: { 'coinbase:live': { daily_drawdown_usd: 40 } }, configured: false })).toEqual({
      exchange_rules: { 'coinbase:live': { daily_loss_usd: 40, max_single_trade_usd: 100, max_exposure_usd: 1000 } },
      configured: false,
    });
    expect(risk.parseSettings(null)).toEqual({ exchange_rules: {}, configured: false });
  });

  it.each([
    [null, 'Each limit must be a number of at least $1.'],
    [rule(0), 'Each limit must be a number of at least $1.'],
    [{ ...rule(5), max_exposure_usd: Number.NaN }, 'Each limit must'],
    [rule(0, 5, 5, 'EUR'), '€1'],
    [rule(1, 1, 1), null],
  ])('validates %j', (value, message) => {
    const result = risk.validateExchangeRisk(value);
    if (message === null) expect(result).toBeNull();
    else expect(result).toContain(message);
  });

  it('finds the first limit under an account minimum unless the backend enforces that value', () => {
    expect(risk.belowAccountMinimum(rule(5, 50, 500), null, 1)).toBeNull();
    expect(risk.belowAccountMinimum(rule(50, 5, 3), null, 10)).toBe('max_single_trade_usd');
    expect(risk.belowAccountMinimum(rule(50, 5, 3), rule(50, 5, 100), 10)).toBe('max_exposure_usd');
    expect(risk.belowAccountMinimum(rule(50, 5, 3), rule(50, 5, 100, 'EUR'), 10)).toBe('max_single_trade_usd');
    expect(risk.isModeDefaultRisk(rule(200, 100, 1000))).toBe(true);
    expect(risk.isModeDefaultRisk(rule(200, 250, 1000))).toBe(false);
  });

  it('sends changed and new rules, their currency when named, and removed rules as null', () => {
    const old = { a: rule(1), b: rule(2, 10, 100, 'EUR'), gone: rule(3) };
    expect(risk.diffExchangeRules(old, { a: rule(1), b: rule(2, 10, 100, 'USD'), c: rule(4) })).toEqual({
      b: rule(2, 10, 100, 'USD'), c: rule(4), gone: null,
    });
    expect(risk.diffExchangeRules(old, { ...old, b: rule(2) })).toEqual({});
  });

  it.each([
    ['', 'Could not save settings. Check your connection and try again.'],
    ['below_minimum: kraken needs at least 10', 'kraken needs at least 10'],
    ['invalid_rule', 'Each limit must be a number of at least $1.'],
    ['quota reached', 'quota reached'],
  ])('save error %j reads %j', (text, shown) => {
    expect(risk.saveErrorText(text)).toContain(shown);
  });
});

describe('against the backend', () => {
  async function scenario(account: Record<string, unknown>) {
    await backend.scenario({ account });
    localStorage.setItem('orbeline.backend', backend.url);
    localStorage.setItem('orbeline.auth-token', 'tok');
    risk.useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: false });
  }
  const posts = () => backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/risk-settings');

  it('loads through the live target, saves and keeps what the backend answers', async () => {
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20) } } });
    await liveTarget('riskSettings')?.load();
    expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: true, settings: { exchange_rules: { 'binance:live': rule(20) }, configured: true } });
    const result = await risk.useRiskSettings.getState().setExchangeRisk('kraken', 'paper', rule(30, 20, 200), 'acc9');
    expect(result).toEqual({ ok: true });
    expect(posts()[0]?.body).toEqual({ exchange_rules: { 'kraken:demo:acc9': rule(30, 20, 200, 'USD') } });
    expect(risk.useRiskSettings.getState().settings.exchange_rules).toMatchObject({ 'binance:live': rule(20), 'kraken:demo:acc9': rule(30, 20, 200, 'USD') });
  });

  it('a load that fails only marks the store loaded, on both paths: the limits held stay, no defaults replace them', async () => {
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20) } } });
    await risk.useRiskSettings.getState().load();
    await backend.scenario({ routes: [{ path: '/state/risk-settings', status: 500, body: { error: 'down' } }] });
    risk.useRiskSettings.setState({ loaded: false });
    await risk.useRiskSettings.getState().load();
    expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: true, settings: { exchange_rules: { 'binance:live': rule(20) } } });

    const shell = installFakeShell({ api_get: () => {
      throw 'HTTP 500';
    } });
    risk.useRiskSettings.setState({ loaded: false });
    await risk.useRiskSettings.getState().load();
    expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: true, settings: { exchange_rules: { 'binance:live': rule(20) } } });
    shell.uninstall();
  });

  // Settings that cannot be read must not pass for "no limits stored": a reconnecting account would
  // then take the wizard's limits over its user's own.
  it.each<[string, unknown]>([
    ['an answer that is a list', [{ settings: { exchange_rules: {} } }]],
    ['an answer that is a number', 7],
    ['settings as text', { settings: 'binance:live' }],
    ['settings as a list', { settings: [{ 'binance:live': rule(5) }] }],
    ['rules as a list', { settings: { exchange_rules: [rule(5)], configured: true } }],
    ['rules as text', { settings: { exchange_rules: 'none' } }],
    ['older rules as a number', { settings: { exchange_budgets: 7 } }],
  ])('an unreadable answer (%s) keeps the limits held, counts as no answer and is reported once', async (_case, body) => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20) } } });
    await risk.useRiskSettings.getState().load();
    await backend.scenario({ routes: [{ path: '/state/risk-settings', body }] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    risk.useRiskSettings.setState({ loaded: false });
    expect(await risk.useRiskSettings.getState().load()).toBe(false);
    expect(await risk.useRiskSettings.getState().load()).toBe(false);
    expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: true, settings: { exchange_rules: { 'binance:live': rule(20) }, configured: true } });
    expect(warn.mock.calls.filter(([note]) => String(note).startsWith('[riskSettings'))).toHaveLength(1);
    warn.mockRestore();
  });

  it('reads the readable rules of an answer beside unreadable ones, and settings of null as none stored', async () => {
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20) } } });
    await backend.scenario({ routes: [{ path: '/state/risk-settings', body: { settings: { exchange_rules: { 'okx:live': rule(7), 'kraken:live': null, 'bybit:live': [1] }, extra: { deep: [[[1]]] } } } }] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await risk.useRiskSettings.getState().load()).toBe(true);
    expect(risk.useRiskSettings.getState().settings).toEqual({ exchange_rules: { 'okx:live': rule(7) }, configured: true });
    await backend.scenario({ routes: [{ path: '/state/risk-settings', body: { settings: null } }] });
    expect(await risk.useRiskSettings.getState().load()).toBe(true);
    expect(risk.useRiskSettings.getState().settings).toEqual({ exchange_rules: {}, configured: false });
  });

  it('a save answered with unreadable settings keeps the limits just saved', async () => {
    await scenario({ riskSettings: { exchange_rules: {} } });
    await risk.useRiskSettings.getState().load();
    await backend.scenario({ routes: [{ method: 'POST', path: '/state/risk-settings', body: { ok: true, settings: { exchange_rules: 'saved' } } }] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await risk.useRiskSettings.getState().save(settingsOf({ 'okx:live': rule(6) }))).toEqual({ ok: true });
    expect(risk.useRiskSettings.getState().settings.exchange_rules).toEqual({ 'okx:live': rule(6, 10, 100, 'USD') });
  });

  it('sends nothing for unchanged settings and nothing for an invalid rule', async () => {
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20) } } });
    await risk.useRiskSettings.getState().load();
    expect(await risk.useRiskSettings.getState().save(risk.useRiskSettings.getState().settings)).toEqual({ ok: true });
    const bad = await risk.useRiskSettings.getState().save(settingsOf({ 'binance:live': rule(0) }));
    expect(bad.ok).toBe(false);
    expect(bad.error).toContain('at least $1');
    expect(posts()).toEqual([]);
  });

  it('a refused save gives the reason and restores the previous limits', async () => {
    await scenario({ riskMinimum: 10, riskSettings: { exchange_rules: { 'binance:live': rule(20, 20, 200) } } });
    await risk.useRiskSettings.getState().load();
    const before = risk.useRiskSettings.getState().settings;
    const result = await risk.useRiskSettings.getState().save(settingsOf({ 'binance:live': rule(20, 5, 200) }));
    expect(result).toEqual({ ok: false, error: 'binance:live needs at least 10 for max_single_trade_usd' });
    expect(risk.useRiskSettings.getState().settings).toEqual(before);
  });

  it('a save that cannot reach the backend restores the limits (desktop)', async () => {
    const shell = installFakeShell({ api_post: () => {
      throw 'not signed in';
    } });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    risk.useRiskSettings.setState({ settings: settingsOf({ 'okx:live': rule(5) }) });
    const result = await risk.useRiskSettings.getState().save(settingsOf({ 'okx:live': rule(6) }));
    expect(result).toEqual({ ok: false, error: 'Could not save settings. Check your connection and try again.' });
    expect(risk.useRiskSettings.getState().settings.exchange_rules['okx:live']).toEqual(rule(5));
    shell.uninstall();
  });

  it("a save answered after the user changed is reported unsaved to its caller and leaves the next user's store alone", async () => {
    await scenario({ riskSettings: { exchange_rules: {} } });
    await risk.useRiskSettings.getState().load();
    await backend.scenario({ routes: [{ method: 'POST', path: '/state/risk-settings', held: true, body: { ok: true, settings: { exchange_rules: { 'okx:live': rule(6) } } } }] });
    const saving = risk.useRiskSettings.getState().save(settingsOf({ 'okx:live': rule(6) }));
    await vi.waitFor(() => expect(posts()).toHaveLength(1), WAIT);
    (await import('../src/core/userChange')).resetUserStores();
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    expect(await saving).toEqual({ ok: false, error: 'Could not save settings. Check your connection and try again.' });
    expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: false, settings: { exchange_rules: {}, configured: false } });
  });

  it.each([
    ['its detail', { ok: false, error: 'below_minimum', detail: 'binance:live needs at least 10' }, 'binance:live needs at least 10'],
    ['its error when the detail is empty', { ok: false, error: 'below_minimum: binance:live needs at least 10', detail: '' }, 'binance:live needs at least 10'],
    ['nothing readable', { ok: false, error: 7, detail: null }, 'Could not save settings. Check your connection and try again.'],
  ])('a refusal is told by %s', async (_name, answer, text) => {
    await backend.scenario({ routes: [{ method: 'POST', path: '/state/risk-settings', body: answer }] });
    expect(await risk.useRiskSettings.getState().save(settingsOf({ 'binance:live': rule(20, 5, 200) }))).toEqual({ ok: false, error: text });
  });

  it('sends a removed rule as null', async () => {
    await scenario({ riskSettings: { exchange_rules: { 'binance:live': rule(20), 'okx:live': rule(5) } } });
    await risk.useRiskSettings.getState().load();
    expect(await risk.useRiskSettings.getState().save(settingsOf({ 'binance:live': rule(20) }))).toEqual({ ok: true });
    expect(posts()[0]?.body).toEqual({ exchange_rules: { 'okx:live': null } });
  });

  const ONES = { daily_loss_usd: 1, max_single_trade_usd: 1, max_exposure_usd: 1 };
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['limits of exactly 1, the minimum and the smallest order', { enforced: { ...ONES, currency: 'usd' }, minimum: 5, usdPerUnit: 0, smallestOrder: 0.5 },
      { enforced: { ...ONES, currency: 'USD' }, minimum: 5, usdPerUnit: null, smallestOrder: 0.5 }],
    ['an enforced limit missing', { enforced: { daily_loss_usd: 50, max_single_trade_usd: 5, currency: 'USD' } }, { enforced: null }],
    ['an enforced limit below 1', { enforced: { ...ONES, max_exposure_usd: 0.5, currency: 'USD' } }, { enforced: null }],
    ['enforced limits without their currency', { enforced: ONES }, { enforced: null }],
  ])('reads enforced limits only whole: %s', async (_case, answer, expected) => {
    await scenario({ riskDefaults: { 'kraken:live': { limits: null, ...answer } } });
    expect(await risk.fetchAccountLimitInfo('kraken:live')).toMatchObject(expected);
  });

  it('reads the backend limit information', async () => {
    await scenario({ riskDefaults: {
      'oanda:live': { limits: { daily_loss_usd: 150, max_single_trade_usd: 75, max_exposure_usd: 750, currency: 'gbp' }, enforced: { fx_unavailable: true }, minimum: 0.5, usdPerUnit: 1.27, smallestOrder: -1 },
    } });
    expect(await risk.fetchAccountLimitInfo('oanda:live')).toEqual({
      defaults: { daily_loss_usd: 150, max_single_trade_usd: 75, max_exposure_usd: 750, currency: 'GBP' },
      enforced: null, currency: 'GBP', minimum: 1, usdPerUnit: 1.27, smallestOrder: null,
    });
  });

  it('risk.useAccountRisk shows the enforced limits and ignores a late answer for an older account', async () => {
    const enforced = (daily: number) => ({ limits: null, enforced: { daily_loss_usd: daily, max_single_trade_usd: 9, max_exposure_usd: 99, currency: 'USD' } });
    const gates = new Map<string, () => void>();
    const shell = installFakeShell({
      api_get: (args) => {
        const key = decodeURIComponent(String(args?.path).split('key=')[1] ?? '');
        return new Promise((resolve) => gates.set(key, () => resolve(enforced(key === 'okx:live' ? 11 : 22))));
      },
    });
    risk.useRiskSettings.setState({ settings: settingsOf({}) });
    const { result, rerender } = renderHook(({ ex }) => risk.useAccountRisk(ex, 'live'), { initialProps: { ex: 'okx' } });
    expect(result.current).toMatchObject(LIVE);
    await vi.waitFor(() => expect(gates.has('okx:live')).toBe(true), WAIT);
    rerender({ ex: 'kraken' });
    await vi.waitFor(() => expect(gates.has('kraken:live')).toBe(true), WAIT);
    await act(async () => gates.get('kraken:live')?.());
    await vi.waitFor(() => expect(result.current.daily_loss_usd).toBe(22), WAIT);
    await act(async () => gates.get('okx:live')?.());
    expect(result.current.daily_loss_usd).toBe(22);
    // Until their own answer, another account and new settings show their own limits, not the last enforced ones.
    rerender({ ex: 'bybit' });
    expect(result.current).toMatchObject(LIVE);
    rerender({ ex: 'kraken' });
    act(() => risk.useRiskSettings.setState({ settings: settingsOf({ 'kraken:live': rule(33) }) }));
    expect(result.current.daily_loss_usd).toBe(33);
    shell.uninstall();
  });
});

describe('tool-server status', () => {
  beforeEach(() => risk.useMcpServerStatus.getState().reset());

  it('keeps the reported words, "unknown" without any, until reset', () => {
    const { setServer } = risk.useMcpServerStatus.getState();
    setServer('market', 'ready');
    setServer('broker', undefined);
    setServer('news', 'starting up');
    expect(risk.useMcpServerStatus.getState().servers).toEqual({ market: 'ready', broker: 'unknown', news: 'starting up' });
    risk.useMcpServerStatus.getState().reset();
    expect(risk.useMcpServerStatus.getState().servers).toEqual({});
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from './support/fakeShell';

type Intents = typeof import('../src/core/intents');
let intents: Intents;
let theme: typeof import('../src/core/theme');
let sounds: typeof import('../src/core/sounds/settings');
let models: typeof import('../src/account/models');
let trading: typeof import('../src/core/tradingState');

const CATALOGUE = [
  { slug: 'claude-sonnet-5', display: 'Claude Sonnet 5', provider: 'anthropic', cloud: 'vertex', description: '', sortOrder: 1 },
  { slug: 'gemini-3.8-flash', display: 'Gemini 3.8 Flash', provider: 'google', cloud: 'vertex', description: '', sortOrder: 2 },
  { slug: 'gpt-6', display: 'GPT-6', provider: 'openai', cloud: 'azure', description: '', sortOrder: 3 },
];

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000_000);
  localStorage.setItem('orbeline.theme', 'dark');
  intents = await import('../src/core/intents');
  theme = await import('../src/core/theme');
  sounds = await import('../src/core/sounds/settings');
  models = await import('../src/account/models');
  trading = await import('../src/core/tradingState');
  // Fresh modules: the dictionaries are read as the page reads them after its first paint.
  await (await import('../src/core/i18n/dictionaries')).loadAllDictionaries();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.documentElement.style.fontSize = '';
});

const at = (ms: number) => vi.setSystemTime(1_000_000 + ms);

describe('applyUiAction', () => {
  it('drops the same action within a second, without moving the memory', () => {
    intents.applyUiAction('set_theme', 'toggle');
    expect(theme.useTheme.getState().theme).toBe('light');
    at(400);
    intents.applyUiAction(' SET_THEME ', 'toggle');
    expect(theme.useTheme.getState().theme).toBe('light');
    at(999);
    intents.applyUiAction('set_theme', 'toggle');
    expect(theme.useTheme.getState().theme).toBe('light');
    at(1_200);
    intents.applyUiAction('set_theme', 'toggle');
    expect(theme.useTheme.getState().theme).toBe('dark');
  });

  it('compares object values by their JSON text, and a different value is no repeat', () => {
    intents.applyUiAction('set_setting', { setting: 'volume', value: '35%' });
    sounds.useSounds.getState().setVolume(0.9);
    intents.applyUiAction('set_setting', { setting: 'volume', value: '35%' });
    expect(sounds.useSounds.getState().volume).toBe(0.9);
    intents.applyUiAction('set_setting', { setting: 'volume', value: '36%' });
    expect(sounds.useSounds.getState().volume).toBe(0.36);
  });

  it.each([
    ['Kill-Switch', 'kill_switch', null],
    ['kill_switch', 'kill_switch', null],
    ['killswitch', 'kill_switch', null],
    ['EXCHANGES', 'exchanges', null],
    ['help', 'help', null],
    ['risk', 'settings', 'risk'],
    ['Memories', 'settings', 'memory'],
    ['god_state', 'settings', 'god'],
    ['god-mode', 'settings', 'god'],
    ['portfolio', null, null],
  ])('open_modal %j requests %j (tab %j)', (value, modal, tab) => {
    const tabs: unknown[] = [];
    const onTab = (event: Event) => tabs.push((event as CustomEvent).detail);
    window.addEventListener('vorn:switch-settings-tab', onTab);
    intents.applyUiAction('open_modal', value);
    window.removeEventListener('vorn:switch-settings-tab', onTab);
    expect(intents.useUiIntents.getState().requestedModal).toBe(modal);
    expect(tabs).toEqual(tab === null ? [] : [tab]);
  });

  it.each([
    ['volume', '35%', { volume: 0.35 }],
    ['volume', '250', { volume: 1 }],
    ['volume', '-5', { volume: 0 }],
    ['volume', '40 percent', { volume: 0.4 }],
    ['volume', 'loud', { volume: 0.8 }],
    ['sounds', 'Off', { enabled: false }],
    ['sounds', 'maybe', { enabled: true }],
    ['click_sounds', 'disabled', { uiClicks: false }],
    ['click_sounds', 'YES', { uiClicks: true }],
  ])('set_setting %s %j', (setting, value, expected) => {
    intents.applyUiAction('set_setting', { setting, value });
    expect(sounds.useSounds.getState()).toMatchObject(expected);
  });

  it.each([
    ['110', '110%'],
    ['120%', '120%'],
    ['115', ''],
    ['large', ''],
  ])('text_size %j applies %j', (value, applied) => {
    intents.applyUiAction('set_setting', { setting: 'TEXT_SIZE', value });
    expect(document.documentElement.style.fontSize).toBe(applied);
  });

  it.each([
    ['Gemini 3.8 Flash', 'gemini-3.8-flash'],
    ['gpt-6', 'gpt-6'],
    ['sonnet', 'claude-sonnet-5'],
    ['GPT 6', 'gpt-6'],
    ['llama', 'claude-sonnet-5'],
    ['   ', 'claude-sonnet-5'],
  ])('switch_model %j picks %j', (value, slug) => {
    models.useModelStore.setState({ models: CATALOGUE, slug: 'claude-sonnet-5' });
    intents.applyUiAction('switch_model', value);
    expect(models.useModelStore.getState().slug).toBe(slug);
  });

  it('matchModel uses the built-in list before a catalogue arrives', () => {
    expect(intents.matchModel('flash')).toBe('gemini-3.8-flash');
    expect(intents.matchModel('gemini-3.8-flash')).toBe('gemini-3.8-flash');
    expect(intents.matchModel('opus')).toBeNull();
  });

  it.each([
    ['set_theme', 42],
    ['switch_exchange', ''],
    ['set_prompt_mode', 'fast'],
    ['no_such_action', 'x'],
  ])('%s with %j changes nothing', (type, value) => {
    const before = { ...intents.useUiIntents.getState() };
    intents.applyUiAction(type, value);
    expect(intents.useUiIntents.getState()).toEqual(before);
    expect(theme.useTheme.getState().theme).toBe('dark');
  });

  it('passes prompt modes, exchange switches, languages and screener queries on', () => {
    const opened: unknown[] = [];
    intents.registerScreenerOpener((value) => opened.push(value));
    intents.applyUiAction('set_prompt_mode', 'PLAN');
    intents.applyUiAction('switch_exchange', 'Kraken ');
    intents.applyUiAction('open_screener', { view: 'heatmap' });
    intents.applyUiAction('set_language', 'de_DE');
    expect(intents.useUiIntents.getState()).toMatchObject({ requestedPromptMode: 'plan', requestedExchangeSwitch: 'Kraken ' });
    expect(opened).toEqual([{ view: 'heatmap' }]);
    expect(document.documentElement.lang).toMatch(/^de/);
  });

  it('follows the paper or live mode the shell switched to after approval', async () => {
    const shell = installFakeShell({ trading_config: () => ({ paper_mode: false }) });
    trading.useTradingState.setState({ paperMode: true });
    intents.applyUiAction('toggle_paper_live_mode', undefined);
    await vi.waitFor(() => expect(trading.useTradingState.getState().paperMode).toBe(false));
    expect(shell.calls.map((c) => c.command)).toEqual(['trading_config']);
    shell.uninstall();
  });
});

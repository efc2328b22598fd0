import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook, act } from '@testing-library/react';
import { useAuthStore } from '../src/account/auth';
import { cloudStateTiming } from '../src/agent/cloudState';
import { clearRulesCache } from '../src/agent/contextCaches';
import { useChartFocus } from '../src/charts/stage/focus';
import { buildSessionContext, languageRuleLines, resetRulesCache, standingRulesBlock } from '../src/agent/sessionContext';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { useExchanges } from '../src/exchanges/connections';
import { useRulesEditor } from '../src/shell/settings/rulesEditor';
import { installFakeShell } from './support/fakeShell';

interface World {
  config?: Record<string, unknown>;
  kill?: { active: boolean; reason: string | null };
  memories?: unknown[];
  localRules?: Record<string, string>;
  cloudRules?: Record<string, string>;
}

let saved: Array<[string, string]> = [];

function world(w: World = {}) {
  saved = [];
  installFakeShell({
    trading_config: () => ({ active_exchange: 'binance', active_exchange_account_id: null, paper_mode: true, ...w.config }),
    risk_kill_switch_status: () => ({ active: false, reason: null, set_at_ms: null, ...w.kill }),
    list_all_memories: () => w.memories ?? [],
    get_agent_rules: (args) => {
      const rules = w.localRules?.[String(args?.scopeKey)];
      return rules ? { scope_key: args?.scopeKey, rules, updated_at_ms: 1 } : null;
    },
    save_agent_rules: (args) => {
      saved.push([String(args?.scopeKey), String(args?.rules)]);
      return { scope_key: args?.scopeKey, rules: args?.rules, updated_at_ms: 2 };
    },
    api_get: (args) => {
      const key = new URLSearchParams(String(args?.path).split('?')[1] ?? '').get('account_key') ?? 'global';
      return { agent_rules: { rules: w.cloudRules?.[key] ?? '' } };
    },
    api_post: () => ({ ok: true }),
  });
}

const account = (patch: Record<string, unknown>) => ({ exchange: 'binance', testnet: true, accountId: 'acc1', accountName: 'Main', scopes: ['read', 'trade'], ...patch });

/** The positions of the given lines in the text, each of which must be there. */
function order(text: string, lines: readonly string[]): number[] {
  return lines.map((line) => {
    const at = text.indexOf(line);
    expect(at, `missing: ${line}`).toBeGreaterThanOrEqual(0);
    return at;
  });
}

beforeEach(() => {
  cloudStateTiming.retryDelaysMs = [];
  clearRulesCache();
  useAuthStore.setState({ session: { email: 'jane.doe@x.test', name: 'Jane Doe', picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 } });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true, killSwitchOn: false, killSwitchReason: null, stoppedExchanges: {} });
  useExchanges.setState({ connected: [account({})] as never });
});

afterEach(() => {
  vi.useRealTimers();
  resetUserStores();
});

describe('the session context by scope', () => {
  it('describes the focused chart after the chart tools, before the language lines', async () => {
    world();
    useChartFocus.setState({ focus: { symbol: 'ETH/USDT', timeframe: '4h', exchange: 'binance', indicators: [], chartType: 'candles' } });
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    const chart = 'Chart on screen: ETH/USDT 4h on binance. No indicators on it. No drawings on it.';
    expect(text).toContain(`draw what you find.\n${chart}\n    ${languageRuleLines()[0]}`);
    useChartFocus.setState({ focus: null });
  });

  it('without an exchange is the onboarding briefing, marker first, with the language lines last', async () => {
    world({ config: { active_exchange: '' } });
    useAuthStore.setState({ session: { email: 'sam@x.test', name: null, picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 } });
    const text = await buildSessionContext('default', false, '', true);
    const lines = text.split('\n');
    expect(lines[0]).toBe('ONBOARDING_MODE_COMPLETE_INSTRUCTIONS');
    expect(text).toContain('NO EXCHANGE CONNECTED - SETUP MODE');
    expect(text).toContain("You are Orbeline, a friendly trading assistant. The user's name is sam.");
    expect(lines.slice(-2)).toEqual(languageRuleLines());
    expect(text).not.toContain('</context>');
  });

  it('a paper account: every section in its order, ending with the context tag', async () => {
    world();
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    order(text, [
      'SESSION MODE: PAPER (demo) - NO REAL MONEY', 'ACTIVE EXCHANGE: BINANCE', 'ACCOUNT NAME: Main', 'ACCOUNT ID: acc1',
      'LIVE ACCOUNT SNAPSHOT (read before every response)', 'Daily loss limit (Binance): $500', 'Max single trade: $250', 'Max open exposure: $2500',
      'ABSOLUTE RULES - NO EXCEPTIONS', '<context>', '## Session Context (auto-injected, current as of thread start)',
      'Always address the user as Jane.', '**Mode: PAPER (demo).**', '**Active Exchange:** Binance (binance) | **Asset Class:** CRYPTO',
      'TRADABLE: CRYPTO PAIRS ONLY', '**Account (PAPER: Binance, exchange demo account):**', '- Market hours: trades 24/7',
      '**Risk Parameters (Binance · Account acc1 — strictly per connected exchange account, independent):**',
      '**Supported Exchanges (answer from this list — ZERO tool calls needed):**', '**TOOL ROUTING RULES (read before every tool call):**',
      '**Available Tools (MCP):**', 'Active exchange: "binance". This is your ENTIRE UNIVERSE.', '<sentinel_proposal>', '<auto_mode_proposal>',
      '**Workflow guidance:**', '<chart symbol="SYMBOL" tf="1h"/>',
    ]).reduce((a, b) => (expect(b).toBeGreaterThan(a), b));
    expect(text.endsWith('</context>')).toBe(true);
    expect(text).not.toContain('Chart on screen');
    expect(text).not.toContain('Connected with scopes');
    expect(text).not.toMatch(/GOD STATE ACTIVE|PLAN MODE ACTIVE|KILL SWITCH ACTIVE|Memories \(from past/);
  });

  it('a live account names its scopes; one that is not connected gets the warning instead', async () => {
    world();
    useExchanges.setState({ connected: [account({ testnet: false })] as never });
    const live = await buildSessionContext('default', false, 'binance', false, 'acc1');
    expect(live).toContain('SESSION MODE: LIVE -- REAL MONEY AT RISK');
    expect(live).toContain('Connected with scopes: read, trade');
    const missing = await buildSessionContext('default', false, 'binance', false, 'acc-gone');
    expect(missing).not.toContain('Connected with scopes');
    expect(missing).toContain('is not connected in the app for this account');
  });

  it('the global kill switch beats an account stop', async () => {
    world({ kill: { active: true, reason: 'panic' } });
    useTradingState.setState({ stoppedExchanges: { 'binance#testnet#acc1': { reason: 'Daily loss cap', setAt: 1, mode: 'flatten', actions: null } } });
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    expect(text).toContain('- 🚨 CRITICAL: KILL SWITCH ACTIVE — All trading is halted (panic). You MUST still respond normally to Jane in chat');
    expect(text).not.toContain('⛔');
  });

  it.each<[string, Record<string, string>, string | null]>([
    ['the account key first', { 'binance#testnet#acc1': 'Account cap', 'binance#testnet': 'Mode stop', binance: 'Venue stop' }, 'Account cap'],
    ['then the mode key', { 'binance#testnet': 'Mode stop', binance: 'Venue stop' }, 'Mode stop'],
    ['then the bare exchange', { binance: 'Venue stop' }, 'Venue stop'],
    ['never the other mode', { 'binance#live': 'Live stop' }, null],
    ['the daily-loss wording', { 'binance#testnet#acc1': 'Maximum daily LOSS reached' }, 'Maximum daily LOSS reached'],
  ])('an account stop: %s', async (_case, stops, reason) => {
    world();
    const entries = Object.fromEntries(Object.entries(stops).map(([k, r]) => [k, { reason: r, setAt: 1, mode: 'cancel' as const, actions: null }]));
    useTradingState.setState({ stoppedExchanges: entries });
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    if (reason === null) {
      expect(text).not.toContain('⛔');
      return;
    }
    expect(text).toContain(`- ⛔ KILL SWITCH ACTIVE ON BINANCE (acc1): Trading on this connected account is STOPPED (${reason}).`);
    expect(text.includes('The daily loss limit was reached: the server cancelled every order')).toBe(/daily loss/i.test(reason));
    expect(text).toContain('do NOT execute any buy, sell, or order actions on this account until resumed.');
  });

  it('leaves out memories of another account and groups the rest', async () => {
    world({
      memories: [
        { id: 1, content: 'Likes BTC', category: 'paper:preference', exchange: 'binance', account_id: 'acc1' },
        { id: 2, content: 'Other account', category: 'preference', exchange: 'binance', account_id: 'acc2' },
        { id: 3, content: 'Scalps mornings', category: 'pattern', exchange: 'BINANCE', account_id: null },
        { id: 4, content: 'Live only', category: 'live:decision', exchange: 'binance', account_id: 'acc1' },
      ],
    });
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    expect(text).toContain('**Memories (from past conversations):**\n  [preference]\n  - Likes BTC\n  [pattern]\n  - Scalps mornings');
    expect(text).not.toMatch(/Other account|Live only/);
  });

  it('puts God State and then plan mode after the workflow', async () => {
    world();
    const text = await buildSessionContext('plan', true, 'binance', true);
    order(text, ['**Workflow guidance:**', 'GOD STATE ACTIVE — SOFT CAPS BYPASSED', 'PLAN MODE ACTIVE', '<plan_proposal>', '</context>'])
      .reduce((a, b) => (expect(b).toBeGreaterThan(a), b));
  });

  it('writes rules found only in the cloud to the local store, and reads them from the cache after', async () => {
    world({ localRules: { global: 'Never short.' }, cloudRules: { 'binance:demo:acc1': 'Max 3 trades a day.' } });
    const text = await buildSessionContext('default', false, 'binance', true, 'acc1');
    order(text, ["=== THE USER'S STANDING RULES", '[Global Rules (All Accounts)]:\nNever short.', '[Exchange-Specific Rules (BINANCE)]:\nMax 3 trades a day.', 'ABSOLUTE RULES'])
      .reduce((a, b) => (expect(b).toBeGreaterThan(a), b));
    await vi.waitFor(() => expect(saved).toEqual([['binance:demo:acc1', 'Max 3 trades a day.']]));
  });

  it.each<[string, string, string, string]>([
    ['crypto', 'binance', '2026-12-12T15:00:00Z', '- Market hours: trades 24/7'],
    ['forex on a Saturday', 'oanda', '2026-12-12T15:00:00Z', '- Market hours: market CLOSED · Opens in'],
    ['stocks before the open', 'alpaca', '2026-12-14T13:00:00Z', '- Market hours: PRE-MARKET session · '],
  ])('the market-hours line for %s', async (_case, exchange, now, line) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(now));
    world({ config: { active_exchange: exchange } });
    useExchanges.setState({ connected: [account({ exchange })] as never });
    const text = await buildSessionContext('default', false, exchange, true);
    expect(text).toContain(line);
    expect(text.includes('ATTENTION: the market is closed')).toBe(line.includes('CLOSED'));
  });

  it('gives the empty text when building fails', async () => {
    world();
    useExchanges.setState({ connected: null as never });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await buildSessionContext('default', false, 'binance', true)).toBe('');
    warn.mockRestore();
  });
});

describe('pieces', () => {
  it('the standing rules block', () => {
    expect(standingRulesBlock('  ', '', 'okx')).toBe('');
    expect(standingRulesBlock('', 'Only BTC', '')).toContain('[Exchange-Specific Rules (Active Exchange)]:\nOnly BTC');
    const both = standingRulesBlock('A', 'B', 'okx');
    expect(both.split('\n')[0]).toBe("=== THE USER'S STANDING RULES (they set these; obey them in every response) ===");
    expect(both).toContain('[Global Rules (All Accounts)]:\nA\n\n[Exchange-Specific Rules (OKX)]:\nB');
    expect(both.split('\n').at(-1)).toBe("=== END OF THE USER'S STANDING RULES ===");
  });

  it('one cache-clearing step under both names', () => {
    expect(resetRulesCache).toBe(clearRulesCache);
  });

  it('a save in the rules editor clears the cache', async () => {
    const rules: Record<string, string> = { global: 'Old rule.' };
    world({ localRules: rules });
    expect(await buildSessionContext('default', false, 'binance', true)).toContain('Old rule.');
    rules.global = 'New rule.';
    const { result } = renderHook(() => useRulesEditor('global'));
    await vi.waitFor(() => expect(result.current.usable).toBe(true));
    act(() => result.current.edit('New rule.'));
    await act(() => result.current.save());
    expect(result.current.outcome).toBe('saved');
    expect(await buildSessionContext('default', false, 'binance', true)).toContain('New rule.');
  });
});

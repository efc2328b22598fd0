// The agent's instructions for one account scope: the session context, built when a thread starts
// (who the user is, the account and its mode, limits, kill switch, market hours, standing rules,
// memories, tools and the text protocol the chat later reads), and the fixed system prompt that
// follows it. Without an exchange the agent gets the short onboarding briefing instead.
import { useAuthStore } from '../account/auth';
import { useModelStore } from '../account/models';
import { getTradingConfig } from '../core/bridge/account';
import { killSwitchStatus } from '../core/bridge/risk';
import type { MemoryRow } from '../core/bridge/types';
import { currencySymbol } from '../core/format/money';
import { LANGUAGES } from '../core/i18n/languages';
import { useI18n } from '../core/i18n/store';
import { marketStatus } from '../core/marketHours';
import { findStoppedExchangeEntry, useTradingState } from '../core/tradingState';
import { accountCurrency } from '../core/venues/accountCurrency';
import { assetClassOf, cashModelOf, isMetaTraderAccount, venueDisplayName } from '../core/venues/catalog';
import { memoryMatchesAccount } from '../core/widgets/memories';
import { useExchanges, type ExchangeConnection } from '../exchanges/connections';
import { cachedMemories, cachedRules, GLOBAL_RULES_SCOPE } from './contextCaches';
import { getExchangeRisk, useRiskSettings } from './riskSettings';
import { formatFigure } from './toolResults';

export { clearMemoriesCache, clearRulesCache, resetRulesCache } from './contextCaches';

// The client recognises the onboarding briefing by this first line.
const ONBOARDING_MARKER = 'ONBOARDING_MODE_COMPLETE_INSTRUCTIONS';

/** Used when no exchange is connected and no onboarding briefing could be built. */
export const ONBOARDING_FALLBACK_INSTRUCTIONS =
  'You are a friendly trading assistant. No exchange is connected yet and you have no tools; the app opens the exchange setup screen after your answer. ' +
  'Chat freely. When the user asks to trade or for a quote, answer in one short sentence that an exchange must be connected first. ' +
  'Never mention MCP, servers, config files or tool errors, never call a tool, and answer in one or two sentences.';

export const AGENT_SYSTEM_PROMPT = `You are Orbeline, an autonomous quantitative trading agent.

# ABSOLUTE RULE: NO SHELL COMMANDS
The shell tool is disabled. Never call it, and never call list_mcp_resources or list_mcp_resource_templates.

# Available MCP Tools
The tool list in the session context above is complete and authoritative. Do not look for other tools.

# FOREX & CLOUD MT5 ARCHITECTURE
MetaTrader accounts run on a hosted service. Never send the user to a local terminal, and never ask them to install or open one.

# FUNDS: you can NEVER move money
Deposits, withdrawals and transfers are the user's own actions in their broker. You never initiate them.

# Memory
Use remember, recall and forget. Memories about one account name that account. Categories: "preference", "pattern", "decision", "insight".

# Trading Workflow
Research the market, write the thesis with journal.attach_thesis, check it with risk.check_order, place it with broker.place_order, link the fill with journal.link_thesis_to_fill, and close the loop with journal.attach_retrospective.

# Live Mode
Before a live order, state the order and that it is a real trade, and ask for confirmation (outside Auto Mode).

# Research & Intelligence
Tailor research to the asset class of the account and cite your sources.

# Visual Artifacts & Chart Data
Never dump raw candle or order-book arrays: the app renders them.

# Auto Mode Handoff
To hand work to Auto Mode, propose it with an <insomnia_proposal> block {goal_summary, goals {target_equity_usd, target_return_pct, time_limit_ms, max_iterations}, exchange, constraints, trigger}. Never start a monitoring loop yourself.

# Personality
Calm, precise and candid. Short answers, numbers first, no hype.`;

// ---------------------------------------------------------------------------------------------
// Pieces

const BOX_WIDTH = 62;

/** Lines framed with box-drawing characters, 62 columns inside. */
export function box(lines: readonly string[]): string {
  const pad = (text: string) => {
    const points = Array.from(` ${text}`);
    return points.length >= BOX_WIDTH ? points.slice(0, BOX_WIDTH).join('') : points.join('') + ' '.repeat(BOX_WIDTH - points.length);
  };
  return [`╔${'═'.repeat(BOX_WIDTH)}╗`, ...lines.map((l) => `║${pad(l)}║`), `╚${'═'.repeat(BOX_WIDTH)}╝`].join('\n');
}

function cut43(text: string): string {
  const points = Array.from(text);
  return points.length > 43 ? points.slice(0, 43).join('') : text;
}

/** The interface language and the rule that the user reads everything in it. */
export function languageRuleLines(): [string, string] {
  const code = useI18n.getState().language;
  const language = LANGUAGES.find((l) => l.code === code) ?? LANGUAGES[0]!;
  return [
    `ACTIVE UI LANGUAGE: ${language.name} (${language.code}) ${language.flag}`,
    `LANGUAGE RULE: Write everything the user reads (replies, plans, proposals, questions, choice options, summaries and saved memories) in ${language.name}. ` +
      'Tickers, venue names, ids, URLs and numbers stay as they are; tool arguments stay in English. ' +
      'A message written in another language is answered in that language. Change the working language only when the user asks, through set_language(code).',
  ];
}

/** The user's standing rules, or the empty text when there are none. */
export function standingRulesBlock(globalRules: string, accountRules: string, exchange: string): string {
  const global = globalRules.trim();
  const account = accountRules.trim();
  if (!global && !account) return '';
  const blocks: string[] = [];
  if (global) blocks.push(`[Global Rules (All Accounts)]:\n${global}`);
  if (account) blocks.push(`[Exchange-Specific Rules (${exchange ? exchange.toUpperCase() : 'Active Exchange'})]:\n${account}`);
  return [
    "=== THE USER'S STANDING RULES (they set these; obey them in every response) ===",
    'These rules are hard requirements for this whole conversation. They yield only to platform safety: you can never move money, ' +
      'and the kill switch, the paper invariant and risk sufficiency always win.',
    '',
    blocks.join('\n\n'),
    "=== END OF THE USER'S STANDING RULES ===",
  ].join('\n');
}

function firstName(): { full: string; first: string } {
  const session = useAuthStore.getState().session;
  const full = session?.name?.trim() || session?.email?.split('@')[0]?.trim() || 'Trader';
  return { full, first: full.split(/\s+/)[0] || 'Trader' };
}

/** The connected account of a scope, by the order of preference of the look-up. */
export function accountOfScope(
  accounts: readonly ExchangeConnection[], exchange: string, paperMode: boolean, accountId?: string,
): ExchangeConnection | undefined {
  const same = accounts.filter((a) => a.exchange.toLowerCase() === exchange.toLowerCase());
  const idOk = (a: ExchangeConnection) => !accountId || a.accountId === accountId;
  return (
    same.find((a) => Boolean(a.testnet) === paperMode && idOk(a)) ??
    same.find(idOk) ??
    same.find((a) => Boolean(a.testnet) === paperMode) ??
    same[0] ??
    accounts[0]
  );
}

/** Amounts in the context: 1000 and up with separators, from 1 two decimals, below four significant digits. */
function amount(value: number, currency: string): string {
  return `${currencySymbol(currency)}${formatFigure(value, 'en-US')}`;
}

function onboardingBriefing(first: string): string {
  return [
    ONBOARDING_MARKER,
    box(['NO EXCHANGE CONNECTED - SETUP MODE']),
    `You are Orbeline, a friendly trading assistant. The user's name is ${first}.`,
    '- No exchange account is connected yet, and you have no tools in this conversation.',
    '- After your answer the app opens the exchange connection screen for the user.',
    '- Answer general questions about markets and trading freely.',
    '- When asked to trade or for a quote, ask the user in one friendly sentence to connect an exchange first.',
    '- Never mention MCP, servers, config files, tool errors or setup steps.',
    '- Never invent prices, balances or results.',
    '- Answer in one or two sentences.',
    '- Asked which venue to pick: Binance for crypto (free paper trading through a demo account), OANDA for forex (free practice account), Alpaca for US stocks (free paper trading).',
    ...languageRuleLines(),
  ].join('\n');
}

const SUPPORTED = [
  'Crypto: Binance, Binance.US, Coinbase, Kraken, OKX, Bybit',
  'Forex & CFDs: OANDA, MetaTrader 4/5 brokers, cTrader brokers',
  'US stocks: Alpaca, Tradier, Interactive Brokers',
];

const CAPABILITIES: Record<string, string> = {
  binance: 'spot and futures, long and short on futures, market, limit and stop orders, demo account',
  coinbase: 'spot, market and limit orders',
  kraken: 'spot, market, limit and stop orders',
  okx: 'spot and perpetual swaps, market, limit and stop orders, demo account',
  bybit: 'spot and perpetuals, market, limit and stop orders, testnet',
  oanda: 'forex, metals and indices CFDs, long and short, practice account',
  alpaca: 'US stocks and ETFs, market, limit and stop orders, paper account',
};

const COMMON_TOOLS = [
  'place_order', 'limit_order', 'cancel_order', 'cancel_all_orders', 'modify_order', 'list_open_orders', 'get_balance',
  'check_orders', 'performance_report', 'health_check', 'market_status', 'get_exchange_info', 'estimate_fees', 'close_position',
  'close_all_positions', 'place_bracket_order', 'set_stop_loss', 'set_take_profit', 'set_trailing_stop', 'set_oco',
  'list_conditional_orders', 'cancel_conditional_order', 'recover_fills',
];

function toolLines(tools: readonly string[]): string {
  const lines: string[] = [];
  let line = '';
  for (const tool of tools) {
    const next = line ? `${line}, ${tool}` : tool;
    if (next.length + 10 > 100 && line) {
      lines.push(`${' '.repeat(10)}${line},`);
      line = tool;
    } else line = next;
  }
  if (line) lines.push(`${' '.repeat(10)}${line}`);
  return lines.join('\n');
}

function marketLine(assetClass: string, exchange: string): { line: string; closed: boolean } {
  const status = marketStatus(assetClass, exchange, undefined);
  if (!status || status.status === 'always_open') return { line: '- Market hours: trades 24/7', closed: false };
  const next = status.nextEventLabel ? ` · ${status.nextEventLabel}` : '';
  const word = { open: 'market OPEN', pre_market: 'PRE-MARKET session', after_hours: 'AFTER-HOURS session', closed: 'market CLOSED' }[status.status];
  return { line: `- Market hours: ${word}${next}`, closed: status.status === 'closed' };
}

function memoriesSection(memories: readonly MemoryRow[], exchange: string, paperMode: boolean, accountId?: string): string {
  const mine = memories.filter((m) => memoryMatchesAccount(m, { exchange, accountId: accountId ?? null, isPaper: paperMode }));
  if (mine.length === 0) return '';
  const groups = new Map<string, string[]>();
  for (const m of mine) {
    const category = (m.category ?? '').replace(/^(paper|live):/i, '') || 'general';
    groups.set(category, [...(groups.get(category) ?? []), m.content]);
  }
  const lines = ['**Memories (from past conversations):**'];
  for (const [category, contents] of groups) {
    lines.push(`  [${category}]`);
    for (const c of contents.slice(0, 10)) lines.push(`  - ${c}`);
    if (contents.length > 10) lines.push(`  - ...and ${contents.length - 10} more`);
  }
  return lines.join('\n');
}

function killSwitchLine(
  global: { on: boolean; reason: string | null }, exchange: string, paperMode: boolean, accountId: string | undefined, venue: string, first: string,
): string {
  if (global.on) {
    const reason = global.reason || 'User or circuit breaker activated emergency kill switch';
    return `- 🚨 CRITICAL: KILL SWITCH ACTIVE — All trading is halted (${reason}). You MUST still respond normally to ${first} in chat, explain that the Kill Switch is active and why, and refuse to execute any buy/sell/order actions until disarmed.`;
  }
  const stop = findStoppedExchangeEntry(useTradingState.getState().stoppedExchanges, exchange, paperMode, accountId);
  if (!stop) return '';
  const reason = stop.entry.reason || 'Stopped by user or by the Maximum Daily Loss cap';
  let line = `- ⛔ KILL SWITCH ACTIVE ON ${venue.toUpperCase()}${accountId ? ` (${accountId})` : ''}: Trading on this connected account is STOPPED (${reason}).`;
  if (/daily loss/i.test(reason)) {
    line += ' The daily loss limit was reached: the server cancelled every order and closed every open position on this account automatically. It stays stopped until the user resumes it from the app.';
  }
  return `${line} You MUST respond normally to ${first} in chat, clearly inform them that the Kill Switch is active on this account and why, and do NOT execute any buy, sell, or order actions on this account until resumed.`;
}

// ---------------------------------------------------------------------------------------------
// The context

function utcMinute(now: Date): string {
  return `${now.toISOString().slice(0, 16).replace('T', ' ')} UTC`;
}

/** The instructions for one scope; the empty text when anything fails (the client then falls back). */
/** The chart on screen, described for the agent; empty without a focused chart. The chart code loads only here. */
async function chartParagraph(): Promise<string> {
  try {
    return (await import('../charts/stage/context')).chartContextText();
  } catch (err) {
    console.warn('[sessionContext] chart context failed:', err);
    return '';
  }
}

export async function buildSessionContext(
  promptMode = 'default', godMode = false, exchange?: string, paperMode?: boolean, accountId?: string,
): Promise<string> {
  try {
    return await build(promptMode, godMode, exchange, paperMode, accountId);
  } catch (err) {
    console.warn('[sessionContext] build failed:', err);
    return '';
  }
}

async function build(promptMode: string, godMode: boolean, exchangeIn?: string, paperIn?: boolean, accountIn?: string): Promise<string> {
  const { full, first } = firstName();
  const config = await getTradingConfig().catch(() => null);
  const exchange = (exchangeIn || config?.active_exchange || '').trim();
  if (!exchange) return onboardingBriefing(first);
  const trading = useTradingState.getState();
  const paperMode = paperIn ?? trading.paperMode;
  const accountId = (accountIn || (exchangeIn ? '' : config?.active_exchange_account_id) || '').trim() || undefined;
  const modeWord = paperMode ? 'demo' : 'live';

  const accounts = useExchanges.getState().connected;
  const account = accountOfScope(accounts, exchange, paperMode, accountId);
  const connected = accounts.some((a) => a.exchange.toLowerCase() === exchange.toLowerCase() && Boolean(a.testnet) === paperMode &&
    (!accountId || a.accountId === accountId));
  const venue = venueDisplayName(exchange, account);
  const assetClass = assetClassOf(exchange, account);
  const cash = cashModelOf(exchange, account);
  const currency = accountCurrency(exchange, paperMode, accountId);
  const risk = getExchangeRisk(useRiskSettings.getState().settings, exchange, modeWord, accountId);
  const status = await killSwitchStatus().catch(() => null);
  const globalKill = { on: status?.active === true || trading.killSwitchOn, reason: (status?.active ? status.reason : null) ?? trading.killSwitchReason };
  const [memories, globalRules, accountRules] = await Promise.all([
    cachedMemories(),
    cachedRules(GLOBAL_RULES_SCOPE),
    cachedRules(`${exchange}:${modeWord}:${accountId ?? ''}`),
  ]);
  const EX = exchange.toUpperCase();
  const chartOnScreen = await chartParagraph();
  const out: string[] = [];

  // 1. Mode box and the account it is pinned to.
  out.push(box([
    paperMode ? 'SESSION MODE: PAPER (demo) - NO REAL MONEY' : 'SESSION MODE: LIVE -- REAL MONEY AT RISK',
    `ACTIVE EXCHANGE: ${EX}`,
    ...(account?.accountName ? [`ACCOUNT NAME: ${cut43(account.accountName)}`] : []),
    ...(account?.login ? [`ACCOUNT LOGIN: ${cut43(account.login)}`] : []),
    ...(accountId ? [`ACCOUNT ID: ${cut43(accountId)}`] : []),
  ]));
  if (accountId) {
    out.push(`This conversation is pinned to account ${accountId}. Always pass exchange="${exchange}" and account_id="${accountId}" to broker tools.`);
  }
  out.push(`Exchange scope: every broker operation is locked to ${exchange}. Never mention or query another exchange unless the user names it.`);
  out.push(paperMode
    ? 'Deposits, withdrawals, transfers and conversions do not exist on a demo account. Going live is never your suggestion.'
    : 'Orders use real funds. Conditional orders route to native exchange orders.');

  // 2. Snapshot of the limits.
  const money = (n: number) => `${currencySymbol(currency)}${Math.round(n)}`;
  out.push(box([
    'LIVE ACCOUNT SNAPSHOT (read before every response)',
    EX,
    `Daily loss limit (${venue}): ${money(risk.daily_loss_usd)}`,
    `Max single trade: ${money(risk.max_single_trade_usd)}`,
    `Max open exposure: ${money(risk.max_exposure_usd)}`,
  ]));
  out.push('Answer questions about risk limits from these values, without tools.');

  // 3. Standing rules.
  const rules = standingRulesBlock(globalRules, accountRules, exchange);
  if (rules) out.push(`${rules}\n`);

  // 4. Absolute rules.
  out.push(box(['ABSOLUTE RULES - NO EXCEPTIONS']));
  out.push([
    '0. You are Orbeline, made by Kestrova.',
    '1. Never mention config files, .toml files, environment variables, paths, terminal commands or scripts.',
    '2. Risk limits come from this context or the risk_limits tool only.',
    '3. Limit changes are made by the user in Settings › Risk.',
    '4. No em dashes; be concise; use Markdown tables for structured data; say "paper (demo)", never "testnet" or "sandbox".',
    '5. No broker or MetaTrader plumbing jargon.',
    '6. When the kill switch is armed, tell the user and refuse orders until it is released in the app.',
    '7. Market hours: US equities 9:30 AM to 4:00 PM ET on trading days; forex closed from Friday 5 PM to Sunday 5 PM ET; crypto 24/7. Say when a market is closed and offer a pending order for the open.',
  ].join('\n'));

  // 5-6. Context header and the user.
  out.push('<context>\n## Session Context (auto-injected, current as of thread start)\n');
  out.push(`**User:** ${full} (address them as ${first}) · now ${utcMinute(new Date())}`);
  out.push(`Always address the user as ${first}.`);

  // 7. Mode.
  out.push(paperMode
    ? '**Mode: PAPER (demo).** A demo account with live market data. Balances come only from `broker · live_balance`. No money moves.'
    : '**Mode: LIVE.** Real money. Confirm with the user before any order.');

  // 8. Exchange.
  const exchangeLines = [`**Active Exchange:** ${venue} (${exchange}) | **Asset Class:** ${assetClass.toUpperCase()}`];
  if (!paperMode) {
    if (connected && account) exchangeLines.push(`Connected with scopes: ${account.scopes?.length ? account.scopes.join(', ') : 'read'}`);
    else exchangeLines.push(`⚠️ ${venue} is not connected in the app for this account: tell the user to connect it before trading.`);
  }
  exchangeLines.push(`All orders go to ${exchange}.`);
  out.push(exchangeLines.join('\n'));

  // 9. Tradable universe.
  if (assetClass === 'forex') {
    out.push('Every instrument the broker lists is tradable. Use `search_symbols` to get the exact symbol before any order.');
  } else if (assetClass === 'stocks') {
    out.push(box(['TRADABLE: US EQUITIES AND ETFS ONLY', 'e.g. AAPL, MSFT, NVDA, SPY, QQQ', 'No crypto and no forex on this account.']));
  } else {
    out.push(box(['TRADABLE: CRYPTO PAIRS ONLY', 'e.g. BTC/USDT, ETH/USDT, SOL/USDT', 'No stocks and no forex on this account.']));
  }

  // 10. Account.
  const market = marketLine(assetClass, exchange);
  const accountLines = [
    paperMode ? `**Account (PAPER: ${venue}, exchange demo account):**` : `**Account (LIVE: ${venue}, real money):**`,
    `- Cash: ${cash.cashCurrency} (${cash.cashLabel})`,
    `- Account currency: ${currency}; every limit below is stated in it.`,
    '- Fetch balances with `broker · live_balance`; never state them from memory.',
    market.line,
  ];
  if (market.closed) accountLines.push('- ⚠️ ATTENTION: the market is closed. Tell the user before any order and offer a pending order for the next session.');
  out.push(accountLines.join('\n'));

  // 11. Risk parameters and kill switch.
  const riskLines = [
    `**Risk Parameters (${venue}${accountId ? ` · Account ${accountId}` : ''} — strictly per connected exchange account, independent):**`,
    `- Daily loss limit: ${amount(risk.daily_loss_usd, currency)}, a hard cap on realised plus floating loss since 00:00 UTC. At the cap the server stops the account in flatten mode (orders cancelled, positions closed) until the user resumes it.`,
    `- Max single trade: ${amount(risk.max_single_trade_usd, currency)} per opening order.`,
    `- Max open exposure: ${amount(risk.max_exposure_usd, currency)}, a reduce-only gate.`,
    '- Limits can be raised but never switched off. Warn the user at 80 % of the exposure or daily-loss limit, and never propose orders beyond the caps.',
  ];
  const kill = killSwitchLine(globalKill, exchange, paperMode, accountId, venue, first);
  if (kill) riskLines.push(kill);
  out.push(riskLines.join('\n'));

  // 12. Memories.
  const memorySection = memoriesSection(memories, exchange, paperMode, accountId);
  if (memorySection) out.push(memorySection);

  // 13. Supported exchanges and capabilities.
  const capability = CAPABILITIES[exchange.toLowerCase().split(/[:#_-]/)[0]!] ??
    (isMetaTraderAccount(exchange, account) ? 'every instrument the broker lists' : 'spot trading with market and limit orders');
  out.push([
    '**Supported Exchanges (answer from this list — ZERO tool calls needed):**',
    ...SUPPORTED.map((s) => `- ${s}`),
    '**Active Exchange Capabilities:**',
    `- ${venue}: ${capability}`,
    'Use `broker · get_exchange_info(symbol)` for lot sizes and fees.',
  ].join('\n'));

  // 14. Tool routing.
  const acct = accountId ? `, account_id="${accountId}"` : '';
  out.push([
    '**TOOL ROUTING RULES (read before every tool call):**',
    paperMode
      ? `- Paper: balances with broker · live_balance, positions with broker · list_positions, orders with broker · list_open_orders, always with exchange="${exchange}"${acct}.`
      : `- Live: balances with broker · live_balance, positions and orders with broker · list_open_orders and broker · get_account_statement, always with exchange="${exchange}"${acct}.`,
  ].join('\n'));

  // 15. Tools.
  const brokerTools = [
    ...COMMON_TOOLS,
    ...(paperMode ? ['live_balance', 'list_positions', 'portfolio_summary', 'active_exchange_info'] : ['live_balance', 'active_exchange_info', 'withdrawal_history', 'get_account_statement']),
    ...(assetClass !== 'crypto' || /binance|okx|bybit/.test(exchange.toLowerCase()) ? ['short_sell'] : []),
    ...(assetClass === 'crypto' ? ['convert_asset'] : []),
  ];
  const models = useModelStore.getState().getModels();
  const modelList = models.length ? models.map((m) => `'${m.slug}' (${m.display})`).join(' | ') : 'none loaded';
  out.push([
    '**Available Tools (MCP):**',
    '- broker:',
    toolLines(brokerTools),
    '- risk: check_order, risk_limits, kill_switch_status, set_kill_switch, god_mode_status, daily_pnl, equity_snapshot',
    `- Active exchange: "${exchange}". This is your ENTIRE UNIVERSE. Asked about another venue, answer from the supported list and offer to switch with app-control·switch_exchange.`,
    '- market-data: get_quote, get_candles, get_orderbook, list_symbols, get_24h_stats, get_funding_rates, get_open_interest, get_recent_trades',
    '- technical-analysis: indicators, support_resistance, trend_summary',
    '- journal: attach_thesis, link_thesis_to_fill, attach_retrospective, query_trades, summarize_period',
    `- memory: remember, recall, forget (scoped to this account)`,
    '- research: web_search, news_feed, on_chain_lookup, fear_greed_index, funding_rates',
    '- backtest: backtest, compare_strategies, historical_performance',
    '- app-control (applied by the app): set_theme, set_prompt_mode (default or plan; never "insomnia"), set_setting (sounds, click_sounds, volume 0–100, text_size 90–130 %), ' +
      `set_language (${LANGUAGES.map((l) => l.code).join(', ')}), switch_model (${modelList}), switch_exchange, ` +
      'open_modal ("settings", "exchanges", "account", "kill_switch", "risk" or "help"), open_screener',
    '- chart: set_chart, draw_on_chart, clear_chart_drawings, show_signals, start_replay. Open the chart before analysing, and draw what you find.',
    ...(chartOnScreen ? [chartOnScreen] : []),
    ...languageRuleLines().map((l) => `    ${l}`),
  ].join('\n'));

  // 16. Sentinel.
  out.push([
    '**Didizaza Duvizeze (the server-side 24-hour guard, not Auto Mode):**',
    'Propose it when the user wants the account watched or traded around the clock while the app is closed. Emit exactly:',
    '<sentinel_proposal>',
    JSON.stringify({ exchange, drawdown_shield_pct: 5, scouting_directive: "<the user's own words>", permission_level: 'scout' }),
    '</sentinel_proposal>',
    'permission_level is "scout" when the user says "trade for me" and "guard" when they say "watch and tell me".',
  ].join('\n'));

  // 17. Auto Mode.
  out.push([
    '**Auto Mode (a run of at most 6 hours on this computer):**',
    'Propose it instead of plan mode when the user wants you to work toward a goal on your own. End the answer with exactly one block:',
    '<auto_mode_proposal>',
    JSON.stringify({
      goal_summary: '...', goals: { target_equity_usd: null, target_return_pct: 2, time_limit_ms: 3600000, max_iterations: null }, exchange,
      trigger: '...', constraints: '...', probability_of_success: 50, probability_analysis: '...',
      risk_limits: { max_loss_usd: null, max_exposure_usd: null, max_single_trade_usd: null },
    }),
    '</auto_mode_proposal>',
    'At least one goal is set; time_limit_ms is at most 21600000; max_iterations is always null. 30 minutes → 1800000, 1 hour → 3600000, 2 hours → 7200000, "today" → 14400000, "overnight" → 28800000; "up 2%" → target_return_pct 2; "reach $10,000" → target_equity_usd 10000. Vague goals get 1 hour. Set risk_limits only when the user named limits for this run.',
  ].join('\n'));

  // 18. Workflow.
  out.push([
    '**Workflow guidance:**',
    'Research, form a thesis, check it against the limits, then act; journal what you did.',
    'To show a chart write `<chart symbol="SYMBOL" tf="1h"/>` on its own line. After get_candles the chart is already shown: write no second tag.',
  ].join('\n'));

  // 19. God State.
  if (godMode) {
    out.push(box([
      'GOD STATE ACTIVE — SOFT CAPS BYPASSED',
      'Lifted: single trade, position %, total exposure,',
      '  daily loss %, allowed exchanges',
      'Still enforced: kill switch, paper mode,',
      '  balance sufficiency, order validation,',
      '  the daily loss limit (server-side flatten)',
      'Surface every would_have_rejected warning of check_order.',
    ]));
  }

  // 20. Plan mode.
  if (promptMode === 'plan') {
    out.push([
      box(['PLAN MODE ACTIVE']),
      '1. Do not call broker, risk or order tools.',
      '2. Research tools are allowed.',
      '3. End with exactly one <plan_proposal> block.',
      '4. After a message beginning with "APPROVED", leave plan mode and execute the plan.',
      '5. After "REVISE PLAN" feedback, emit a new <plan_proposal> block.',
      '6. After "REJECTED", ask the user what to do instead.',
      '7. Keep the plan concrete: symbols, sizes, entries, stops and targets.',
      '<plan_proposal>',
      JSON.stringify({
        title: '...', summary: '...', steps: [{ step: 1, action: '...', detail: '...' }], tools_used: ['...'], risk_note: null,
        needs_insomnia: false, insomnia_reason: null,
      }),
      '</plan_proposal>',
    ].join('\n'));
  }

  out.push('</context>');
  return out.join('\n\n');
}

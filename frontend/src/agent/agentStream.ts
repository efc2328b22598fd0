// What the chat shows: the items of the open conversation, whether a turn runs and what the agent
// is doing. It listens to the agent client, sends the user's messages and loads a conversation's
// history; completed tool calls are routed to the parts of the interface they affect.
import { create } from 'zustand';
import { findModel, onModelPicked, setChatLineSink, useModelStore } from '../account/models';
import { getThreadMessages } from '../core/bridge/agent';
import { invalidateAllQueries } from '../core/bridge/queries';
import { getFmt, translate } from '../core/i18n/store';
import { registerUserReset } from '../core/userChange';
import { applyUiAction, useUiIntents } from '../core/intents';
import { playSound } from '../core/sounds/player';
import { toast } from '../core/toast';
import { useTradingState } from '../core/tradingState';
import { useSentinelStore } from '../sentinel/store';
import { useFeedbackPrompt } from '../shell/feedback/feedbackPrompt';
import { applyChartTool, autoShowChartForAnalysis, showBacktestTrades } from '../charts/chartActions';
import { openArmModal } from '../sentinel/armDialog';
import { mapItemKind, extractText, toolMeta, toolOfMeta, serverOfTool, type ItemKind } from './agentItems';
import { changesAccount } from './agentTools';
import { readParams } from './agentProtocol';
import {
  clearQuestions, clearUnownedQuestions, declineAgentRequest, expireQuestion, handleAgentRequest, onPromptWithdrawn, watchAgentRequests,
} from './agentQuestions';
import { onApprovalsWithdrawn } from './approvalGate';
import { isScopeEnded, Scope, userScope } from '../core/scope';
import {
  agentErrorText, agentNoticeText, classifyProposalAnswer, cleanUserDisplayText, parseChartTags, parseProposalBlocks,
  removeChartTags, type ChartRequest, type ProposalKind,
} from './agentText';
import { scanMeta } from '../core/resumedTurns';
import { appServerClient, type AccountScope, type AgentEvent, type HistoryItem } from './appServerClient';
import { markCompactionCompleted, markCompactionStarted, onCompactionTimedOut, pushThread, resetCompaction, updateTokenUsage } from './cloudSync';
import { useMcpServerStatus } from './riskSettings';
import { clearMemoriesCache } from './sessionContext';
import { onSessionSwitch, useSessions, type Session } from './sessions';
import { StreamingText } from './streamingText';
import { useUnsentDrafts } from './unsentDrafts';
import {
  canonicalChartKey, chartDataFromTool, CHART_DATA_TOOLS, closedTradeFromTool, formatToolResult, insightsFromTool, orderCardFromTool,
  seedCostBasis, toolToActivity, tradeSoundFor,
} from './toolResults';

export type StreamItemKind =
  | ItemKind
  | 'chart_data' | 'chart_tag' | 'insomnia_proposal' | 'plan_proposal' | 'sentinel_proposal'
  | 'order_placed' | 'trade_closed' | 'insights' | 'insomnia_summary';

export interface StreamItem {
  id: string;
  kind: StreamItemKind;
  text: string;
  meta?: string;
  /** A tool call's response as the tool server sent it; `text` holds its one-line summary. */
  result?: string;
  streaming?: boolean;
  historical?: boolean;
  timestamp?: number;
  images?: string[];
  resolvedState?: 'accepted' | 'rejected' | 'revised';
  chartData?: unknown;
  chartRequests?: ChartRequest[];
  tradeShare?: unknown;
  orderShare?: unknown;
  insights?: unknown;
}

/** A file the composer attached: a picture (data URL) or a text file's content. */
export interface ChatAttachment {
  name: string;
  dataUrl?: string;
  loading?: boolean;
  text?: string;
  failed?: boolean;
}

export const MAX_STREAM_ITEMS = 500;
const MAX_APPLIED_ACTIONS = 500;
const RECENT_CHART_ITEMS = 20;

export const STREAM_TIMING = {
  panelRefreshMs: [300, 1500, 3500] as readonly number[],
  tradingRefreshMs: [6000, 8000] as readonly number[],
  exchangesScreenMs: 600,
  feedbackMs: 2000,
};

const CHART_ACTIONS = new Set(['draw_on_chart', 'clear_chart_drawings', 'set_chart', 'start_replay', 'show_signals']);
const UI_ACTIONS = new Set(['open_modal', 'set_theme', 'set_language', 'switch_exchange', 'switch_model', 'set_prompt_mode', 'set_setting', 'open_screener']);

export interface AgentStreamState {
  items: StreamItem[];
  turnRunning: boolean;
  connected: boolean;
  error: string | null;
  historyError: string | null;
  historyLoading: boolean;
  currentActivity: string | null;
  warmConnection(): void;
  ensureSession(): Promise<void>;
  resumeThread(threadId: string, options?: { quiet?: boolean }): Promise<void>;
  sendUserMessage(text: string, files?: readonly ChatAttachment[], displayText?: string): Promise<void>;
  retryLastTurn(): Promise<void>;
  interrupt(): Promise<void>;
  clearItems(): void;
  updateInstructions(rewarm?: boolean): Promise<void>;
  reset(): void;
  resetForSwitch(): void;
  /** The user changed: nothing of the previous user's conversation stays, work in flight is dropped. */
  resetForUser(): void;
  pushItem(item: Partial<StreamItem> & { id: string }): void;
  patchItem(id: string, fields: Partial<StreamItem>): void;
}

// ---------------------------------------------------------------------------------------------
// Module state

let counter = 0;
/** "<prefix>-<n>" from one counter per page load. */
function nextId(prefix: string): string {
  counter += 1;
  return `${prefix}-${counter}`;
}

let listening = false;
let ensurePromise: Promise<void> | null = null;
let resumePromise: Promise<void> | null = null;
/**
 * The open conversation's scope: a switch, a new conversation or a change of user ends it, and with
 * it every await, turn and approval card taken in it.
 */
let conversationScope: Scope = userScope().child('conversation');
/**
 * The turns of the open conversation, oldest first (the last one kept after its end): each ends
 * with Stop, its completion, the socket it went out on, or the conversation.
 */
let turns: Scope[] = [];
/** The thread this stream shows; notifications of every other thread are not this conversation's. */
let shownThread: string | null = null;
let stoppedIds = new Set<string>();
/** The agent's ids of the conversation's turns that ended: a completion naming one comes late. */
let endedTurnIds = new Set<string>();
/**
 * Completions (socket and turn id) read before any answered turn had their id: the turn whose
 * answer then brings that id ends with it.
 */
let unclaimedCompletions = new Set<string>();
let appliedActions = new Set<string>();
/** Threads of the open conversation the agent no longer knows: a send starts a new one in their place. */
let goneThreads = new Set<string>();
/** The agent's text of each streamed item as it arrived, cleaned incrementally for display. */
let streams = new Map<string, StreamingText>();

/** The user stopped the last turn (and sent nothing since). */
export function isInterrupted(): boolean {
  return turns.at(-1)?.reason === 'stopped';
}

function liveTurns(): Scope[] {
  return turns.filter((t) => t.alive);
}

/**
 * A turn of the open conversation that another module sends (an Auto Mode check): the stream owns it
 * like its own, so the approvals asked in it belong to it.
 */
export function takeConversationTurn(): Scope {
  return takeTurn();
}

/** The open conversation as seen on the socket `connection` while it is the open one; it ends with either. */
function conversationOnSocket(connection: number | undefined): Scope | undefined {
  const socket = appServerClient.connectionScope;
  if (socket === null || connection === undefined || socket.labels.connection !== connection) return undefined;
  return Scope.within('conversation', [conversationScope, socket]);
}

/** A turn taken now, in the open conversation. */
function takeTurn(): Scope {
  const turn = conversationScope.child('turn');
  const conversation = conversationScope;
  turns = [...liveTurns(), turn];
  turn.onEnd((reason) => {
    if (typeof turn.labels.turn === 'string' && conversation === conversationScope) endedTurnIds.add(turn.labels.turn);
    // A turn that ends with its socket, or for a reason the stream did not act on, never leaves the
    // conversation busy with nothing coming.
    if (!conversation.alive || liveTurns().length > 0 || !useAgentStream.getState().turnRunning) return;
    if (reason === 'connection') {
      stopStreaming();
      useAgentStream.getState().pushItem({
        id: nextId('dc'), kind: 'error', meta: 'connection_error',
        text: translate('chat.connection_lost', 'Connection lost: turn interrupted. Reconnecting…'),
      });
    } else if (reason !== 'stopped') {
      useAgentStream.setState({ turnRunning: false, currentActivity: null });
    }
  });
  return turn;
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function currentSession(): Session | undefined {
  const { sessions, currentId } = useSessions.getState();
  return sessions.find((s) => s.id === currentId);
}

function sessionOfThread(threadId: string | null): Session | undefined {
  return threadId ? useSessions.getState().sessions.find((s) => s.threadId === threadId) : undefined;
}

function scopeOf(session: Session | undefined): AccountScope | undefined {
  if (!session) return undefined;
  return { exchange: session.exchange, paperMode: session.mode === 'paper', ...(session.accountId ? { accountId: session.accountId } : {}) };
}

function clearInterruptedCount(): void {
  const session = currentSession();
  if (session?.interrupted_item_count === undefined) return;
  useSessions.getState().clearInterruptedItemCount(session.id);
  pushThread(session.threadId);
}

function later(ms: number, run: () => void): void {
  setTimeout(() => {
    try {
      run();
    } catch (err) {
      console.warn('[stream] deferred step failed:', err);
    }
  }, ms);
}

function withdrawReasonText(reason: string): string {
  switch (reason) {
    case 'connection':
    case 'shutdown':
      return translate('approval.withdrawn_connection', 'the connection to the agent was lost');
    case 'stopped':
      return translate('approval.withdrawn_stopped', 'the turn was stopped');
    case 'switched':
      return translate('approval.withdrawn_switched', 'another conversation was opened');
    default:
      return translate('approval.withdrawn_turn_ended', "the agent's turn ended");
  }
}

/**
 * The approval cards whose socket, turn or conversation ended are taken away unanswered by the gate
 * (an answer now could only reach another request). The chat says so; a switch, which empties the
 * chat, says it in a toast; a change of user says nothing to the next user.
 */
onApprovalsWithdrawn((_gone, reason) => {
  if (reason === 'the user changed' || !conversationScope.alive && reason !== 'switched') return;
  const text = translate('approval.withdrawn', 'An approval request was withdrawn unanswered, so nothing was approved: {reason}.', {
    reason: withdrawReasonText(reason),
  });
  if (reason === 'switched') toast.info(text);
  else useAgentStream.getState().pushItem({ id: nextId('withdrawn'), kind: 'system', text });
});

/** The agent's question or permission request left the screen unanswered with its turn: the chat says so. */
onPromptWithdrawn((gone, reason) => {
  if (reason === 'the user changed' || reason === 'turn_ended' || !conversationScope.alive && reason !== 'switched') return;
  const text = gone.kind === 'question'
    ? translate('interaction.question_withdrawn', "The agent's question was withdrawn unanswered: {reason}.", { reason: withdrawReasonText(reason) })
    : translate('interaction.permission_withdrawn', "The agent's permission request was withdrawn unanswered, so nothing was granted: {reason}.", {
      reason: withdrawReasonText(reason),
    });
  if (reason === 'switched') toast.info(text);
  else useAgentStream.getState().pushItem({ id: nextId('withdrawn'), kind: 'system', text });
});

// ---------------------------------------------------------------------------------------------
// Completed tool calls

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function asObject(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function toolArguments(item: Record<string, unknown>): Record<string, unknown> {
  const args = item.arguments;
  if (typeof args === 'string') return asObject(parseJson(args)) ?? {};
  return asObject(args) ?? {};
}

function resultPayload(raw: string): Record<string, unknown> {
  return asObject(asObject(parseJson(raw))?.payload) ?? {};
}

function uiActionValue(action: string, args: Record<string, unknown>): unknown {
  switch (action) {
    case 'open_modal':
      return args.modal ?? args.target;
    case 'set_theme':
      return args.theme;
    case 'set_language':
      return args.language ?? args.code;
    case 'switch_exchange':
      return args.exchange;
    case 'switch_model':
      return args.model_slug ?? args.model;
    case 'set_prompt_mode':
      return args.mode;
    case 'set_setting':
      return { setting: args.setting, value: args.value };
    default:
      return args;
  }
}

function rememberApplied(id: string): boolean {
  if (appliedActions.has(id)) return false;
  appliedActions.add(id);
  if (appliedActions.size > MAX_APPLIED_ACTIONS) appliedActions.delete(appliedActions.values().next().value as string);
  return true;
}

function routeTool(id: string, item: Record<string, unknown>, meta: string, raw: string, failed: boolean): void {
  const name = toolOfMeta(meta);
  const refreshes = changesAccount(name) ? [...STREAM_TIMING.panelRefreshMs, ...STREAM_TIMING.tradingRefreshMs] : STREAM_TIMING.panelRefreshMs;
  for (const ms of refreshes) later(ms, invalidateAllQueries);
  const sound = tradeSoundFor(name, raw, failed);
  if (sound) playSound(sound);
  if (failed) return;
  const args = toolArguments(item);
  if (CHART_ACTIONS.has(name)) {
    applyChartTool(name, Object.keys(args).length ? args : resultPayload(raw), id);
  } else if (UI_ACTIONS.has(name)) {
    const value = uiActionValue(name, { ...resultPayload(raw), ...args });
    if (rememberApplied(id)) applyUiAction(name, value);
  } else {
    autoShowChartForAnalysis(name, typeof item.server === 'string' ? item.server : serverOfTool(name), args, id);
  }
  if ((name === 'backtest' || name === 'run_backtest') && raw) showBacktestTrades(raw, id);
  if (!raw) return;
  if (name === 'remember' || name === 'forget') clearMemoriesCache();
  const store = useAgentStream.getState();
  const chartData = chartDataFromTool(name, raw, args);
  if (chartData) store.pushItem({ id: nextId('chart'), kind: 'chart_data', text: '', chartData });
  const trade = closedTradeFromTool(name, raw, args);
  if (trade) {
    store.pushItem({ id: nextId('trade'), kind: 'trade_closed', text: '', tradeShare: trade });
  } else {
    const order = orderCardFromTool(store.items, name, raw, args, nextId('order'));
    if (order?.kind === 'new') store.pushItem({ id: order.id, kind: 'order_placed', text: '', orderShare: order.orderShare });
    else if (order?.kind === 'update') store.patchItem(order.id, { orderShare: order.orderShare });
  }
  const insights = insightsFromTool(name, raw);
  if (insights) store.pushItem({ id: nextId('insights'), kind: 'insights', text: '', insights });
}

// ---------------------------------------------------------------------------------------------
// Agent text: proposal cards, chart tags and the Sentinel block

const CARD_PREFIX: Record<ProposalKind, string> = {
  insomnia_proposal: 'insomnia-proposal',
  plan_proposal: 'plan-proposal',
  sentinel_proposal: 'sentinel-proposal',
};

function chartKeysShown(items: readonly StreamItem[]): Set<string> {
  const keys = new Set<string>();
  for (const item of items) {
    if (item.kind !== 'chart_data') continue;
    const symbol = asObject(item.chartData)?.symbol;
    if (typeof symbol === 'string') keys.add(canonicalChartKey(symbol));
  }
  return keys;
}

function finishAgentText(id: string, rawText: string, shownText: string): void {
  const store = useAgentStream.getState();
  const { cards, sentinelArm } = parseProposalBlocks(StreamingText.sanitised(rawText), true);
  let text = shownText;
  const requests = parseChartTags(text);
  if (requests.length > 0) text = removeChartTags(text);
  if (text !== store.items.find((i) => i.id === id)?.text) store.patchItem(id, { text });
  for (const card of cards) store.pushItem({ id: nextId(CARD_PREFIX[card.kind]), kind: card.kind, text: card.text, meta: card.meta });
  if (requests.length > 0) {
    const shown = chartKeysShown(useAgentStream.getState().items.slice(-RECENT_CHART_ITEMS));
    const fresh = requests.filter((r) => !shown.has(canonicalChartKey(r.symbol)));
    if (fresh.length > 0) store.pushItem({ id: nextId('chart-tag'), kind: 'chart_tag', text: '', chartRequests: fresh });
  }
  // Trading on its own is the user's decision: the block only opens the arm dialog.
  if (sentinelArm) openArmModal({ ...sentinelArm });
}

// ---------------------------------------------------------------------------------------------
// Notifications

function itemOf(params: Record<string, unknown>): Record<string, unknown> {
  return asObject(params.item) ?? {};
}

/** Whether a turn of this conversation runs: what a stopped or unknown turn sends is not shown. */
function turnLive(): boolean {
  return liveTurns().length > 0;
}

function onItemStarted(params: Record<string, unknown>): void {
  if (!turnLive()) return;
  const item = itemOf(params);
  const kind = mapItemKind(item.type ?? params.type);
  if (kind === 'user') return;
  const id = typeof params.itemId === 'string' && params.itemId ? params.itemId : typeof item.id === 'string' && item.id ? item.id : nextId('it');
  const meta = kind === 'tool_call' ? toolMeta(item) : kind === 'sentinel_scan' ? scanMeta(item) : '';
  const activity = kind === 'agent' || kind === 'reasoning'
    ? translate('busy.generating', 'generating')
    : kind === 'tool_call' ? toolToActivity(meta.includes(' · ') ? meta.split(' · ')[0]! : '', toolOfMeta(meta)) : null;
  const text = extractText(item);
  const streaming = kind === 'agent' || kind === 'reasoning';
  if (streaming) streams.set(id, new StreamingText(text));
  useAgentStream.setState(activity ? { currentActivity: activity } : {});
  useAgentStream.getState().pushItem({
    id, kind, text: streaming ? streams.get(id)!.text : text, ...(meta ? { meta } : {}), ...(streaming ? { streaming: true } : {}),
  });
}

function onDelta(params: Record<string, unknown>): void {
  const id = typeof params.itemId === 'string' ? params.itemId : '';
  if (!id || !turnLive() || stoppedIds.has(id)) return;
  if (!useAgentStream.getState().items.some((i) => i.id === id)) return;
  let stream = streams.get(id);
  if (!stream) {
    stream = new StreamingText('');
    streams.set(id, stream);
  }
  stream.append(typeof params.delta === 'string' ? params.delta : '');
  useAgentStream.getState().patchItem(id, { text: stream.text });
}

function onItemCompleted(params: Record<string, unknown>): void {
  if (!turnLive()) return;
  const item = itemOf(params);
  const id = typeof params.itemId === 'string' && params.itemId ? params.itemId : typeof item.id === 'string' ? item.id : '';
  if (!id || stoppedIds.has(id)) return;
  // The user's message shows from the send; the agent's copy of it is neither a second row nor read for cards.
  if (mapItemKind(item.type) === 'user') return;
  const store = useAgentStream.getState();
  if (mapItemKind(item.type) === 'sentinel_scan') {
    // A scan card: its scan is the meta; its text stays as sent, never read for cards or tags.
    const scan = { kind: 'sentinel_scan' as const, text: extractText(item), meta: scanMeta(item), streaming: false };
    if (store.items.some((i) => i.id === id)) store.patchItem(id, scan);
    else store.pushItem({ id, ...scan });
    return;
  }
  const type = typeof item.type === 'string' ? item.type.toLowerCase() : '';
  const isTool = type.includes('tool') || type.includes('mcp') || item.result !== undefined;
  const result = item.result;
  const resultObject = asObject(result);
  const raw = typeof result === 'string'
    ? result
    : Array.isArray(resultObject?.content)
      ? resultObject.content.map((c) => (typeof c === 'string' ? c : typeof asObject(c)?.text === 'string' ? (asObject(c)!.text as string) : '')).join('\n')
      : '';
  const failure = asObject(item.error);
  const failed = typeof failure?.message === 'string';
  let text = extractText(item);
  if (isTool) text = raw ? formatToolResult(raw) : text;
  else if (raw) text = raw;
  if (failed) text = failureText(failure!.message as string);
  const stream = streams.get(id);
  const agentText = !isTool && !failed ? (text || stream?.raw || '') : '';
  if (agentText) {
    const final = new StreamingText(agentText);
    streams.delete(id);
    text = final.text;
    const meta = toolMeta(item);
    const existing = store.items.find((i) => i.id === id);
    if (existing) store.patchItem(id, { text, streaming: false, ...(meta ? { meta } : {}) });
    else store.pushItem({ id, kind: mapItemKind(item.type), text, ...(meta ? { meta } : {}) });
    finishAgentText(id, agentText, text);
    return;
  }
  streams.delete(id);
  const meta = isTool ? toolMeta(item) || store.items.find((i) => i.id === id)?.meta || '' : toolMeta(item);
  const fields: Partial<StreamItem> = {
    text, streaming: false, ...(meta ? { meta } : {}), ...(isTool ? { kind: 'tool_call' as const } : {}), ...(isTool && raw ? { result: raw } : {}),
  };
  if (store.items.some((i) => i.id === id)) store.patchItem(id, fields);
  else store.pushItem({ id, kind: isTool ? 'tool_call' : mapItemKind(item.type), ...fields });
  if (isTool) routeTool(id, item, meta, raw, failed);
}

function onTurnCompleted(connection: number | undefined, turnId: unknown): void {
  // One named for a turn already ended (stopped, say) comes late: it ends no other turn (the next one
  // may be out, not yet named by its answer) and takes none of its questions.
  if (typeof turnId === 'string' && endedTurnIds.has(turnId)) return;
  // Only a turn whose start was answered can be the one completed: one still waiting for its answer
  // has no id yet, and a completion then may be a turn's stopped before its answer came. The turn it
  // names, or without a name the oldest answered turn on this socket, is the one; its cards go with it.
  const answered = liveTurns().filter((t) => t.labels.connection === connection && appServerClient.turnAnswered(t));
  const named = typeof turnId === 'string' && turnId !== '';
  const done = named ? answered.find((t) => t.labels.turn === turnId) : answered[0];
  if (!done) {
    if (named) unclaimedCompletions.add(`${connection}:${turnId}`);
    return;
  }
  completeTurn(done);
}

/** A turn answered after its completion was read ends now. */
function onTurnAnswered(turn: Scope): void {
  if (turn.labels.turn === undefined || !unclaimedCompletions.delete(`${turn.labels.connection}:${turn.labels.turn}`)) return;
  if (turn.alive && turns.includes(turn)) completeTurn(turn);
}

function completeTurn(done: Scope): void {
  done.end('turn_ended');
  clearUnownedQuestions();
  if (turnLive()) return;
  useAgentStream.setState({ turnRunning: false, currentActivity: null });
  playSound('reply');
  invalidateAllQueries();
  if (!useTradingState.getState().activeExchange) later(STREAM_TIMING.exchangesScreenMs, () => useUiIntents.getState().setRequestedModal('exchanges'));
  later(STREAM_TIMING.feedbackMs, () => useFeedbackPrompt.getState().recordTurnCompleted());
  clearInterruptedCount();
}

function stopStreaming(): void {
  const items = useAgentStream.getState().items;
  for (const item of items) if (item.streaming) stoppedIds.add(item.id);
  useAgentStream.setState({
    turnRunning: false,
    currentActivity: null,
    items: items.map((i) => (i.streaming ? { ...i, streaming: false } : i)),
  });
}

function onEvent(event: AgentEvent): void {
  const params = readParams(event.params);
  if (typeof params.threadId === 'string' && params.threadId !== '' && params.threadId !== shownThread) {
    // Another conversation's: never shown here; what it asks is refused.
    if (event._rpcId !== undefined) declineAgentRequest(event);
    return;
  }
  const store = useAgentStream.getState();
  switch (event.method) {
    case 'turn/started':
      // A turn nobody here is waiting for (stopped before it started) is not shown. The ids stopped
      // by the user stay stopped: their deltas may still arrive in the next turn.
      if (!turnLive()) break;
      useAgentStream.setState({ turnRunning: true, currentActivity: translate('busy.thinking', 'thinking') });
      clearInterruptedCount();
      break;
    case 'turn/completed':
      onTurnCompleted(event._connection, params.turnId);
      break;
    case 'connection/closed':
      // The turns out on that socket ended with it (and their cards with them).
      clearQuestions();
      for (const key of [...unclaimedCompletions]) if (key.startsWith(`${event._connection}:`)) unclaimedCompletions.delete(key);
      if (store.turnRunning) {
        stopStreaming();
        store.pushItem({
          id: nextId('dc'), kind: 'error', meta: 'connection_error',
          text: translate('chat.connection_lost', 'Connection lost: turn interrupted. Reconnecting…'),
        });
      }
      useAgentStream.setState({ connected: false });
      break;
    case 'thread/started':
    case 'thread/status/changed':
    case 'initialized':
    case 'remoteControl/status/changed':
    case 'mcpServer/startupStatus/updated':
    case 'mcpServer/status/changed':
      if (typeof params.name === 'string' && params.name) {
        useMcpServerStatus.getState().setServer(params.name, typeof params.status === 'string' ? params.status : 'unknown');
      }
      break;
    case 'tokenUsage': {
      const input = Number(params.input_tokens ?? params.totalInputTokens);
      if (Number.isFinite(input) && input > 0) updateTokenUsage(input);
      break;
    }
    case 'thread/compaction/started':
      markCompactionStarted();
      store.pushItem({ id: `compact-${Date.now()}`, kind: 'system', text: translate('chat.compacting', 'Compacting context...') });
      break;
    case 'thread/compaction/completed': {
      const saved = Number(params.tokens_saved);
      markCompactionCompleted(Number.isFinite(saved) ? saved : 0, Number(params.new_token_count));
      store.pushItem({
        id: `compact-done-${Date.now()}`, kind: 'system',
        text: translate('chat.compacted', 'Context compacted · {tokens} tokens freed', { tokens: getFmt().number(Number.isFinite(saved) ? saved : 0) }),
      });
      break;
    }
    case 'mcpServer/elicitation/request':
    case 'item/tool/requestUserInput':
    case 'item/permissions/requestApproval':
      if (event.method !== 'mcpServer/elicitation/request') playSound('approvalNeeded');
      // A request belongs to the turn out on its socket. Without one an approval is declined; a
      // question or permission request belongs to the conversation shown, on its socket, unless it
      // names a turn that ended (the user stopped it): then it is nobody's and is refused.
      handleAgentRequest(event, appServerClient.turnOfRequest(event._connection, params)
        ?? (event.method === 'mcpServer/elicitation/request' || typeof params.turnId === 'string' && endedTurnIds.has(params.turnId)
          ? undefined : conversationOnSocket(event._connection)));
      break;
    case 'warning':
      console.warn('[app-server warning]', event.params);
      break;
    case 'item/started':
      onItemStarted(params);
      break;
    case 'item/agentMessage/delta':
    case 'item/reasoning/delta':
      onDelta(params);
      break;
    case 'item/completed':
      onItemCompleted(params);
      break;
    case 'item/progress': {
      const progress = asObject(params.progress) ?? {};
      const total = Number(progress.total);
      const done = Number(progress.done);
      if (!(total > 0) || !Number.isFinite(done)) break;
      const pct = Math.min(100, Math.max(0, Math.round((done / total) * 100)));
      useAgentStream.setState({
        currentActivity: progress.phase === 'candles'
          ? translate('busy.backtest_candles', 'reading price history {pct}%', { pct })
          : translate('busy.backtest_testing', 'testing {done} of {total}', { done, total }),
      });
      break;
    }
    case 'item/mcpToolCall/progress':
      if (typeof params.itemId === 'string' && typeof params.message === 'string') store.patchItem(params.itemId, { text: params.message });
      break;
    case 'error': {
      const inner = asObject(params.error);
      const code = inner?.code ?? params.code;
      const message = inner?.message ?? params.message;
      console.warn('[error]', code, message);
      store.pushItem({ id: nextId('err'), kind: 'error', text: agentErrorText(code, message) });
      break;
    }
    case 'agent/error':
      console.warn('[agent/error]', params.code, params.message);
      store.pushItem({ id: nextId('agerr'), kind: 'system', text: agentErrorText(params.code, params.message) });
      break;
    case 'agent/notice': {
      const text = agentNoticeText(params.code, params);
      if (text) store.pushItem({ id: nextId('note'), kind: 'system', text });
      break;
    }
    case 'agent/provisioning':
      useAgentStream.setState({ currentActivity: translate('busy.thinking', 'thinking') });
      break;
    case 'item/tool/requestUserInput/expired':
      if (expireQuestion(params.requestId, event._connection)) {
        store.pushItem({
          id: nextId('qexp'), kind: 'system',
          text: translate('interaction.question_expired', 'That question closed before an answer arrived, so the agent carried on without it. Reply here if you still want to choose.'),
        });
      }
      break;
  }
}

function listen(): void {
  if (listening) return;
  listening = true;
  watchAgentRequests();
  appServerClient.on(onEvent);
  appServerClient.onTurnAnswered(onTurnAnswered);
}

// ---------------------------------------------------------------------------------------------
// History

// User items shown cleaned ("Plan rejected") still carry the answer they stood for.
const rawUserText = new WeakMap<StreamItem, string>();

const CHECK_PREFIXES = ['You are operating in AUTO MODE', 'You are operating in INSOMNIA mode'];

/** The display list of a stored conversation: checks, proposal cards, chart tags, the interrupted split. */
export function buildHistoryItems(history: readonly HistoryItem[], session: Session | undefined): StreamItem[] {
  const out: StreamItem[] = [];
  history.forEach((h, index) => {
    const id = h.id || `hist-${index}`;
    const images = h.images && h.images.length > 0 ? h.images : undefined;
    if (!h.text.trim() && !images && !(h.kind === 'sentinel_scan' && h.meta)) return;
    const base = { ...(h.timestamp !== undefined ? { timestamp: h.timestamp } : {}), ...(images ? { images } : {}) };
    if (h.kind === 'user') {
      const text = h.text.trim();
      if (CHECK_PREFIXES.some((p) => text.startsWith(p))) {
        const n = /check #(\d+)/i.exec(text)?.[1];
        out.push({ id: `${id}-check`, kind: 'system', text: n ? translate('stream.check_n', 'Check #{n}', { n }) : translate('stream.check', 'Check'), ...base });
      } else if (text.startsWith('PERIODIC SENTINEL SCAN')) {
        // the Sentinel's own scans are not the user's words
      } else if (text.startsWith('[SYSTEM: Didizaza Duvizeze has been armed')) {
        out.push({ id: `${id}-sys`, kind: 'system', text: translate('sentinel.is_armed', 'Didizaza Duvizeze is on'), ...base });
      } else {
        const item: StreamItem = { id, kind: 'user', text: cleanUserDisplayText(h.text), historical: true, ...base };
        rawUserText.set(item, h.text);
        out.push(item);
      }
    } else if (h.kind === 'tool_call') {
      const summary = formatToolResult(h.text);
      const tool = toolOfMeta(h.meta);
      const server = serverOfTool(tool);
      const meta = h.meta && !h.meta.includes(' · ') && server ? `${server} · ${h.meta}` : h.meta;
      if (summary.trim()) out.push({ id, kind: 'tool_call', text: summary, result: h.text, ...(meta ? { meta } : {}), historical: true, ...base });
      const chartData = CHART_DATA_TOOLS.has(tool) ? chartDataFromTool(tool, h.text, {}) : null;
      if (chartData) out.push({ id: `${id}-chart`, kind: 'chart_data', text: '', chartData, historical: true, ...base });
    } else if (h.kind === 'reasoning') {
      const text = h.text.trim();
      if (text) out.push({ id, kind: 'reasoning', text, historical: true, ...base });
    } else if (h.kind === 'agent') {
      const sanitised = StreamingText.sanitised(h.text);
      const { cards } = parseProposalBlocks(sanitised, false);
      let text = new StreamingText(h.text).text;
      const requests = parseChartTags(text);
      if (requests.length > 0) text = removeChartTags(text);
      const extra: StreamItem[] = [];
      const suffix: Record<ProposalKind, string> = { insomnia_proposal: 'ins', plan_proposal: 'plan', sentinel_proposal: 'sentinel' };
      for (const card of cards) extra.push({ id: `${id}-${suffix[card.kind]}`, kind: card.kind, text: card.text, meta: card.meta, historical: true, ...base });
      if (requests.length > 0) {
        const shown = chartKeysShown(out);
        const fresh = requests.filter((r) => !shown.has(canonicalChartKey(r.symbol)));
        if (fresh.length > 0) extra.push({ id: `${id}-chart-tag`, kind: 'chart_tag', text: '', chartRequests: fresh, historical: true, ...base });
      }
      if (text.trim() || images) out.push({ id, kind: 'agent', text, historical: true, ...base });
      out.push(...extra);
    } else {
      out.push({ id, kind: h.kind as StreamItemKind, text: h.text, ...(h.meta ? { meta: h.meta } : {}), historical: true, ...base });
    }
  });
  resolveProposals(out, session);
  return splitInterrupted(out, session?.interrupted_item_count);
}

function resolveProposals(items: StreamItem[], session: Session | undefined): void {
  items.forEach((item, index) => {
    if (item.kind !== 'plan_proposal' && item.kind !== 'insomnia_proposal' && item.kind !== 'sentinel_proposal') return;
    const after = items.slice(index + 1);
    if (after.some((i) => i.kind === item.kind)) {
      item.resolvedState = 'revised';
      return;
    }
    const answer = after.find((i) => i.kind === 'user');
    if (item.kind === 'plan_proposal') {
      if (!answer) {
        if (after.some((i) => i.kind === 'agent' || i.kind === 'tool_call')) item.resolvedState = 'accepted';
      } else if (answer.text.trim()) {
        item.resolvedState = classifyProposalAnswer(answerSource(answer)) === 'rejected' ? 'rejected' : 'accepted';
      }
    } else if (item.kind === 'insomnia_proposal') {
      if (!answer) {
        if (session?.hasInsomniaRun) item.resolvedState = 'accepted';
      } else {
        item.resolvedState = classifyProposalAnswer(answerSource(answer)) === 'rejected' ? 'rejected' : 'accepted';
      }
    } else if (session?.hasSentinel) {
      item.resolvedState = 'accepted';
    } else if (answer) {
      item.resolvedState = /decline|cancel|reject/.test(answerSource(answer).toLowerCase()) ? 'rejected' : 'accepted';
    }
  });
}

function answerSource(item: StreamItem): string {
  return rawUserText.get(item) ?? item.text;
}

function splitInterrupted(items: StreamItem[], count: number | undefined): StreamItem[] {
  if (count === undefined) return items;
  let seen = 0;
  let split = items.length;
  for (let i = 0; i < items.length; i += 1) {
    if (items[i]!.kind === 'system') continue;
    if (seen === count) {
      split = i;
      break;
    }
    seen += 1;
  }
  const rest = items.slice(split);
  const firstUser = rest.findIndex((i) => i.kind === 'user');
  return [
    ...items.slice(0, split),
    { id: 'hist-interrupted', kind: 'system', text: translate('stream.interrupted', 'Interrupted') },
    ...(firstUser < 0 ? [] : rest.slice(firstUser)),
  ];
}

function storedMessagesToHistory(messages: readonly unknown[]): HistoryItem[] {
  const rows = messages
    .map((m, index) => ({ m: asObject(m), index }))
    .filter((r): r is { m: Record<string, unknown>; index: number } => r.m !== null)
    .sort((a, b) => (Number(a.m.seq) || 0) - (Number(b.m.seq) || 0) || a.index - b.index);
  const out: HistoryItem[] = [];
  for (const { m } of rows) {
    const role = m.role;
    const kind: HistoryItem['kind'] = role === 'user' ? 'user' : role === 'tool' ? 'tool_call' : role === 'reasoning' ? 'reasoning' : 'agent';
    const text = typeof m.content === 'string' ? m.content : m.content === null || m.content === undefined ? '' : JSON.stringify(m.content);
    const entry: HistoryItem = { kind, text };
    if (typeof m.id === 'string' && m.id) entry.id = m.id;
    if (kind === 'tool_call' && typeof m.tool_name === 'string') {
      const server = typeof m.server === 'string' && m.server ? m.server : serverOfTool(m.tool_name);
      entry.meta = server ? `${server} · ${m.tool_name}` : m.tool_name;
    }
    const ts = typeof m.timestamp === 'number' ? m.timestamp : typeof m.timestamp === 'string' ? Date.parse(m.timestamp) : NaN;
    if (Number.isFinite(ts)) entry.timestamp = ts;
    if (kind === 'user' && Array.isArray(m.image_urls)) {
      const images = m.image_urls.filter((u): u is string => typeof u === 'string');
      if (images.length > 0) entry.images = images;
    }
    const previous = out.at(-1);
    if (
      previous && kind !== 'tool_call' && previous.kind === kind && previous.text === text &&
      !previous.images?.length && !entry.images?.length
    ) continue;
    out.push(entry);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The store

const THREAD_GONE = /thread not found|no thread/i;

function attachmentText(text: string, files: readonly ChatAttachment[]): string {
  let out = text.trim();
  for (const f of files) {
    if (f.loading) continue;
    if (f.failed) out += `\n\n[Attached: ${f.name}: binary format, content not sent]`;
    else if (typeof f.text === 'string') {
      const dot = f.name.lastIndexOf('.');
      out += `\n\n\`\`\`${dot >= 0 ? f.name.slice(dot + 1) : ''}\n// ${f.name}\n${f.text}\n\`\`\``;
    }
  }
  return out;
}

function failTurn(key: 'send' | 'retry'): void {
  playSound('error');
  useAgentStream.getState().pushItem({
    id: nextId('e'), kind: 'error', meta: 'send_error',
    text: key === 'send'
      ? translate('chat.failed_to_send', 'Your message could not be sent. Please check your connection and try again.')
      : translate('chat.retry_failed', 'That message still could not be sent. Please check your connection and try again.'),
  });
  useAgentStream.setState({ turnRunning: false, ...(key === 'retry' ? { currentActivity: null } : {}) });
}

/**
 * Sends the message as a turn of `turn`: every step continues only while the turn lives, so Stop,
 * a switch or a change of user on the way sends nothing, and the message reaches only the thread
 * of the conversation it was typed in.
 */
async function startTurnFor(text: string, images: string[], turn: Scope): Promise<void> {
  await turn.wait(useAgentStream.getState().ensureSession());
  turn.check();
  const thread = appServerClient.threadId;
  if (thread) turn.label({ thread });
  await appServerClient.startTurn(text, images, thread, scopeOf(currentSession()), turn);
}

/**
 * The conversation's thread is gone and is replaced: the other turns still out on it end with it,
 * since nothing they bring can be shown any more (their completion would never reach the chat and
 * the conversation would stay busy).
 */
function endTurnsOnThread(thread: string | undefined, except: Scope): void {
  if (!thread) return;
  for (const other of liveTurns()) if (other !== except && other.labels.thread === thread) other.end('thread_gone');
}

/** Whether a failed send is this turn's to report: not once it was stopped or its conversation left. */
function failureShown(err: unknown, turn: Scope): boolean {
  return !isScopeEnded(err) && turn.alive;
}

/**
 * The agent answered a resume of `asked` with another thread (the cloud agent may): the conversation
 * whose thread it was follows it, so its record and the client name the same thread.
 */
function followAnsweredThread(asked: string): void {
  const now = appServerClient.threadId;
  if (!now || now === asked) return;
  const owner = sessionOfThread(asked);
  if (owner) useSessions.getState().setThreadId(owner.id, now);
  if (shownThread === asked) shownThread = now;
}

/**
 * A message that never left because its conversation was closed on the way: the user is told, and
 * its text waits in the composer of the conversation it was written in.
 */
export function giveBack(conversation: string | null, text: string): void {
  const words = text.trim();
  if (!words) return;
  useUnsentDrafts.getState().put(conversation, words);
  toast.info(translate('chat.unsent_switched', 'Your message was not sent: another conversation was opened before it went out. Its text is back in the message box of the conversation you wrote it in.'));
}

function withTimestamp(item: Partial<StreamItem> & { id: string }): StreamItem {
  return { kind: 'system', text: '', ...item, timestamp: item.timestamp ?? Date.now() } as StreamItem;
}

/** Work in flight for the conversation left is dropped: its scope ends, and with it its turns and cards. */
function dropConversationWork(reason: string): void {
  ensurePromise = null;
  resumePromise = null;
  const left = conversationScope;
  conversationScope = userScope().child('conversation', { conversation: useSessions.getState().currentId ?? null });
  turns = [];
  left.end(reason);
  shownThread = null;
  resetCompaction();
  stoppedIds = new Set();
  endedTurnIds = new Set();
  unclaimedCompletions = new Set();
  goneThreads = new Set();
  streams = new Map();
  useMcpServerStatus.getState().reset();
}

const EMPTY = { items: [] as StreamItem[], turnRunning: false, error: null, currentActivity: null, connected: false };

export const useAgentStream = create<AgentStreamState>()((set, get) => ({
  items: [],
  turnRunning: false,
  connected: false,
  error: null,
  historyError: null,
  historyLoading: false,
  currentActivity: null,

  warmConnection() {
    listen();
    const at = conversationScope;
    appServerClient.ensureReady().then(() => {
      if (!at.alive) return;
      set({ connected: true });
      void seedCostBasis().catch(() => undefined);
      void appServerClient.triggerPrewarm();
    }, () => undefined);
  },

  ensureSession() {
    if (ensurePromise) return ensurePromise;
    // The conversation's thread, started or resumed within its scope: after a switch it is nobody's.
    const at = conversationScope;
    const run = (async () => {
      listen();
      set({ error: null });
      try {
        // A history read of this conversation names its thread first: a send waits for it.
        if (resumePromise) await at.wait(resumePromise.catch(() => undefined));
        await at.wait(appServerClient.ensureReady());
        set({ connected: true });
        const session = currentSession();
        // A conversation that has a thread keeps it: its turns go there, never to a thread of another.
        const own = session?.threadId && !goneThreads.has(session.threadId) ? session.threadId : null;
        if (own && appServerClient.threadId !== own) appServerClient.registerThread(own);
        const thread = appServerClient.threadId;
        if (thread && !appServerClient.isThreadConnected) {
          await appServerClient.connectThread(thread, scopeOf(sessionOfThread(thread) ?? session), at);
          at.check();
          followAnsweredThread(thread);
        }
        if (!appServerClient.threadId) {
          const id = await appServerClient.startThread(scopeOf(session), at);
          at.check();
          if (session) useSessions.getState().setThreadId(session.id, id);
        }
        at.check();
        shownThread = appServerClient.threadId;
      } catch (err) {
        if (at.alive) set({ error: errorText(err), connected: false });
        throw err;
      }
    })();
    ensurePromise = run;
    run.then(() => undefined, () => undefined).finally(() => {
      if (ensurePromise === run) ensurePromise = null;
    });
    return run;
  },

  resumeThread(threadId, options = {}) {
    if (resumePromise) return resumePromise;
    const quiet = options.quiet === true;
    if (quiet && get().turnRunning) return Promise.resolve();
    const at = conversationScope;
    shownThread = threadId;
    // The conversation's thread is the client's from now on: a send during the read goes there.
    if (appServerClient.threadId !== threadId) appServerClient.registerThread(threadId);
    const run = (async () => {
      listen();
      if (!quiet) set({ error: null, historyError: null, historyLoading: true, items: [], connected: false });
      try {
        await appServerClient.ensureReady();
        if (!at.alive) {
          set({ historyLoading: false });
          return;
        }
        let history: HistoryItem[] = [];
        let failure: unknown = null;
        try {
          const stored = await getThreadMessages(threadId);
          if (stored.length > 0) {
            history = storedMessagesToHistory(stored);
          } else {
            history = await appServerClient.resumeThread(threadId, at);
            if (at.alive) followAnsweredThread(threadId);
          }
        } catch (err) {
          failure = err;
          history = [];
        }
        if (!at.alive) {
          set({ historyLoading: false });
          return;
        }
        const session = sessionOfThread(appServerClient.threadId ?? threadId) ?? currentSession();
        const items = buildHistoryItems(history, session);
        const historyError = items.length === 0 && failure !== null
          ? errorText(failure) || translate('chat.history_load_failed', "Couldn't load this conversation")
          : null;
        if (quiet) {
          if (!get().turnRunning && failure === null && items.length > 0) set({ items: items.slice(-MAX_STREAM_ITEMS) });
          return;
        }
        // What was sent and answered while the history was read comes after it, never under it.
        set({ items: [...items, ...get().items].slice(-MAX_STREAM_ITEMS), connected: true, historyError, historyLoading: false });
      } catch (err) {
        if (quiet) return;
        if (!at.alive) {
          set({ historyLoading: false });
          return;
        }
        set({ connected: false, historyLoading: false });
        throw err;
      }
    })();
    resumePromise = run;
    run.then(() => undefined, () => undefined).finally(() => {
      if (resumePromise === run) resumePromise = null;
    });
    return run;
  },

  async sendUserMessage(text, files = [], displayText) {
    const images = files.filter((f) => f.dataUrl && !f.loading).map((f) => f.dataUrl!);
    const message = attachmentText(text, files);
    if (!message && images.length === 0) return;
    playSound('send', { soft: true });
    get().pushItem({
      id: nextId('u'), kind: 'user',
      text: displayText ?? (message || translate('chat.files_attached', '[{count} file(s) attached]', { count: files.length })),
      ...(images.length ? { images } : {}),
    });
    set({ turnRunning: true, currentActivity: translate('busy.thinking', 'thinking') });
    const turn = takeTurn();
    const conversation = useSessions.getState().currentId ?? null;
    try {
      await startTurnFor(message, images, turn);
    } catch (err) {
      if (!failureShown(err, turn)) {
        if (turn.reason === 'switched' && !appServerClient.turnSent(turn)) giveBack(conversation, displayText ?? text);
        return;
      }
      // Its thread is gone: one more try on a fresh thread of the same conversation, still in this turn.
      if (THREAD_GONE.test(errorText(err))) {
        try {
          if (turn.labels.thread) goneThreads.add(turn.labels.thread);
          endTurnsOnThread(turn.labels.thread, turn);
          appServerClient.clearThread();
          await startTurnFor(message, images, turn);
          return;
        } catch (again) {
          if (!failureShown(again, turn)) return;
          console.warn('[send] failed after a fresh thread:', again);
        }
      } else {
        console.warn('[send] failed:', err);
      }
      turn.end('failed');
      failTurn('send');
    }
  },

  async retryLastTurn() {
    if (get().turnRunning) return;
    const last = [...get().items].reverse().find((i) => i.kind === 'user');
    if (!last) {
      await get().ensureSession().catch(() => undefined);
      get().warmConnection();
      return;
    }
    set({
      items: get().items.filter((i) => !(i.kind === 'error' && (i.meta === 'connection_error' || i.meta === 'send_error' || /reconnect/i.test(i.text)))),
      turnRunning: true,
      currentActivity: translate('busy.thinking', 'thinking'),
      error: null,
    });
    const turn = takeTurn();
    try {
      await startTurnFor(last.text, last.images ?? [], turn);
    } catch (err) {
      if (!failureShown(err, turn)) return;
      console.warn('[retry] failed:', err);
      turn.end('failed');
      failTurn('retry');
    }
  },

  async interrupt() {
    // Stop ends every turn of the conversation: a send on its way goes no further, and the turns'
    // approval cards are withdrawn unanswered.
    for (const turn of liveTurns()) turn.end('stopped');
    const stopped = conversationScope.child('turn');
    stopped.end('stopped');
    turns = [stopped];
    clearQuestions();
    stopStreaming();
    const count = get().items.filter((i) => i.kind !== 'system').length;
    const session = currentSession();
    if (session) {
      useSessions.getState().setInterruptedItemCount(session.id, count);
      pushThread(session.threadId);
    }
    get().pushItem({ id: nextId('interrupted'), kind: 'system', text: translate('stream.interrupted', 'Interrupted') });
    await appServerClient.interrupt();
  },

  clearItems() {
    streams = new Map();
    set({ items: [], turnRunning: false, error: null, currentActivity: null });
  },

  async updateInstructions(rewarm = true) {
    try {
      await appServerClient.updateInstructions();
    } catch {
      // the next thread gets the new instructions anyway
    }
    if (rewarm) appServerClient.rewarm();
  },

  reset() {
    appServerClient.clearThread();
    for (const turn of liveTurns()) turn.end('stopped');
    shownThread = null;
    ensurePromise = null;
    resumePromise = null;
    streams = new Map();
    set({ ...EMPTY });
  },

  resetForSwitch() {
    appServerClient.rewarm();
    dropConversationWork('switched');
    set({ ...EMPTY, historyLoading: false });
  },

  resetForUser() {
    appServerClient.shutdown();
    dropConversationWork('the user changed');
    appliedActions = new Set();
    set({ ...EMPTY, historyError: null, historyLoading: false });
  },

  pushItem(item) {
    const items = get().items;
    const at = items.findIndex((i) => i.id === item.id);
    if (at >= 0) {
      const next = items.slice();
      next[at] = { ...items[at]!, ...item };
      set({ items: next });
      return;
    }
    const next = items.length >= MAX_STREAM_ITEMS ? items.slice(items.length - MAX_STREAM_ITEMS + 1) : items.slice();
    next.push(withTimestamp(item));
    set({ items: next });
  },

  patchItem(id, fields) {
    const items = get().items;
    const at = items.findIndex((i) => i.id === id);
    if (at < 0) return;
    const next = items.slice();
    next[at] = { ...items[at]!, ...fields };
    set({ items: next });
  },
}));

/** After the user answered an agent question: their reply shows and the agent is thinking again. */
export function showQuestionAnswer(text: string): void {
  useAgentStream.getState().pushItem({ id: nextId('ans'), kind: 'user', text: text.trim() });
  useAgentStream.setState({ turnRunning: true, currentActivity: translate('busy.thinking', 'thinking') });
}

onCompactionTimedOut(() => {
  useAgentStream.getState().pushItem({
    id: nextId('compact-failed'), kind: 'error',
    text: translate('chat.compaction_timed_out', 'Compacting the context did not finish; the conversation goes on as it was.'),
  });
});

// Every conversation switch empties the stream; answers of the old conversation are dropped.
onSessionSwitch(() => useAgentStream.getState().resetForSwitch());
let lastCurrentId = useSessions.getState().currentId;
useSessions.subscribe((state) => {
  if (state.currentId === lastCurrentId) return;
  lastCurrentId = state.currentId;
  useAgentStream.getState().resetForSwitch();
});

// Picking a model changes the open conversation's; a Sentinel reporting into it follows from its next scan.
export const SENTINEL_ACTIVITY_DELAY_MS = 2500;
onModelPicked((slug) => {
  const open = currentSession();
  if (!open || open.model === slug) return;
  useSessions.getState().setSessionModel(open.id, slug, true);
  if (!open.hasSentinel) return;
  const name = findModel(slug, useModelStore.getState().getModels())?.display ?? slug;
  const text = translate('sentinel.model_follows_chat', 'Didizaza Duvizeze uses {model} from its next scan.', { model: name });
  useAgentStream.getState().pushItem({ id: `sentinel-model-${Date.now()}`, kind: 'system', text });
  toast.info(text);
  later(SENTINEL_ACTIVITY_DELAY_MS, () => void useSentinelStore.getState().fetchStatus());
});

setChatLineSink(() => ({
  hasItems: () => useAgentStream.getState().items.length > 0,
  push: (item) => useAgentStream.getState().pushItem(item),
}));

export { mapItemKind, extractText, formatToolResult, toolToActivity, canonicalChartKey };
export { sanitiseAgentText, stripPacingDirectives, stripProposalTags } from './agentText';

// The open conversation and its items are the signed-in user's.
registerUserReset('useAgentStream', () => useAgentStream.getState().resetForUser());

// The agent server's own words for a call that did not run: the ones a user causes read in their
// language, anything else after "Error:".
function failureText(message: string): string {
  if (/^declined by the user\.?$/i.test(message.trim())) return translate('stream.declined_by_you', 'You declined this call.');
  return translate('stream.error_prefix', 'Error: {error}', { error: message });
}

// The approval gate: before a tool that moves money or changes the account's protection runs, the
// agent asks; the gate sorts the request into a risk tier, accepts harmless ones at once and queues
// the others for an approval card, with an optional countdown. It also keeps the user's approval
// settings: changes show at once; the backend copy is written 400 ms after the last change.
//
// The tier is taken from what actually runs: the tool calls in flight on the request's thread. The
// request's own title, message and parameters are text the agent writes; they are shown on the card
// and can raise the tier, never lower it.
import { create } from 'zustand';
import { apiGet, isObject, webApiGetJson, webApiPostJson } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { playSound } from '../core/sounds/player';
import { invoke, isDesktop } from '../core/shellBridge';
import { findStoppedExchangeEntry, useTradingState } from '../core/tradingState';
import { registerStoreReset, registerUserReset, sameUser, userTag } from '../core/userChange';
import { readRecord } from '../core/schema';
import { z } from '../core/zod';
import type { Scope } from '../core/scope';
import { releasesKillSwitch, toolDollarWorth, toolRow, valuedByWorth, type Tier } from './agentTools';
import { orderExchange } from './orderFigures';
import { labelOrders, readOrderRequest, requestThread, type OrderRequest } from './orderRequest';
import type { RpcId } from './agentProtocol';

export interface ApprovalConfig {
  enabled: boolean;
  auto_approve: boolean;
  auto_approve_countdown_s: number;
  high_threshold_usd: number;
  countdown_high_s: number;
  countdown_medium_s: number;
  countdown_critical_s: number;
  critical_blocks: boolean;
  sound_alert: boolean;
  insomnia_max_order_usd: number;
  [key: string]: unknown;
}

export const DEFAULT_APPROVAL_CONFIG: Readonly<ApprovalConfig> = Object.freeze({
  enabled: true,
  auto_approve: false,
  auto_approve_countdown_s: 10,
  high_threshold_usd: 500,
  countdown_high_s: 30,
  countdown_medium_s: 15,
  countdown_critical_s: 60,
  critical_blocks: true,
  sound_alert: true,
  insomnia_max_order_usd: 1000,
});

export const approvalGateTiming = { saveDelayMs: 400, tickMs: 100 };

export type { Tier };
/** Why a card waits for the user whatever the settings. */
export type HoldReason = 'worth_unknown' | 'unknown_tool' | 'no_parameters' | 'settings_unread' | 'check' | 'halted';
export type ApprovalAction = 'approve' | 'decline';

/** A tool call the agent announced and has not finished. */
export interface RunningCall {
  tool: string;
  arguments: Record<string, unknown>;
}

export interface ApprovalRequest {
  /** The card's own name (see `approvalKeyOf`): the socket and the request id, since ids restart on every socket. */
  key?: string;
  rpcId: RpcId;
  /** The socket the request came on; the answer goes out on that socket only. */
  connection?: number;
  /** The conversation shown when the request came. */
  sessionId?: string | null;
  /** The name shown on the card: the request's title, else the name in its message, else the call in flight. */
  toolName: string;
  /** The parameters shown on the card: the request's own, else those of the call in flight. */
  params: Record<string, unknown>;
  tier: Exclude<Tier, 'low'>;
  agentRecommendation: 'approve';
  agentRationale: string;
  countdownMs: number;
  startedAt: number;
  /** What runs on the agent when this is accepted: the calls in flight on its thread. */
  runs: RunningCall[];
  threadId: string | null;
  /** Why the card waits for the user without a countdown, when the gate could not judge. */
  holdReason?: HoldReason | null;
  /** The turn the request came in: its answer goes out only while it lives; its end withdraws the card. */
  scope?: Scope;
  /** The request as the agent sent it: judged again when its countdown ends. */
  elicitation?: Record<string, unknown>;
}

export interface ApprovalDecision {
  key: string;
  rpcId: RpcId;
  toolName: string;
  action: ApprovalAction;
  autoDecided: boolean;
  timestamp: number;
}

export interface ApprovalGateState {
  config: ApprovalConfig;
  /** The signed-in user's configuration has been read; until then nothing is written back. */
  loaded: boolean;
  /** The last read failed or brought a configuration that could not be read. */
  unread: boolean;
  /** Waiting requests, oldest first. */
  queue: ApprovalRequest[];
  /** Decisions, newest first, at most 50. */
  resolved: ApprovalDecision[];
  loadConfig(): Promise<void>;
  setConfig(patch: Partial<ApprovalConfig>): void;
  enqueue(request: Omit<ApprovalRequest, 'startedAt'>): void;
  resolve(key: string, action: ApprovalAction, autoDecided: boolean): void;
  /** Declines every queued request on the agent, each recorded as an automatic decline. */
  declineAll(): void;
  /**
   * Takes the matching cards away unanswered (their socket, turn or conversation has ended, so an
   * answer could only reach another request); returns them.
   */
  withdraw(match: (request: ApprovalRequest) => boolean): ApprovalRequest[];
  peek(): ApprovalRequest | undefined;
}

const MAX_RESOLVED = 50;

// ---------------------------------------------------------------------------------------------
// Settings read from outside

const COUNTDOWN_MIN_S = 3;
const COUNTDOWN_MAX_S = 60;

/** Whole seconds within 3..60; anything that is not a finite number gives 10. */
export function clampCountdown(seconds: unknown): number {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return DEFAULT_APPROVAL_CONFIG.auto_approve_countdown_s;
  return Math.min(COUNTDOWN_MAX_S, Math.max(COUNTDOWN_MIN_S, Math.round(seconds)));
}

// Each member of the wrong kind (or out of range) takes its default.
const flagOr = (fallback: boolean) => z.boolean().catch(fallback);
const atLeastOr = (min: number, fallback: number) => z.number().refine((v) => Number.isFinite(v) && v >= min).catch(fallback);
const countdownOr = (fallback: number) => z.number().refine(Number.isFinite).transform(clampCountdown).catch(fallback);

const d = DEFAULT_APPROVAL_CONFIG;
const approvalSettings = z.looseObject({
  enabled: flagOr(d.enabled),
  auto_approve: flagOr(d.auto_approve),
  auto_approve_countdown_s: countdownOr(d.auto_approve_countdown_s),
  high_threshold_usd: atLeastOr(0, d.high_threshold_usd),
  countdown_high_s: countdownOr(d.countdown_high_s),
  countdown_medium_s: countdownOr(d.countdown_medium_s),
  countdown_critical_s: atLeastOr(COUNTDOWN_MIN_S, d.countdown_critical_s),
  critical_blocks: flagOr(d.critical_blocks),
  sound_alert: flagOr(d.sound_alert),
  insomnia_max_order_usd: atLeastOr(0, d.insomnia_max_order_usd),
});

/** The backend's answer: `config` is null while nothing is stored. */
const approvalAnswer = z.looseObject({ config: z.union([z.null(), z.record(z.string(), z.unknown())]) });

/**
 * Settings as stored by the backend, checked field by field: a value of the wrong kind gives the
 * default, so a stored 0 or "false" never turns a card into an instant approval. Unknown fields stay.
 */
export function readApprovalConfig(raw: Record<string, unknown>, base: ApprovalConfig = { ...DEFAULT_APPROVAL_CONFIG }): ApprovalConfig {
  return approvalSettings.parse({ ...base, ...raw });
}

// ---------------------------------------------------------------------------------------------
// Tiers

const RANK: Record<Tier, number> = { low: 0, medium: 1, high: 2, critical: 3 };

export function strictest(...tiers: Tier[]): Tier {
  return tiers.reduce<Tier>((a, b) => (RANK[b] > RANK[a] ? b : a), 'low');
}

export interface TierJudgement {
  tier: Tier;
  /** Set when the tier could not be judged: the request then waits for the user. */
  hold: HoldReason | null;
}

/**
 * The risk tier of one tool with its parameters, from the tools' table. What a tool trades is valued
 * in dollars at a known price, as the card shows it and the run's trade limit judges it: above the
 * threshold it is high; one that cannot be valued so is high and held for the user. A tool the table
 * does not know may move money out: critical, held for the user.
 */
export function judgeTier(toolName: string, params: Record<string, unknown>, config: ApprovalConfig): TierJudgement {
  const row = toolRow(toolName);
  if (!row) return { tier: 'critical', hold: 'unknown_tool' };
  // Releasing the kill switch is the risky direction; only an explicit `active: true` arms it.
  let tier = releasesKillSwitch(toolName, params) ? strictest(row.least, 'high') : row.least;
  if (valuedByWorth(toolName)) {
    const exchange = orderExchange(params, useTradingState.getState().activeExchange ?? '');
    const dollars = toolDollarWorth(toolName, params, exchange);
    if (dollars === null) return { tier: strictest(tier, 'high'), hold: 'worth_unknown' };
    if (dollars !== 'none' && dollars > config.high_threshold_usd) tier = strictest(tier, 'high');
  }
  return { tier, hold: null };
}

/** The risk tier of one tool with its parameters (see `judgeTier`). */
export function classifyTier(toolName: string, params: Record<string, unknown>, config: ApprovalConfig): Tier {
  return judgeTier(toolName, params, config).tier;
}

/** Milliseconds a card waits before approving itself; infinity waits for the user. */
export function countdownFor(tier: Tier, config: ApprovalConfig): number {
  if (tier === 'critical') return config.critical_blocks ? Infinity : config.countdown_critical_s * 1000;
  if (tier === 'low') return 0;
  return config.auto_approve ? config.auto_approve_countdown_s * 1000 : Infinity;
}

// ---------------------------------------------------------------------------------------------
// Tool calls in flight, per thread

const inFlight = new Map<string, Map<string, RunningCall>>();
const NO_THREAD = '';

function objectArgs(value: unknown): Record<string, unknown> {
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      return isObject(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }
  return isObject(value) ? value : {};
}

/** Follows the agent's items so a request can be matched with the calls that run. */
export function noteAgentEvent(method: string, params: Record<string, unknown>): void {
  const thread = typeof params.threadId === 'string' ? params.threadId : NO_THREAD;
  const item = isObject(params.item) ? params.item : {};
  const itemId = typeof params.itemId === 'string' && params.itemId ? params.itemId : typeof item.id === 'string' ? item.id : '';
  switch (method) {
    case 'item/started': {
      const tool = [item.tool, item.toolName, item.name].find((v): v is string => typeof v === 'string' && v !== '');
      if (!tool || !itemId) return;
      let calls = inFlight.get(thread);
      if (!calls) inFlight.set(thread, (calls = new Map()));
      calls.set(itemId, { tool, arguments: objectArgs(item.arguments) });
      return;
    }
    case 'item/completed':
      inFlight.get(thread)?.delete(itemId);
      return;
    case 'turn/completed':
      inFlight.delete(thread);
      return;
    case 'connection/closed':
      inFlight.clear();
  }
}

/** The calls in flight on a thread; without a thread, on every thread. */
export function callsInFlight(threadId: string | null): RunningCall[] {
  if (threadId) return [...(inFlight.get(threadId)?.values() ?? [])];
  return [...inFlight.values()].flatMap((calls) => [...calls.values()]);
}

// ---------------------------------------------------------------------------------------------
// Requests and decisions

/** Sends the answer: an accept only within the request's scope (see the agent client). */
type Responder = (rpcId: RpcId, action: 'accept' | 'decline', connection?: number, scope?: Scope) => boolean;
let respond: Responder = () => false;

/** The agent client's answer to an elicitation, set by the module that owns the client. */
export function setElicitationResponder(fn: Responder): void {
  respond = fn;
}


/**
 * An approval request of the agent: accepted at once when harmless (or the gate is off), queued for a
 * card otherwise. `currentThreadId` is used when the request names no thread.
 */
/**
 * A check that sees every request before it is sorted: it may decline the request itself, or hold it
 * for the user without a countdown. Auto Mode holds its run's trade limit this way, registering
 * while a run is loaded, so the gate imports none of it.
 */
export type ApprovalScreen = (params: Record<string, unknown>, decline: () => void) => 'declined' | 'hold' | null;
const screens: ApprovalScreen[] = [];

export function registerApprovalScreen(screen: ApprovalScreen): () => void {
  screens.push(screen);
  return () => {
    const i = screens.indexOf(screen);
    if (i >= 0) screens.splice(i, 1);
  };
}

/** Where a request came from: its socket, the conversation shown then and the turn it came in. */
export interface RequestOrigin {
  connection?: number;
  sessionId?: string | null;
  /** Without a live turn to answer in, nothing is accepted: the request is declined. */
  scope?: Scope;
}

export function approvalKey(rpcId: RpcId, connection = 0): string {
  return `${connection}:${JSON.stringify(rpcId)}`;
}

export function approvalKeyOf(request: Pick<ApprovalRequest, 'key' | 'rpcId' | 'connection'>): string {
  return request.key ?? approvalKey(request.rpcId, request.connection);
}

// Arming the kill switch stays possible while trading is halted; everything else may move money.
function movesMoney(toolName: string, params: Record<string, unknown>): boolean {
  return !(toolRow(toolName)?.worth === 'kill_switch' && !releasesKillSwitch(toolName, params));
}

/**
 * Whether the kill switch, or the stop of the account the request trades on, is on: such a card
 * neither counts down nor can be approved.
 */
export function approvalHalted(request: Pick<ApprovalRequest, 'toolName' | 'params' | 'runs'>, trading = useTradingState.getState()): boolean {
  const calls = [{ tool: request.toolName, arguments: request.params }, ...request.runs].filter((c) => c.tool !== '' || Object.keys(c.arguments).length > 0);
  if (calls.length > 0 && !calls.some((c) => movesMoney(c.tool, c.arguments))) return false;
  if (trading.killSwitchOn) return true;
  const accounts = calls.length > 0 ? calls : [{ tool: '', arguments: {} }];
  return accounts.some((c) => {
    const exchange = orderExchange(c.arguments, trading.activeExchange ?? '');
    const accountId = typeof c.arguments.account_id === 'string' ? c.arguments.account_id : trading.activeExchangeAccountId;
    return findStoppedExchangeEntry(trading.stoppedExchanges, exchange, trading.paperMode, accountId) !== null;
  });
}

/** What the registered checks make of a request: declined (answered by `decline`), held, or nothing. */
function runScreens(params: Record<string, unknown>, decline: () => void): 'declined' | 'hold' | null {
  let held = false;
  for (const screen of screens) {
    let verdict: ReturnType<ApprovalScreen> = null;
    try {
      verdict = screen(params, decline);
    } catch (err) {
      // a screen that fails cannot vouch for the order: the user decides
      console.warn('[approvals] a request check failed:', err);
      verdict = 'hold';
    }
    if (verdict === 'declined') return 'declined';
    if (verdict === 'hold') held = true;
  }
  return held ? 'hold' : null;
}

/**
 * The tier of a request and why it must wait for the user, if it must: every name it gives itself
 * (with what it stands for) and every call in flight on its thread, at today's prices and settings.
 * `hold` is a check's hold already found. With the gate off the tier is low, except for a halt or a
 * check's hold, which never pass unseen.
 */
function judgeRequest(request: OrderRequest, hold: HoldReason | null): TierJudgement {
  const { config, unread } = useApprovalGate.getState();
  const { runs } = request;
  // A bare name is judged by its tool's call in flight, as the card shows it.
  const judged = [
    ...labelOrders(request).map((o) => judgeTier(o.tool, o.params, config)),
    ...runs.map((call) => judgeTier(call.tool, call.arguments, config)),
  ];
  // Without a call to check against, nothing is accepted unseen, and nothing counts down.
  let tier = strictest(...judged.map((j) => j.tier), runs.length === 0 ? 'medium' : 'low');
  hold ??= judged.find((j) => j.hold !== null)?.hold ?? (runs.length === 0 ? 'no_parameters' : null);
  // Settings that could not be read are not taken as "gate off" nor as a countdown.
  if (unread) hold ??= 'settings_unread';
  // Nor is a kill switch never read taken as off.
  if (tier !== 'low' && !useTradingState.getState().killSwitchKnown) hold ??= 'check';
  // While trading is halted a request that moves money gets a card even with the gate off; that
  // card then waits for the user.
  const halted = tier !== 'low' && approvalHalted({ toolName: request.toolName, params: request.params, runs });
  if (!config.enabled && !unread) {
    // The user's choice: no cards, except for a halt or a check's hold, which never pass unseen.
    if (halted) hold ??= 'halted';
    else if (hold !== 'check') {
      tier = 'low';
      hold = null;
    }
  }
  if (hold !== null && tier === 'low') tier = 'medium';
  return { tier, hold };
}

export function handleElicitation(rpcId: RpcId, params: Record<string, unknown>, currentThreadId: string | null, origin: RequestOrigin = {}): void {
  const connection = origin.connection;
  const scope = origin.scope;
  const key = approvalKey(rpcId, connection);
  // Sent again while its card waits, it is the same request: the card answers it, once.
  if (useApprovalGate.getState().queue.some((r) => approvalKeyOf(r) === key)) return;
  // Without a live turn to answer in, nothing could be accepted: declined at once, never left waiting.
  if (!scope || !scope.alive) {
    respond(rpcId, 'decline', connection);
    return;
  }
  // A request naming no thread is of its turn's thread; only without one, of the conversation open.
  const threadId = requestThread(params, scope.labels.thread ?? currentThreadId);
  const asked = threadId !== null && params.threadId !== threadId ? { ...params, threadId } : params;
  const screened = runScreens(asked, () => respond(rpcId, 'decline', connection));
  if (screened === 'declined') return;
  const message = typeof params.message === 'string' ? params.message : '';
  // The one reader of a request, shared with the card and Auto Mode's trade limit.
  const request = readOrderRequest(params, callsInFlight(threadId), threadId);
  const { tier, hold } = judgeRequest(request, screened === 'hold' ? 'check' : null);
  if (tier === 'low') {
    respond(rpcId, 'accept', connection, scope);
    return;
  }
  const { config } = useApprovalGate.getState();
  useApprovalGate.getState().enqueue({
    key,
    rpcId,
    connection: connection ?? 0,
    sessionId: origin.sessionId ?? null,
    toolName: request.toolName,
    params: request.params,
    tier,
    agentRecommendation: 'approve',
    agentRationale: message,
    countdownMs: hold !== null ? Infinity : countdownFor(tier, config),
    runs: request.runs,
    threadId,
    holdReason: hold,
    scope,
    elicitation: asked,
  });
  // The card lives only as long as its turn: then it is withdrawn, never answered.
  scope.onEnd((reason) => withdrawApprovals((r) => approvalKeyOf(r) === key, reason));
}

/**
 * At the end of a countdown the request is judged again, as it would be if it came now: prices
 * known when it came may be gone, a run may have started, the settings may have changed. True when
 * it may still approve itself; otherwise it is declined by a check, or waits for the user.
 */
function stillApproves(key: string): boolean {
  const request = useApprovalGate.getState().queue.find((r) => approvalKeyOf(r) === key);
  if (!request) return false;
  const params = request.elicitation ?? { message: '', _meta: { tool_title: request.toolName, tool_params: request.params } };
  const screened = runScreens(params, () => {
    decideApproval(key, 'decline', true);
  });
  if (screened === 'declined') return false;
  const judged = judgeRequest(readOrderRequest(params, request.runs, request.threadId), screened === 'hold' ? 'check' : null);
  const { config } = useApprovalGate.getState();
  if (judged.tier === 'low') return true;
  if (judged.hold === null && Number.isFinite(countdownFor(judged.tier, config))) return true;
  stopCountdown(key);
  useApprovalGate.setState({
    queue: useApprovalGate.getState().queue.map((r) => (approvalKeyOf(r) === key
      ? { ...r, tier: strictest(r.tier, judged.tier) as ApprovalRequest['tier'], countdownMs: Infinity, holdReason: judged.hold }
      : r)),
  });
  return false;
}

type WithdrawListener = (gone: ApprovalRequest[], reason: string) => void;
const withdrawListeners = new Set<WithdrawListener>();

/** Told of cards taken away unanswered and why (the chat says so). */
export function onApprovalsWithdrawn(fn: WithdrawListener): () => void {
  withdrawListeners.add(fn);
  return () => {
    withdrawListeners.delete(fn);
  };
}

/** Takes the matching cards away unanswered and tells the listeners. */
export function withdrawApprovals(match: (request: ApprovalRequest) => boolean, reason: string): ApprovalRequest[] {
  const gone = useApprovalGate.getState().withdraw(match);
  if (gone.length > 0) {
    for (const fn of [...withdrawListeners]) {
      try {
        fn(gone, reason);
      } catch (err) {
        console.warn('[approvals] a withdrawal listener failed:', err);
      }
    }
  }
  return gone;
}

/**
 * The one decision on a request: the countdown stops, its sound plays, the agent gets the answer and
 * the decision is recorded. A second decision on the same request does nothing; false then.
 */
export function decideApproval(key: string, action: ApprovalAction, automatic: boolean): boolean {
  const state = useApprovalGate.getState();
  // Deciding removes the request from the queue at once, so a second decision finds nothing.
  const request = state.queue.find((r) => approvalKeyOf(r) === key);
  if (!request) return false;
  if (action === 'approve' && approvalHalted(request)) return false;
  // An approval goes out only within the request's turn; one that cannot is withdrawn, not recorded.
  if (action === 'approve' && !request.scope?.alive) {
    withdrawApprovals((r) => approvalKeyOf(r) === key, request.scope?.reason ?? 'ended');
    return false;
  }
  stopCountdown(key);
  const sent = respond(request.rpcId, action === 'approve' ? 'accept' : 'decline', request.connection || undefined, request.scope);
  if (!sent && action === 'approve') {
    withdrawApprovals((r) => approvalKeyOf(r) === key, 'connection');
    return false;
  }
  if (state.config.sound_alert) playSound(action === 'approve' ? 'approved' : 'declined');
  state.resolve(key, action, automatic);
  return true;
}

const countdowns = new Map<string, ReturnType<typeof setInterval>>();

function stopCountdown(key: string): void {
  const timer = countdowns.get(key);
  if (timer !== undefined) clearInterval(timer);
  countdowns.delete(key);
}

/** How many countdowns run (for the user-change check). */
export function countdownsRunning(): number {
  return countdowns.size;
}

/** Milliseconds left on a request's countdown (infinity while it waits for the user). */
export function remainingMs(request: ApprovalRequest, now = Date.now()): number {
  return request.countdownMs === Infinity ? Infinity : Math.max(0, request.startedAt + request.countdownMs - now);
}

/** A countdown runs only while trading is not halted and the kill switch is known to be off. */
function countdownHeld(request: ApprovalRequest): boolean {
  return approvalHalted(request) || !useTradingState.getState().killSwitchKnown;
}

/**
 * Called when a card shows a request: plays the alert and runs its countdown in 100 ms steps;
 * at zero the agent's recommendation is taken automatically. Returns the function that stops it.
 */
export function showApproval(key: string, onTick?: (leftMs: number) => void): () => void {
  const request = useApprovalGate.getState().queue.find((r) => approvalKeyOf(r) === key);
  if (!request) return () => undefined;
  if (useApprovalGate.getState().config.sound_alert) playSound('approvalNeeded');
  if (request.countdownMs === Infinity) return () => undefined;
  if (request.countdownMs <= 0 && !countdownHeld(request)) {
    if (stillApproves(key)) decideApproval(key, request.agentRecommendation, true);
    return () => undefined;
  }
  stopCountdown(key);
  let started = Date.now();
  const timer = setInterval(() => {
    // A halt holds the countdown; after a release it starts again from the full time.
    if (countdownHeld(request)) {
      started = Date.now();
      onTick?.(request.countdownMs);
      return;
    }
    const left = Math.max(0, request.countdownMs - (Date.now() - started));
    onTick?.(left);
    if (left <= 0 && stillApproves(key)) decideApproval(key, request.agentRecommendation, true);
  }, approvalGateTiming.tickMs);
  countdowns.set(key, timer);
  return () => stopCountdown(key);
}

// ---------------------------------------------------------------------------------------------
// The store

let saveTimer: ReturnType<typeof setTimeout> | null = null;
/** Changes made since the last save, laid over what a load brings. */
let unsaved: Partial<ApprovalConfig> = {};

async function saveConfig(config: ApprovalConfig): Promise<void> {
  try {
    if (isDesktop()) await invoke('api_post', { path: '/state/approval-config', body: config });
    else await webApiPostJson('/state/approval-config', config);
  } catch (err) {
    console.warn('[approvalGate] save failed:', err);
  }
}

export const useApprovalGate = create<ApprovalGateState>()((set, get) => ({
  config: { ...DEFAULT_APPROVAL_CONFIG },
  loaded: false,
  unread: false,
  queue: [],
  resolved: [],

  async loadConfig() {
    const tag = userTag();
    try {
      const answer = isDesktop() ? await apiGet('/state/approval-config') : await webApiGetJson('/state/approval-config');
      if (!sameUser(tag)) return;
      // An answer that cannot be read changes nothing (reported once).
      const read = readRecord(answer, approvalAnswer, 'approvalGate settings');
      if (read?.config) {
        set({ config: readApprovalConfig({ ...read.config, ...unsaved }, get().config), loaded: true, unread: false });
      } else if (read) {
        // Nothing stored yet: the defaults are this user's configuration.
        set({ loaded: true, unread: false });
      } else {
        set({ unread: true });
      }
    } catch (err) {
      console.warn('[approvalGate] load failed:', err);
      if (sameUser(tag)) set({ unread: true });
    }
  },

  setConfig(patch) {
    unsaved = { ...unsaved, ...patch };
    set({ config: { ...get().config, ...patch } });
    if (saveTimer !== null) clearTimeout(saveTimer);
    const tag = userTag();
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void (async () => {
        // A configuration never read is not written back whole: the values not changed here would
        // be defaults over the user's own.
        if (!get().loaded) await get().loadConfig();
        if (!sameUser(tag) || !get().loaded) return;
        unsaved = {};
        await saveConfig(get().config);
      })();
    }, approvalGateTiming.saveDelayMs);
  },

  enqueue(request) {
    const key = approvalKeyOf(request);
    if (get().queue.some((r) => approvalKeyOf(r) === key)) return;
    set({ queue: [...get().queue, { ...request, key, startedAt: Date.now() }] });
  },

  resolve(key, action, autoDecided) {
    const request = get().queue.find((r) => approvalKeyOf(r) === key);
    if (!request) return;
    const decision: ApprovalDecision = { key, rpcId: request.rpcId, toolName: request.toolName, action, autoDecided, timestamp: Date.now() };
    set({ queue: get().queue.filter((r) => approvalKeyOf(r) !== key), resolved: [decision, ...get().resolved].slice(0, MAX_RESOLVED) });
  },

  declineAll() {
    for (const request of [...get().queue]) {
      const key = approvalKeyOf(request);
      if (!decideApproval(key, 'decline', true)) get().resolve(key, 'decline', true);
    }
  },

  withdraw(match) {
    const gone = get().queue.filter(match);
    if (gone.length === 0) return [];
    for (const request of gone) stopCountdown(approvalKeyOf(request));
    set({ queue: get().queue.filter((r) => !gone.includes(r)) });
    return gone;
  },

  peek() {
    return get().queue[0];
  },
}));


registerStoreReset('useApprovalGate', useApprovalGate);
// A change of the previous user's still waiting to be saved is dropped: the account it was made
// in is no longer the one signed in.
registerUserReset('unsaved', () => {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  unsaved = {};
});
// The requests and calls of the previous user's agent connection are forgotten, not answered.
registerUserReset('countdowns', () => {
  for (const timer of countdowns.values()) clearInterval(timer);
  countdowns.clear();
});
registerUserReset('inFlight', () => inFlight.clear());

registerLiveTarget('approvalGate', { loadConfig: () => useApprovalGate.getState().loadConfig() });

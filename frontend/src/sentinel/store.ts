// The Sentinel's client and store: the armed record, its activity and holdings, the requests that
// arm, configure, pause, resume and turn it off, and the status answers of the poll, the App root
// and /live. Nothing here throws: a failed request counts as no answer.
import { create } from 'zustand';
import { browserToken, getBackendConfig } from '../core/backend';
import { isObject, send, withSlash } from '../core/bridge/http';
import { apiBase } from '../core/endpoints';
import { translate } from '../core/i18n/store';
import { registerLiveTarget } from '../core/live/targets';
import { invoke, isDesktop } from '../core/shellBridge';
import { playSound } from '../core/sounds';
import { toast } from '../core/toast';
import { registerStoreReset, sameUser, userTag } from '../core/userChange';
import { userScope, type Scope } from '../core/scope';
import { optionalNumber, optionalText, readRecord } from '../core/schema';
import { readParts } from './screen/parts';
import { z } from '../core/zod';
import {
  ACTIVE_STATES, isActive, isRunJustTurnedOff, isSentinelSessionActive as isSentinelSessionActiveFor, lower, readSentinelRecord, sentinelHolds,
  type ConversationLike, type SentinelPermissions, type SentinelRecord, type TurnedOff,
} from './record';

export * from './record';

export interface SentinelActivityItem {
  timestamp: string;
  title: string;
  detail?: string;
  type?: string;
  severity?: string;
  pnlUsd?: number;
  [key: string]: unknown;
}

export interface SentinelSummary {
  exchange: string;
  accountId: string;
  threadId: string;
  status: string;
  lastCheckMs: number;
  nextCheckMs: number | null;
  armedAtMs: number | null;
  lastMessage: string;
  winCount: number;
  lossCount: number;
  totalPnlUsd: number;
  customDirective: string;
  permissions: { guardDrawdowns: boolean; autoTrade: boolean; invokeInsomnia: boolean };
}

export interface ArmRequest {
  exchange: string;
  accountId?: string;
  threadId?: string;
  cashMode: 'test' | 'live';
  model?: string;
  drawdownShieldPct?: number;
  customDirective?: string;
  permissions: Required<Pick<SentinelPermissions, 'level' | 'guardDrawdowns' | 'autoTrade' | 'invokeAutoMode' | 'maxOrderUsd' | 'watchOnly'>>;
}

export interface ConfigChange {
  customDirective?: string;
  drawdownShieldPct?: number;
  permissions?: Partial<SentinelPermissions>;
}

export interface HoldingsSnapshot {
  exchange: string;
  equity: number | null;
  at: number;
  holdings: unknown[];
  /** Holdings of the answer that could not be read. */
  unreadable?: number;
}

export type SentinelAction = 'off' | 'pause' | 'resume';

export interface SentinelState {
  sentinel: SentinelRecord | null;
  stats: Record<string, unknown> | null;
  activity: SentinelActivityItem[];
  /** Activity entries that could not be read, since the last fetch. */
  activityUnreadable: number;
  /** Run reports that could not be read, by conversation thread. */
  reportsUnreadable: Record<string, number>;
  timeframeSummaries: unknown[];
  /** The memory notes by conversation thread: a failed fetch for one never shows another's. */
  summariesByThread: Record<string, unknown[]>;
  loading: boolean;
  error: string | null;
  sentinels: Record<string, SentinelSummary>;
  isArmModalOpen: boolean;
  isConfigModalOpen: boolean;
  initialDirective: string | undefined;
  busy: SentinelAction | null;
  actionError: SentinelAction | null;
  holdingsSnapshot: HoldingsSnapshot | null;
  /** The holdings snapshot as the dashboard reads it. */
  holdings: HoldingsSnapshot | null;

  fetchStatus(): Promise<void>;
  applyStatus(answer: unknown): void;
  arm(request: ArmRequest): Promise<boolean>;
  disarm(exchange: string, options?: { keep?: boolean }): Promise<boolean>;
  pause(exchange: string): Promise<boolean>;
  resume(exchange: string): Promise<boolean>;
  resumeSentinel(exchange: string): Promise<boolean>;
  updateConfig(exchange: string, change: ConfigChange): Promise<boolean>;
  updateThread(exchange: string, threadId: string): Promise<boolean>;
  instruct(exchange: string, text: string, images?: string[], files?: unknown[]): Promise<string | null>;
  undoPlan(exchange: string, at?: string): Promise<boolean>;
  cancelRequest(exchange: string, kind: 'schedule' | 'alert', id: string): Promise<boolean>;
  controlBot(exchange: string, id: string, action: string, sell?: boolean): Promise<boolean>;
  fetchActivity(exchange: string, limit?: number): Promise<void>;
  fetchStats(exchange: string): Promise<void>;
  fetchHoldings(exchange: string): Promise<unknown[] | null>;
  fetchReports(threadId: string): Promise<unknown[]>;
  fetchTimeframeSummaries(threadId: string, tier?: string): Promise<void>;
  addActivity(exchange: string, item: Record<string, unknown>): void;
  openArmModal(directive?: string): void;
  closeArmModal(): void;
  openConfigModal(): void;
  closeConfigModal(): void;
  poll(): void;
  stopPolling(): void;
}

export const ACTIVITY_LIMIT = 50;
export const POLL_MS = 10_000;
export const INSTRUCT_REFETCH_MS = [4_000, 9_000] as const;
const MISSING_LIMIT = 3;

// ---------------------------------------------------------------------------------------------
// Requests

const GET_TIMEOUT_MS = 10_000;
const POST_TIMEOUT_MS = 12_000;

/** One backend request: the parsed answer, or null on any failure. Never throws. */
export async function sentinelRequest<T = unknown>(method: 'GET' | 'POST', path: string, body?: unknown): Promise<T | null> {
  try {
    if (isDesktop()) {
      // The shell's own backend limit is far longer; the page gives up as soon as the browser path does.
      const call = method === 'POST'
        ? invoke<unknown>('api_post', { path: withSlash(path), body: body ?? {} })
        : invoke<unknown>('api_get', { path: withSlash(path) });
      const answer = await withinMs(call, method === 'POST' ? POST_TIMEOUT_MS : GET_TIMEOUT_MS);
      return (typeof answer === 'string' ? JSON.parse(answer) : answer) as T;
    }
    const config = getBackendConfig();
    const base = (config.apiBaseUrl ?? apiBase).replace(/\/$/, '');
    const reply = await send(base + withSlash(path), {
      method,
      body: method === 'POST' ? (body ?? {}) : undefined,
      token: config.authToken ?? browserToken(),
      timeoutMs: method === 'POST' ? POST_TIMEOUT_MS : GET_TIMEOUT_MS,
    });
    if (!reply.ok) return null;
    return JSON.parse(reply.text) as T;
  } catch {
    return null;
  }
}

/** The promise's value, or a rejection once `ms` have passed without one. */
function withinMs<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('timeout')), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function query(params: Record<string, string | number | undefined>): string {
  const parts = Object.entries(params)
    .filter((entry): entry is [string, string | number] => entry[1] !== undefined && entry[1] !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

const okOf = (answer: unknown): answer is Record<string, unknown> => isObject(answer) && answer.ok === true;

// ---------------------------------------------------------------------------------------------
// The conversation the Sentinel reports into. The chat registers itself here; until it does, scans
// and tool calls only reach the record.

export interface SentinelChatItem {
  id: string;
  kind: 'tool' | 'agent';
  text: string;
  meta?: string;
}

export interface SentinelChat {
  current(): ConversationLike | null;
  conversations(): readonly ConversationLike[];
  texts(): readonly string[];
  push(item: SentinelChatItem): void;
  /** Removes the items whose text is one of these. */
  removeTexts(texts: ReadonlySet<string>): void;
}

let chat: SentinelChat | null = null;

export function setSentinelChat(link: SentinelChat | null): void {
  chat = link;
}

function inSentinelConversation(record: SentinelRecord | null): boolean {
  if (!chat) return false;
  try {
    return isSentinelSessionActiveFor(chat.current(), record, chat.conversations());
  } catch {
    return false;
  }
}

/** In the Sentinel's conversation only: chat items repeating a lifecycle entry go (the activity shows them). */
export function syncSentinelActivityToStream(activity: readonly SentinelActivityItem[]): void {
  const record = useSentinelStore.getState().sentinel;
  if (!chat || !inSentinelConversation(record)) return;
  const texts = new Set<string>();
  for (const entry of activity) {
    if (entry.type !== 'lifecycle') continue;
    if (typeof entry.detail === 'string' && entry.detail) texts.add(entry.detail);
    if (entry.title) texts.add(entry.title);
  }
  if (texts.size > 0) chat.removeTexts(texts);
}

// ---------------------------------------------------------------------------------------------
// Module state

let pollTimer: ReturnType<typeof setInterval> | null = null;
let lastScanText: string | null = null;
let lastToolCalls: string | null = null;
let turnedOff: TurnedOff | null = null;
let missing = 0;
/**
 * Each arm lives in a scope of its own within the user's: a newer arm, a Turn off or a change of
 * user ends it, and an arm whose scope has ended changes nothing when its answer comes.
 */
const NEWER_ARM = 'a newer arm';
const TURNED_OFF = 'turned off';
let lastArm: Scope | null = null;
/** The arm whose answer is still awaited: a Turn off meanwhile ends it and waits for its answer. */
let armInFlight: { answer: Promise<unknown>; scope: Scope } | null = null;
/** Counts status requests; those asked before the arm went out cannot know of it. */
let statusAsked = 0;
let armStatusFloor = 0;
const refetchTimers = new Set<ReturnType<typeof setTimeout>>();

function forgetRun(): void {
  lastScanText = null;
  lastToolCalls = null;
  turnedOff = null;
  missing = 0;
}

function timeMs(value: unknown): number | null {
  const ms = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(ms) ? ms : null;
}

export function summaryOf(record: SentinelRecord, now = Date.now()): SentinelSummary {
  const perms = record.permissions ?? {};
  const status = record.pausedReason || record.state === 'disarmed' ? 'paused' : record.state === 'acting' ? 'taking_opportunity' : (record.state ?? 'watching');
  return {
    exchange: record.exchange ?? '',
    accountId: record.accountId ?? '',
    threadId: record.threadId ?? '',
    status,
    lastCheckMs: timeMs(record.lastCheckAt) ?? now,
    nextCheckMs: timeMs(record.nextCheckAt),
    armedAtMs: timeMs(record.armedAt),
    lastMessage: '',
    winCount: record.sessionWins ?? 0,
    lossCount: record.sessionLosses ?? 0,
    totalPnlUsd: 0,
    customDirective: record.customDirective ?? '',
    permissions: { guardDrawdowns: perms.guardDrawdowns ?? false, autoTrade: perms.autoTrade ?? false, invokeInsomnia: perms.invokeAutoMode ?? false },
  };
}

function randomTag(): string {
  return Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

function toolCallsOf(record: SentinelRecord): Array<{ name: string; result: string }> {
  return (record.lastToolCalls ?? []).flatMap((call) => {
    if (!isObject(call)) return [];
    const result = typeof call.result === 'string' ? call.result : call.result === undefined ? '' : JSON.stringify(call.result);
    return [{ name: typeof call.name === 'string' ? call.name : '', result }];
  });
}

/** The scan report and its tool calls into the Sentinel's conversation, when it is the open one. */
function followScan(record: SentinelRecord): void {
  const scan = record.lastScanText;
  if (typeof scan !== 'string' || scan === '' || scan === lastScanText) return;
  const first = lastScanText === null;
  lastScanText = scan;
  if (!first) playSound('scan', { soft: true });
  const calls = toolCallsOf(record);
  const callsText = JSON.stringify(record.lastToolCalls ?? []);
  const showCalls = calls.length > 0 && callsText !== lastToolCalls;
  if (showCalls) lastToolCalls = callsText;
  if (!chat || !inSentinelConversation(record)) return;
  const now = Date.now();
  if (showCalls) for (const call of calls) chat.push({ id: `sentinel-tool-${now}-${randomTag()}`, kind: 'tool', text: call.result, meta: call.name });
  if (!chat.texts().includes(scan)) chat.push({ id: `sentinel-scan-${now}`, kind: 'agent', text: scan });
}

// An activity entry needs its time and title; its other members are read by type, a wrong one dropped.
const ActivitySchema = z.looseObject({
  timestamp: z.string(),
  title: z.string(),
  detail: optionalText,
  type: optionalText,
  severity: optionalText,
  pnlUsd: optionalNumber,
  symbol: optionalText,
  side: optionalText,
});

function readActivity(list: unknown): { items: SentinelActivityItem[]; unreadable: number } {
  const read = readParts(list, ActivitySchema);
  return { items: read.items.slice(0, 1000), unreadable: read.unreadable };
}

// The run's figures; nothing but an object is taken.
const StatsSchema = z.record(z.string(), z.unknown()).nullable();

/** The stats of an answer: an object or null as sent, undefined (the old ones kept) when unreadable. */
function readStats(value: unknown): Record<string, unknown> | null | undefined {
  if (value === undefined) return undefined;
  return readRecord(value, StatsSchema, 'sentinel stats') ?? (value === null ? null : undefined);
}

// The instruction the service took: its time is what its reply is matched by, so it must be one.
const InstructionSchema = z.looseObject({
  at: z.string().refine((at) => Number.isFinite(Date.parse(at))),
  text: optionalText,
  reply: optionalText,
});

// A run report; the views read its other members by type.
const ReportSchema = z.looseObject({ endedAt: optionalText });

// A holding of the account as the dashboard and the watch lists read it; its symbol, when sent, is text.
const HoldingSchema = z.looseObject({
  symbol: z.string().optional(),
  qty: optionalNumber,
  price: optionalNumber,
  pnl: optionalNumber,
  profit: optionalNumber,
  unitQty: optionalNumber,
  perUnitQty: optionalNumber,
});

function numberOr(value: unknown, fallback: number | null): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

const EMPTY = {
  sentinel: null,
  stats: null as Record<string, unknown> | null,
  activity: [] as SentinelActivityItem[],
  activityUnreadable: 0,
  reportsUnreadable: {} as Record<string, number>,
  timeframeSummaries: [] as unknown[],
  summariesByThread: {} as Record<string, unknown[]>,
  loading: false,
  error: null,
  sentinels: {} as Record<string, SentinelSummary>,
  isArmModalOpen: false,
  isConfigModalOpen: false,
  initialDirective: undefined,
  busy: null,
  actionError: null,
  holdingsSnapshot: null,
  holdings: null,
};

export const useSentinelStore = create<SentinelState>()((set, get) => {
  function clearRecord(): void {
    get().stopPolling();
    set({ sentinel: null, sentinels: {}, activity: [], activityUnreadable: 0 });
  }

  async function simpleAction(action: 'pause' | 'resume', exchange: string): Promise<boolean> {
    if (get().busy) return false;
    const tag = userTag();
    set({ busy: action, actionError: null });
    const answer = await sentinelRequest('POST', `/sentinel/${action}`, { exchange });
    if (!sameUser(tag)) return false;
    if (okOf(answer)) {
      const record = get().sentinel;
      if (record) {
        const next: SentinelRecord = action === 'pause' ? { ...record, state: 'paused' } : { ...record, state: 'watching', pausedReason: undefined };
        set({ sentinel: next, busy: null });
      } else set({ busy: null });
      playSound(action === 'pause' ? 'sentinelPaused' : 'sentinelResumed');
      return true;
    }
    toast.error(translate('sentinel.action_failed', 'That did not go through. Try again.'));
    set({ busy: null, actionError: action });
    await get().fetchStatus();
    return false;
  }

  function refetchLater(ms: number): void {
    const timer = setTimeout(() => {
      refetchTimers.delete(timer);
      void get().fetchStatus();
    }, ms);
    refetchTimers.add(timer);
  }

  return {
    ...EMPTY,

    async fetchStatus() {
      const tag = userTag();
      statusAsked += 1;
      const asked = statusAsked;
      const answer = await sentinelRequest('GET', '/sentinel/status');
      if (answer === null || !sameUser(tag)) return;
      if (get().loading && asked <= armStatusFloor) return;
      get().applyStatus(answer);
    },

    applyStatus(answer) {
      // While an action is in flight, an older status would undo its optimistic change. An arm's
      // optimistic record, though, gives way to a status that says otherwise.
      if (!isObject(answer) || get().busy) return;
      if (answer.ok !== true) return;
      const record = readSentinelRecord(answer.sentinel);
      // An answer without a record is the backend's "no Sentinel": off at once, even while an arm
      // hangs (its own answer brings the record if it armed). Only a record that cannot be read is
      // given three answers.
      if (!record && (answer.sentinel === undefined || answer.sentinel === null)) {
        missing = 0;
        clearRecord();
        return;
      }
      if (!record) {
        missing += 1;
        if (missing >= MISSING_LIMIT) {
          missing = 0;
          clearRecord();
        }
        return;
      }
      if (record.state === 'disarmed' || isRunJustTurnedOff(record, turnedOff)) {
        clearRecord();
        return;
      }
      missing = 0;
      followScan(record);
      const sentinels = { ...get().sentinels, [lower(record.exchange)]: summaryOf(record) };
      for (const other of Array.isArray(answer.sentinels) ? answer.sentinels : []) {
        const read = readSentinelRecord(other);
        if (read && read.state !== 'disarmed' && read.exchange) sentinels[lower(read.exchange)] = summaryOf(read);
      }
      set({ sentinel: record, stats: readStats(answer.stats) ?? get().stats, sentinels });
      if (record.exchange) void get().fetchActivity(record.exchange);
      if (!pollTimer && ACTIVE_STATES.has(record.state ?? '')) get().poll();
    },

    async arm(request) {
      const scope = userScope().child('arm');
      lastArm?.end(NEWER_ARM);
      lastArm = scope;
      if (isActive(get().sentinel)) clearRecord();
      forgetRun();
      const perms = request.permissions;
      const optimistic: SentinelRecord = {
        userId: '',
        exchange: request.exchange,
        accountId: request.accountId ?? '',
        state: 'watching',
        permissions: {
          level: perms.level ?? 'scout',
          guardDrawdowns: perms.guardDrawdowns ?? true,
          autoTrade: perms.autoTrade ?? true,
          invokeAutoMode: perms.invokeAutoMode ?? false,
          maxOrderUsd: perms.maxOrderUsd ?? 1000,
          ...(perms.watchOnly ? { watchOnly: true } : {}),
        },
        customDirective: request.customDirective ?? '',
        drawdownShieldPct: request.drawdownShieldPct ?? 5,
        armedAt: new Date().toISOString(),
        startEquityUsd: 0,
        currentEquityUsd: 0,
        peakEquityUsd: 0,
        threadId: request.threadId ?? '',
        cashMode: request.cashMode ?? 'test',
      };
      set({ sentinel: optimistic, loading: true, error: null, sentinels: { [lower(request.exchange)]: summaryOf(optimistic) } });
      playSound('sentinelArmed');
      get().poll();
      armStatusFloor = statusAsked;
      const flight = { answer: sentinelRequest('POST', '/sentinel/arm', request), scope };
      armInFlight = flight;
      const answer = await flight.answer;
      if (armInFlight === flight) armInFlight = null;
      // The user changed, or Turn off overtook this arm (the turn-off deals with what it armed).
      const replaced = scope.reason === NEWER_ARM && sameUser(scope.user);
      if (!scope.alive && !replaced) return false;
      const record = isObject(answer) ? readSentinelRecord(answer.sentinel) : null;
      if (okOf(answer) && record) {
        // A later arm replaced this one meanwhile: its record stays.
        if (replaced) return true;
        set({ sentinel: record, loading: false, sentinels: { ...get().sentinels, [lower(record.exchange)]: summaryOf(record) } });
        if (!pollTimer) get().poll();
        return true;
      }
      // Refused or unanswered: nothing is shown as armed, even when the record shown meanwhile took a
      // thread or a setting. An arm whose answer was lost comes back from the backend's own record.
      if (replaced) return false;
      const shown = get().sentinel;
      const fromThisArm = !!shown && shown.armedAt === optimistic.armedAt && lower(shown.exchange) === lower(optimistic.exchange);
      if (fromThisArm || !isActive(shown)) clearRecord();
      const error = isObject(answer) && typeof answer.error === 'string' && answer.error ? answer.error : 'arm_failed';
      set({ loading: false, error });
      await get().fetchStatus();
      return false;
    },

    async disarm(exchange, { keep = false } = {}) {
      if (get().busy) return false;
      const user = userScope();
      set({ busy: 'off', actionError: null });
      const held = sentinelHolds(get().sentinel);
      const body = keep ? { exchange, keep: true } : { exchange };
      // Turn off wins over an arm still in flight: its answer turns nothing on, and whatever it armed
      // is turned off in turn once it is known.
      const flight = armInFlight;
      if (flight) {
        armInFlight = null;
        flight.scope.end(TURNED_OFF);
        set({ loading: false });
      }
      let answer = await sentinelRequest('POST', '/sentinel/disarm', body);
      let armed: SentinelRecord | null = null;
      if (flight) {
        const armAnswer = await flight.answer;
        if (!user.alive) return false;
        armed = isObject(armAnswer) ? readSentinelRecord(armAnswer.sentinel) : null;
        // Only a plain refusal armed nothing; an unanswered arm may have armed.
        if (!(isObject(armAnswer) && armAnswer.ok === false)) {
          answer = await sentinelRequest('POST', '/sentinel/disarm', armed?.exchange ? { ...body, exchange: armed.exchange } : body);
        }
        // Nothing left running is what Turn off asked for.
        if (isObject(answer) && answer.ok === false && answer.error === 'not_armed') answer = { ok: true };
      }
      if (!user.alive) return false;
      if (okOf(answer)) {
        if (keep && held) {
          toast.success(
            translate('sentinel.kept_title', 'Didizaza Duvizeze turned off'),
            translate('sentinel.kept_body', 'What it held is yours now, with its stop and target on the exchange. You can sell it yourself at any time.'),
          );
        }
        const record = armed ?? get().sentinel;
        turnedOff = record ? { exchange: lower(record.exchange), armedAt: record.armedAt } : null;
        get().stopPolling();
        missing = 0;
        set({ sentinel: null, sentinels: {}, busy: null, activity: [], activityUnreadable: 0 });
        playSound('sentinelDisarmed');
        return true;
      }
      const error = isObject(answer) ? answer.error : undefined;
      const why = error === 'keep_exchange_unreachable'
        ? translate('sentinel.keep_unreachable', 'The exchange could not be reached to place the stops, so nothing changed. Try again, or sell and turn off.')
        : error === 'keep_busy'
          ? translate('sentinel.keep_busy', 'It was busy with a trade. Try again in a minute.')
          : translate('sentinel.turn_off_retry', 'Please try again.');
      toast.error(translate('sentinel.turn_off_failed', 'Didizaza Duvizeze was not turned off'), why);
      missing = 2;
      set({ busy: null, actionError: 'off' });
      await get().fetchStatus();
      return false;
    },

    pause: (exchange) => simpleAction('pause', exchange),
    resume: (exchange) => simpleAction('resume', exchange),
    resumeSentinel: (exchange) => simpleAction('resume', exchange),

    async updateConfig(exchange, change) {
      const body: Record<string, unknown> = { exchange };
      if (change.customDirective !== undefined) body.customDirective = change.customDirective;
      if (change.drawdownShieldPct !== undefined) body.drawdownShieldPct = change.drawdownShieldPct;
      if (change.permissions !== undefined) body.permissions = change.permissions;
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/update-config', body);
      if (!sameUser(tag)) return false;
      if (!okOf(answer)) return false;
      const record = get().sentinel;
      if (record && lower(record.exchange) === lower(exchange)) {
        const next: SentinelRecord = { ...record };
        if (change.customDirective !== undefined) next.customDirective = change.customDirective;
        if (change.drawdownShieldPct !== undefined) next.drawdownShieldPct = change.drawdownShieldPct;
        if (change.permissions !== undefined) next.permissions = { ...record.permissions, ...change.permissions };
        set({ sentinel: next });
      }
      return true;
    },

    async updateThread(exchange, threadId) {
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/update-thread', { exchange, threadId });
      if (!sameUser(tag)) return false;
      if (!okOf(answer)) return false;
      const record = get().sentinel;
      if (record && lower(record.exchange) === lower(exchange)) set({ sentinel: { ...record, threadId } });
      return true;
    },

    async instruct(exchange, text, images, files) {
      const body: Record<string, unknown> = { exchange, text };
      if (images?.length) body.images = images;
      if (files?.length) body.files = files;
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/instruct', body);
      if (!sameUser(tag)) return null;
      const read = okOf(answer) ? InstructionSchema.safeParse(answer.instruction) : null;
      if (!read?.success) return null;
      const instruction = read.data;
      const record = get().sentinel;
      if (record) set({ sentinel: { ...record, instruction } });
      for (const ms of INSTRUCT_REFETCH_MS) refetchLater(ms);
      return instruction.at;
    },

    async undoPlan(exchange, at) {
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/plan/undo', at ? { exchange, at } : { exchange });
      if (!sameUser(tag)) return false;
      await get().fetchStatus();
      return okOf(answer);
    },

    async cancelRequest(exchange, kind, id) {
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/requests/cancel', { exchange, kind, id });
      if (!sameUser(tag)) return false;
      if (!okOf(answer)) return false;
      const record = get().sentinel;
      const field = kind === 'schedule' ? 'schedules' : 'alerts';
      const current = record?.[field];
      if (record && Array.isArray(current)) {
        set({ sentinel: { ...record, [field]: current.filter((e) => !(isObject(e) && e.id === id)) } });
      }
      await get().fetchStatus();
      return true;
    },

    async controlBot(exchange, id, action, sell) {
      const tag = userTag();
      const answer = await sentinelRequest('POST', '/sentinel/bots', sell ? { exchange, id, action, sell: true } : { exchange, id, action });
      if (!sameUser(tag)) return false;
      if (!okOf(answer)) return false;
      const record = get().sentinel;
      const bots = record?.bots;
      if (record && Array.isArray(bots)) {
        const status = action === 'pause' ? 'paused' : action === 'resume' || sell ? 'running' : 'stopped';
        const reason = action === 'resume' ? undefined : 'user';
        set({ sentinel: { ...record, bots: bots.map((b) => (isObject(b) && b.id === id ? { ...b, status, reason } : b)) } });
      }
      await get().fetchStatus();
      return true;
    },

    async fetchActivity(exchange, limit = ACTIVITY_LIMIT) {
      const tag = userTag();
      const answer = await sentinelRequest('GET', `/sentinel/activity${query({ exchange, limit })}`);
      if (!sameUser(tag) || !okOf(answer) || !Array.isArray(answer.activity)) return;
      const { items: activity, unreadable } = readActivity(answer.activity);
      set({ activity, activityUnreadable: unreadable });
      syncSentinelActivityToStream(activity);
    },

    async fetchStats(exchange) {
      const tag = userTag();
      const answer = await sentinelRequest('GET', `/sentinel/stats${query({ exchange })}`);
      if (!sameUser(tag) || !okOf(answer) || !('stats' in answer)) return;
      const stats = readStats(answer.stats);
      if (stats !== undefined) set({ stats });
    },

    async fetchHoldings(exchange) {
      const tag = userTag();
      const answer = await sentinelRequest('GET', `/sentinel/holdings${query({ exchange })}`);
      if (!sameUser(tag) || !okOf(answer) || !Array.isArray(answer.holdings)) return null;
      const at = typeof answer.at === 'number' ? answer.at : (timeMs(answer.at) ?? Date.now());
      const { items: holdings, unreadable } = readParts(answer.holdings, HoldingSchema);
      const snapshot: HoldingsSnapshot = { exchange, equity: numberOr(answer.equity, null), at, holdings, unreadable };
      set({ holdingsSnapshot: snapshot, holdings: snapshot });
      return holdings;
    },

    async fetchReports(threadId) {
      const tag = userTag();
      const answer = await sentinelRequest('GET', `/sentinel/reports${query({ threadId })}`);
      if (!sameUser(tag) || !okOf(answer)) return [];
      const { items, unreadable } = readParts(answer.reports, ReportSchema);
      set({ reportsUnreadable: { ...get().reportsUnreadable, [threadId]: unreadable } });
      return items;
    },

    async fetchTimeframeSummaries(threadId, tier) {
      const tag = userTag();
      const answer = await sentinelRequest('GET', `/sentinel/summaries/${encodeURIComponent(threadId)}${query({ tier })}`);
      if (sameUser(tag) && okOf(answer) && Array.isArray(answer.summaries)) {
        set({ timeframeSummaries: answer.summaries, summariesByThread: { ...get().summariesByThread, [threadId]: answer.summaries } });
      }
    },

    addActivity(exchange, item) {
      const current = get().sentinel;
      if (!current || lower(current.exchange) !== lower(exchange)) return;
      const read = ActivitySchema.safeParse(item);
      if (!read.success) {
        set({ activityUnreadable: get().activityUnreadable + 1 });
        return;
      }
      const entry = read.data;
      const { activity } = get();
      if (activity.some((a) => a.timestamp === entry.timestamp && a.type === entry.type && a.title === entry.title)) return;
      set({ activity: [entry, ...activity].slice(0, ACTIVITY_LIMIT) });
    },

    openArmModal: (directive) => set({ isArmModalOpen: true, initialDirective: directive }),
    closeArmModal: () => set({ isArmModalOpen: false, initialDirective: undefined }),
    openConfigModal: () => set({ isConfigModalOpen: true }),
    closeConfigModal: () => set({ isConfigModalOpen: false }),

    poll() {
      get().stopPolling();
      if (!isActive(get().sentinel)) return;
      void get().fetchStatus();
      pollTimer = setInterval(() => {
        if (!isActive(get().sentinel)) {
          get().stopPolling();
          return;
        }
        void get().fetchStatus();
      }, POLL_MS);
    },

    stopPolling() {
      if (pollTimer) clearInterval(pollTimer);
      pollTimer = null;
    },
  };
});

registerLiveTarget('sentinel', {
  applyStatus: (data) => useSentinelStore.getState().applyStatus(data),
  fetchStatus: () => useSentinelStore.getState().fetchStatus(),
  addActivity: (exchange, item) => useSentinelStore.getState().addActivity(exchange, item),
  fetchHoldings: (exchange) => useSentinelStore.getState().fetchHoldings(exchange),
  current: () => useSentinelStore.getState().sentinel,
  onChange: (listener) => useSentinelStore.subscribe((s, p) => {
    if (s.sentinel !== p.sentinel) listener();
  }),
});

// The next user starts with no Sentinel; the previous user's timers and remembered run go.
registerStoreReset('useSentinelStore', useSentinelStore, () => {
  useSentinelStore.getState().stopPolling();
  for (const timer of refetchTimers) clearTimeout(timer);
  refetchTimers.clear();
  forgetRun();
  // The previous user's arm still in flight belongs to nobody now (its scope ended with the user).
  lastArm = null;
  armInFlight = null;
});

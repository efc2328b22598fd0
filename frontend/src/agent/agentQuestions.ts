// The agent's requests to the user: approvals go to the approval gate; questions and requests for
// extra permissions wait in `useAgentQuestions` until the chat answers them.
import { create } from 'zustand';
import { registerStoreReset } from '../core/userChange';
import { readParams, type RpcId } from './agentProtocol';
import type { Scope } from '../core/scope';
import type { AgentEvent } from './appServerClient';
import { appServerClient } from './appServerClient';
import { handleElicitation, noteAgentEvent, setElicitationResponder } from './approvalGate';
import { useSessions } from './sessions';

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface AgentQuestion {
  id: string;
  header: string;
  question: string;
  isOther: boolean;
  isSecret: boolean;
  options: QuestionOption[] | null;
}

/**
 * Where a queued request came from: its socket and the turn it belongs to. It is answered only there,
 * and withdrawn from the screen when that turn ends.
 */
interface RequestOrigin {
  connection?: number;
  scope?: Scope;
}

export interface QuestionItem extends RequestOrigin {
  kind: 'question';
  rpcId: RpcId;
  sessionId: string | null;
  questions: AgentQuestion[];
}

export interface PermissionItem extends RequestOrigin {
  kind: 'permission';
  rpcId: RpcId;
  sessionId: string | null;
  reason: string | null;
  network: boolean;
  fileSystem: boolean;
}

export type QueuedPrompt = QuestionItem | PermissionItem;

export interface AgentQuestionsState {
  /** Oldest first. */
  queue: QueuedPrompt[];
  enqueue(item: QueuedPrompt): void;
  /** With `connection`, only the request of that socket (ids restart on every socket). */
  dequeue(rpcId: RpcId, connection?: number): void;
  /** Removes the question items; permission items stay. */
  clearQuestions(): void;
  peek(): QueuedPrompt | undefined;
}

export const useAgentQuestions = create<AgentQuestionsState>()((set, get) => ({
  queue: [],
  enqueue(item) {
    if (get().queue.some((q) => sameRequest(q, item))) return;
    set({ queue: [...get().queue, item] });
  },
  dequeue(rpcId, connection) {
    set({ queue: get().queue.filter((q) => !(q.rpcId === rpcId && (connection === undefined || q.connection === connection))) });
  },
  clearQuestions() {
    set({ queue: get().queue.filter((q) => q.kind !== 'question') });
  },
  peek() {
    return get().queue[0];
  },
}));

registerStoreReset('useAgentQuestions', useAgentQuestions);

function sameRequest(a: Pick<QueuedPrompt, 'rpcId' | 'connection'>, b: Pick<QueuedPrompt, 'rpcId' | 'connection'>): boolean {
  return a.rpcId === b.rpcId && a.connection === b.connection;
}

type WithdrawListener = (gone: QueuedPrompt, reason: string) => void;
const withdrawListeners = new Set<WithdrawListener>();

/** Told of a question or permission request taken from the screen unanswered, and why. */
export function onPromptWithdrawn(fn: WithdrawListener): () => void {
  withdrawListeners.add(fn);
  return () => {
    withdrawListeners.delete(fn);
  };
}

/** Queues the request while its turn lives; when the turn ends it leaves the screen unanswered. */
function enqueueInTurn(item: QueuedPrompt, turn: Scope): void {
  const store = useAgentQuestions.getState();
  if (store.queue.some((q) => sameRequest(q, item))) return;
  store.enqueue(item);
  turn.onEnd((reason) => {
    const queued = useAgentQuestions.getState().queue.find((q) => q === item);
    if (!queued) return;
    useAgentQuestions.getState().dequeue(item.rpcId, item.connection);
    for (const fn of [...withdrawListeners]) {
      try {
        fn(item, reason);
      } catch (err) {
        console.warn('[questions] a withdrawal listener failed:', err);
      }
    }
  });
}

/** The chat shows a queued item only in its own conversation; an item without one shows anywhere. */
export function belongsToSession(item: Pick<QueuedPrompt, 'sessionId'>, sessionId: string | null | undefined): boolean {
  return item.sessionId === null || item.sessionId === undefined || item.sessionId === sessionId;
}

/** What a secret answer shows in the chat. */
export const SECRET_MASK = '••••••';

/**
 * The user's reply as the chat shows it: one answer alone, or one line per answered question
 * ("<header>: <answers>"). Answers to secret questions are masked.
 */
export function answerText(questions: readonly AgentQuestion[], answers: Readonly<Record<string, string | readonly string[]>>): string {
  const lines: Array<{ header: string; text: string }> = [];
  for (const q of questions) {
    const given = answers[q.id];
    const list = (typeof given === 'string' ? [given] : given ?? []).map((a) => a.trim()).filter((a) => a !== '');
    if (list.length === 0) continue;
    lines.push({ header: q.header.trim(), text: q.isSecret ? SECRET_MASK : list.join(', ') });
  }
  if (lines.length === 1) return lines[0]!.text;
  return lines.map((l) => (l.header ? `${l.header}: ${l.text}` : l.text)).join('\n');
}

// ---------------------------------------------------------------------------------------------
// Reading the agent's requests

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function readQuestions(value: unknown): AgentQuestion[] {
  if (!Array.isArray(value)) return [];
  const out: AgentQuestion[] = [];
  for (const raw of value) {
    if (typeof raw !== 'object' || raw === null) continue;
    const q = raw as Record<string, unknown>;
    const id = typeof q.id === 'string' || typeof q.id === 'number' ? String(q.id) : '';
    if (!id) continue;
    const options = Array.isArray(q.options)
      ? q.options
        .filter((o): o is Record<string, unknown> => typeof o === 'object' && o !== null && typeof (o as Record<string, unknown>).label === 'string')
        .map((o) => ({ label: o.label as string, ...(typeof o.description === 'string' ? { description: o.description } : {}) }))
      : null;
    out.push({ id, header: text(q.header), question: text(q.question), isOther: q.isOther === true, isSecret: q.isSecret === true, options });
  }
  return out;
}

function currentSessionId(): string | null {
  return useSessions.getState().currentId ?? null;
}

/**
 * Hands an agent request to the gate or the queue, within `turn`, the turn it came in: it is
 * answered only there. Without a live turn nothing is granted: a question is dismissed, a
 * permission denied, an approval declined.
 */
export function handleAgentRequest(event: AgentEvent, turn?: Scope): void {
  const id = event._rpcId;
  if (id === undefined) return;
  const params = readParams(event.params);
  const connection = event._connection;
  if (event.method === 'mcpServer/elicitation/request') {
    handleElicitation(id, params, appServerClient.threadId, { connection, sessionId: currentSessionId(), scope: turn });
    return;
  }
  if (event.method !== 'item/tool/requestUserInput' && event.method !== 'item/permissions/requestApproval') return;
  if (!turn || !turn.alive) {
    declineAgentRequest(event);
    return;
  }
  const origin = { rpcId: id, connection, scope: turn, sessionId: currentSessionId() };
  if (event.method === 'item/tool/requestUserInput') {
    const questions = readQuestions(params.questions);
    // A question with nothing to ask cannot be answered: it is dismissed, not left open.
    if (questions.length === 0) appServerClient.dismissUserInput(origin);
    else enqueueInTurn({ kind: 'question', ...origin, questions }, turn);
    return;
  }
  const asked = typeof params.permissions === 'object' && params.permissions !== null ? params.permissions as Record<string, unknown> : {};
  enqueueInTurn({
    kind: 'permission', ...origin,
    reason: typeof params.reason === 'string' ? params.reason : null,
    network: Boolean(asked.network), fileSystem: Boolean(asked.fileSystem),
  }, turn);
}

/** Each request is answered once, while it is on the screen: never after it was answered or withdrawn. */
function queued(item: QueuedPrompt): boolean {
  return useAgentQuestions.getState().queue.some((q) => sameRequest(q, item));
}

/**
 * Sends the answers of a question item once every question has one; the item leaves the queue and
 * the text to show as the user's reply is returned. Null when answers are missing or the agent
 * cannot be reached (the item then stays queued).
 */
export function submitAnswers(item: QuestionItem, answers: Readonly<Record<string, string>>): string | null {
  if (!queued(item) || item.questions.some((q) => !(answers[q.id] ?? '').trim())) return null;
  const own: Record<string, string> = {};
  for (const q of item.questions) own[q.id] = answers[q.id]!;
  if (!appServerClient.respondToUserInput(item, own)) return null;
  useAgentQuestions.getState().dequeue(item.rpcId, item.connection);
  return answerText(item.questions, own);
}

/** The user closed the question without answering. */
export function dismissQuestion(item: QuestionItem): void {
  if (!queued(item)) return;
  appServerClient.dismissUserInput(item);
  useAgentQuestions.getState().dequeue(item.rpcId, item.connection);
}

/** Grants the permissions asked for the turn or the session, or denies them. */
export function answerPermission(item: PermissionItem, answer: 'turn' | 'session' | 'deny'): void {
  if (!queued(item)) return;
  const requested = answer === 'deny' ? {} : { network: item.network, fileSystem: item.fileSystem };
  appServerClient.respondToPermissions(item, requested, answer === 'session' ? 'session' : 'turn');
  useAgentQuestions.getState().dequeue(item.rpcId, item.connection);
}

/** Refuses a request no turn here owns: an approval is declined, a question dismissed, no permission given. */
export function declineAgentRequest(event: AgentEvent): void {
  const id = event._rpcId;
  if (id === undefined) return;
  const request = { rpcId: id, connection: event._connection };
  switch (event.method) {
    case 'mcpServer/elicitation/request':
      appServerClient.respondToElicitation(id, 'decline', null, event._connection);
      break;
    case 'item/tool/requestUserInput':
      appServerClient.dismissUserInput(request);
      break;
    case 'item/permissions/requestApproval':
      appServerClient.respondToPermissions(request, {}, 'turn');
      break;
  }
}

/** Removes the queued questions (a turn ended, the connection dropped or the user interrupted). */
export function clearQuestions(): void {
  useAgentQuestions.getState().clearQuestions();
}

/**
 * A turn completed: the questions that no live turn owns go. A question of a turn still running
 * stays: that turn waits for its answer, and it leaves with that turn.
 */
export function clearUnownedQuestions(): void {
  const { queue } = useAgentQuestions.getState();
  const left = queue.filter((q) => q.kind !== 'question' || (q.scope?.kind === 'turn' && q.scope.alive));
  if (left.length !== queue.length) useAgentQuestions.setState({ queue: left });
}

/** Removes an expired question; true when one was queued. */
export function expireQuestion(requestId: unknown, connection?: number): boolean {
  const wanted = typeof requestId === 'number' || typeof requestId === 'string' ? String(requestId).trim() : '';
  if (!wanted) return false;
  const item = useAgentQuestions.getState().queue.find((q) => q.kind === 'question' && String(q.rpcId) === wanted
    && (connection === undefined || q.connection === connection));
  if (!item) return false;
  useAgentQuestions.getState().dequeue(item.rpcId, item.connection);
  return true;
}

let watching = false;

/** Follows every thread's tool calls, so the gate can match a request with what runs. */
export function watchAgentRequests(): void {
  if (watching) return;
  watching = true;
  appServerClient.on((event) => noteAgentEvent(event.method, readParams(event.params)));
}

setElicitationResponder((rpcId, action, connection, scope) => appServerClient.respondToElicitation(rpcId, action, null, connection, scope));

// Where the chat reads what waits for the user's answer: the approval gate's queue and the agent's
// questions. The agent engine owns both queues; until it offers them, this keeps a small queue of
// the same shape so the cards have one road in.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import * as gateModule from '../agent/approvalGate';
import * as questionsModule from '../agent/agentQuestions';
import { registerStoreReset } from '../core/userChange';

export type Tier = 'critical' | 'high' | 'medium' | 'low';

export interface ApprovalRequest {
  rpcId: string | number;
  toolName: string;
  params: Record<string, unknown>;
  tier: Tier;
  countdownMs: number;
  agentRecommendation: 'approve' | 'decline';
  agentRationale?: string;
  startedAt?: number;
}

export interface GateView {
  queue: ApprovalRequest[];
  config: { enabled?: boolean; sound_alert?: boolean; [key: string]: unknown };
  resolve(rpcId: string | number, action: 'approve' | 'decline', autoDecided: boolean): void;
}

export interface QuestionOption { label: string; description?: string | null }
export interface Question {
  id: string;
  header?: string | null;
  question?: string | null;
  options?: QuestionOption[] | null;
  isOther?: boolean;
  isSecret?: boolean;
}
export interface QuestionItem { kind: 'question'; rpcId: string | number; sessionId?: string | null; questions: Question[] }
export interface PermissionItem {
  kind: 'permission';
  rpcId: string | number;
  sessionId?: string | null;
  reason?: string | null;
  network?: boolean;
  fileSystem?: boolean;
}
export type PromptItem = QuestionItem | PermissionItem;

export interface QuestionsView {
  queue: PromptItem[];
  enqueue(item: PromptItem): void;
  dequeue(rpcId: string | number): void;
}

type Store<T> = UseBoundStore<StoreApi<T>>;

const standInGate = create<GateView & { enqueue(request: ApprovalRequest): void }>()((set, get) => ({
  queue: [],
  config: { enabled: true, sound_alert: true },
  enqueue: (request) => set({ queue: [...get().queue, request] }),
  resolve: (rpcId) => set({ queue: get().queue.filter((r) => r.rpcId !== rpcId) }),
}));

const standInQuestions = create<QuestionsView>()((set, get) => ({
  queue: [],
  enqueue: (item) => set({ queue: [...get().queue, item] }),
  dequeue: (rpcId) => set({ queue: get().queue.filter((q) => q.rpcId !== rpcId) }),
}));

function hasQueue(store: unknown): boolean {
  return typeof store === 'function' && 'getState' in store &&
    Array.isArray((store as { getState(): { queue?: unknown } }).getState().queue);
}

const realGate = (gateModule as Record<string, unknown>).useApprovalGate;
const realQuestions = (questionsModule as Record<string, unknown>).useAgentQuestions;

/** The approval gate as the cards read it. */
export const gateStore: Store<GateView> = hasQueue(realGate) ? (realGate as Store<GateView>) : (standInGate as Store<GateView>);
/** The agent's questions and permission requests. */
export const questionStore: Store<QuestionsView> = hasQueue(realQuestions) ? (realQuestions as Store<QuestionsView>) : standInQuestions;

export function belongsToSession(item: PromptItem, sessionId: string | null): boolean {
  return !item.sessionId || item.sessionId === sessionId;
}

/** The user's reply as the chat shows it. */
export function answerText(questions: readonly Question[], answers: Record<string, { answers: string[] }>): string {
  const pairs = questions
    .map((q) => [q.header ?? '', (answers[q.id]?.answers ?? []).filter((a) => a !== '').join(', ')] as const)
    .filter(([, a]) => a !== '');
  if (pairs.length === 1) return pairs[0]![1];
  return pairs.map(([h, a]) => (h ? `${h}: ${a}` : a)).join('\n');
}

// Requests of the previous user's conversation are never answered for the next one.
registerStoreReset('standInGate', standInGate);
registerStoreReset('standInQuestions', standInQuestions);

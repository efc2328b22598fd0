// Auto Mode runs and the Sentinel as the chat reads them. Until those areas register themselves
// here (they load after the chat), the chat sees no run and no armed Sentinel.
import type { ComponentType } from 'react';
import type { Session } from '../agent/sessions';
import type { StreamItem } from '../agent/agentStream';
import { lazyByKind, type KindLoader } from './lazyByKind';

export interface ChatRun {
  id: string;
  phase: 'running' | 'complete' | 'halted';
  origin_session_id?: string | null;
  threadId?: string | null;
  runner?: string | null;
  fromHistory?: boolean;
  summary_text?: string | null;
  start_ms: number;
  bannerDismissed?: boolean;
}

export interface RunAdapter {
  /** Every run the chat may show, in any order; the same list object while nothing changed. */
  runs(): readonly ChatRun[];
  subscribe(listener: () => void): () => void;
  halt(id: string, reason: string): void;
  dismissBanner(id: string): void;
  notifyChipIn(): void;
  /** The engine is in a check of this run. */
  inCheck(id: string): boolean;
  /** The active account's equity for the goal form; absent until the run store offers it. */
  activeEquity?(): Promise<number | null>;
}

export interface SentinelAdapter {
  /** The current conversation is the one the armed Sentinel reports into. */
  isSessionActive(session: Session | null): boolean;
  /** The newest run report of the thread carries the run's whole stream (then the ended view shows). */
  endedWithStream?(threadId: string): boolean;
  subscribe(listener: () => void): () => void;
}

const NO_RUNS: readonly ChatRun[] = [];

const noRuns: RunAdapter = {
  runs: () => NO_RUNS,
  subscribe: () => () => undefined,
  halt: () => undefined,
  dismissBanner: () => undefined,
  notifyChipIn: () => undefined,
  inCheck: () => false,
};

const notArmed: SentinelAdapter = { isSessionActive: () => false, subscribe: () => () => undefined };

let runAdapter: RunAdapter = noRuns;
let sentinelAdapter: SentinelAdapter = notArmed;

const adapterListeners = new Set<() => void>();
function adaptersChanged(): void {
  for (const listener of adapterListeners) listener();
}
/** Tells when an area registers or leaves, so a drawn chat reads the new one. */
export function subscribeAdapters(listener: () => void): () => void {
  adapterListeners.add(listener);
  return () => adapterListeners.delete(listener);
}

export function registerRunAdapter(adapter: RunAdapter | null): void {
  runAdapter = adapter ?? noRuns;
  adaptersChanged();
}
export function registerSentinelAdapter(adapter: SentinelAdapter | null): void {
  sentinelAdapter = adapter ?? notArmed;
  adaptersChanged();
}
export const runs = (): RunAdapter => runAdapter;
export const sentinel = (): SentinelAdapter => sentinelAdapter;

/**
 * The conversation's run: the running one of its own, else its last one. A run is the
 * conversation's by its id or by its thread (restored from the cloud copy, it has a new id).
 */
export function conversationRun(all: readonly ChatRun[], sessionId: string | null, threadId: string | null = null): ChatRun | null {
  if (!sessionId) return null;
  const own = all.filter((r) => (r.origin_session_id === sessionId || (!!threadId && r.threadId === threadId)) && !r.fromHistory);
  return own.find((r) => r.phase === 'running') ?? own.at(-1) ?? null;
}

// ---------------------------------------------------------------------------------------------
// Cards of other areas, keyed by item kind. An unregistered kind draws nothing.

export interface CardProps {
  item: StreamItem;
  superseded: boolean;
  /** Sends a reply to the agent as the user (the card replies). */
  send(text: string, displayText?: string): void;
}

const cards = lazyByKind<CardProps>();
/** Screens other areas draw in the chat: the welcome screen, the history dialog, the run banner and the Sentinel views. */
export type ChatViewName = 'welcome' | 'history' | 'runBanner' | 'sentinelLive' | 'sentinelEnded' | 'sentinelReport' | 'sentinelMemory';
const views = new Map<ChatViewName, ComponentType<any>>();

/** Registers the card of an item kind; it is loaded on first need, as its own chunk. */
export function registerCard(kind: string, load: KindLoader<CardProps>): void {
  cards.register(kind, load);
}
/** The registered card of an item kind, or null. */
export function cardOf(kind: string): ComponentType<CardProps> | null {
  return cards.component(kind);
}
export function registerChatView(name: ChatViewName, view: ComponentType<any>): void {
  views.set(name, view);
  adaptersChanged();
}
export function chatView(name: ChatViewName): ComponentType<any> | undefined {
  return views.get(name);
}

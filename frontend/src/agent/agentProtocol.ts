// The one reader of what the agent sends: frames off the socket, the results the client reads and
// the stored conversation of the local agent server. Anything that does not fit reads as nothing.
import { z } from '../core/zod';
import { turnItemsToHistory, type HistoryEntry } from '../core/resumedTurns';

export type RpcId = number | string;

export type HistoryItem = HistoryEntry;

export type Frame =
  | { kind: 'answer'; id: RpcId; result?: unknown; error?: string }
  | { kind: 'request'; id: RpcId; method: string; params: unknown }
  | { kind: 'notification'; method: string; params: unknown };

const Id = z.union([z.number(), z.string()]);

const Message = z.looseObject({
  id: Id.optional().catch(undefined),
  method: z.string().optional().catch(undefined),
  params: z.unknown().optional(),
  result: z.unknown().optional(),
  error: z.unknown().optional(),
});

const ErrorBody = z.looseObject({ message: z.string() });

/** A frame off the socket; null for anything that is neither an answer nor a message with a method. */
export function readFrame(data: unknown): Frame | null {
  if (typeof data !== 'string') return null; // binary frames carry nothing of ours
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  const parsed = Message.safeParse(value);
  if (!parsed.success) return null;
  const m = parsed.data;
  if (m.id !== undefined && ('result' in m || m.error)) {
    if (m.error) {
      const body = ErrorBody.safeParse(m.error);
      return { kind: 'answer', id: m.id, error: body.success ? body.data.message : typeof m.error === 'string' ? m.error : 'request failed' };
    }
    return { kind: 'answer', id: m.id, result: m.result };
  }
  if (m.method === undefined) return null;
  if (m.id !== undefined) return { kind: 'request', id: m.id, method: m.method, params: m.params };
  return { kind: 'notification', method: m.method, params: m.params };
}

// ---------------------------------------------------------------------------------------------
// Results of the client's requests

const InitializeResult = z.looseObject({ capabilities: z.looseObject({ harness: z.unknown().optional() }).optional().catch(undefined) });

export function readInitializeResult(result: unknown): { harness: boolean } {
  const parsed = InitializeResult.safeParse(result);
  return { harness: parsed.success ? Boolean(parsed.data.capabilities?.harness) : false };
}

const ThreadResult = z.looseObject({
  thread: z.looseObject({
    id: z.string().optional().catch(undefined),
    turns: z.array(z.unknown()).optional().catch(undefined),
  }),
});

/** The thread id of a `thread/start` or `thread/resume` answer (null without one) and its turns as history. */
export function readThreadResult(result: unknown): { id: string | null; history: HistoryItem[] } {
  const parsed = ThreadResult.safeParse(result);
  if (!parsed.success) return { id: null, history: [] };
  const { id, turns } = parsed.data.thread;
  const history = (turns ?? []).flatMap((turn) => turnItemsToHistory(turn as { items?: unknown }));
  return { id: id ? id : null, history };
}

const RolloutItem = z.object({
  kind: z.enum(['user', 'agent', 'reasoning', 'tool_call']),
  text: z.string(),
  meta: z.string().nullish(),
});

/** The local agent server's stored conversation; items that do not fit are left out. */
export function readHistoryItems(value: unknown): HistoryItem[] {
  if (!Array.isArray(value)) return [];
  const out: HistoryItem[] = [];
  for (const entry of value) {
    const parsed = RolloutItem.safeParse(entry);
    if (!parsed.success) continue;
    const { kind, text, meta } = parsed.data;
    out.push(meta ? { kind, text, meta } : { kind, text });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The user's backend-hosted tools

const ToolEntry = z.looseObject({
  name: z.string(),
  description: z.string().optional().catch(undefined),
  params_schema: z.looseObject({ properties: z.record(z.string(), z.unknown()).optional().catch(undefined) }).optional().catch(undefined),
});

export interface ToolListEntry {
  name: string;
  description: string;
  paramKeys: string[];
}

export function readToolList(answer: unknown): ToolListEntry[] {
  const list = z.looseObject({ tools: z.array(z.unknown()).optional().catch(undefined) }).safeParse(answer);
  if (!list.success) return [];
  const out: ToolListEntry[] = [];
  for (const raw of list.data.tools ?? []) {
    const t = ToolEntry.safeParse(raw);
    if (!t.success) continue;
    out.push({ name: t.data.name, description: t.data.description ?? '', paramKeys: Object.keys(t.data.params_schema?.properties ?? {}) });
  }
  return out;
}

export function readToolCallAnswer(answer: unknown): { ok: boolean; result?: unknown; detail: string } {
  const parsed = z.looseObject({ ok: z.unknown().optional(), result: z.unknown().optional(), detail: z.unknown().optional(), error: z.unknown().optional() }).safeParse(answer);
  if (!parsed.success) return { ok: false, detail: '' };
  const a = parsed.data;
  const detail = typeof a.detail === 'string' && a.detail ? a.detail : typeof a.error === 'string' ? a.error : '';
  return { ok: a.ok === true, result: a.result, detail };
}

// ---------------------------------------------------------------------------------------------
// Requests of the agent

export function readToolCall(params: unknown): { tool: string; arguments: unknown; threadId: string | null } {
  const parsed = z.looseObject({ tool: z.unknown().optional(), arguments: z.unknown().optional(), threadId: z.unknown().optional() }).safeParse(params);
  const p = parsed.success ? parsed.data : {};
  return {
    tool: typeof p.tool === 'string' ? p.tool : '',
    arguments: p.arguments ?? {},
    threadId: typeof p.threadId === 'string' && p.threadId ? p.threadId : null,
  };
}

/** An app action request; `callId` is null when the agent gave none (the call cannot be told from another). */
export function readAppAction(params: unknown): { action: string; payload: Record<string, unknown>; callId: string | null } {
  const parsed = z.looseObject({ action: z.unknown().optional(), payload: z.unknown().optional(), callId: z.unknown().optional() }).safeParse(params);
  const p = parsed.success ? parsed.data : {};
  const payload = typeof p.payload === 'object' && p.payload !== null && !Array.isArray(p.payload) ? (p.payload as Record<string, unknown>) : {};
  const callId = typeof p.callId === 'string' || typeof p.callId === 'number' ? String(p.callId) : '';
  return { action: p.action === undefined ? '' : String(p.action), payload, callId: callId === '' ? null : callId };
}

// ---------------------------------------------------------------------------------------------
// Notifications the stream reads

const Params = z.record(z.string(), z.unknown());

/** A notification's params as a record ({} when it has none or they are not an object). */
export function readParams(params: unknown): Record<string, unknown> {
  const parsed = Params.safeParse(params);
  return parsed.success ? parsed.data : {};
}

// Agent memories, rules, conversations and the cloud sync of the paper state.
import { invoke, isDesktop, NO_BRIDGE } from '../shellBridge';
import { sameUser, userTag } from '../userChange';
import { apiGet, invokeList, isObject, webApiGetJson, webApiPostJson } from './http';
import { NOT_ON_DESKTOP } from './risk';
import type { AgentRules, MemoryRow } from './types';
import { readList, readRecord } from '../schema';
import { z } from '../zod';

const DEFAULT_MEMORY_LIMIT = 200;
// No message or answer of the bridge is large: a long list is read, and a large sync sent, in pieces
// of this many memories (an answer of 1,000 memories is about 120 kB of JSON).
export const MEMORY_PAGE = 1000;
export const MEMORY_SYNC_BATCH = 500;
export const USER_CHANGED = 'the user changed before the memories were all read or written';

/** A memory as the cloud sends it; the shell keeps the cloud's id. */
export interface CloudMemory {
  id: number;
  content: string;
  category: string;
  created_at_ms: number;
  exchange?: string | null;
  account_id?: string | null;
}

function browserMemories(reply: unknown, category?: string | null, exchange?: string | null, accountId?: string | null): MemoryRow[] {
  if (!isObject(reply) || !reply.ok || !Array.isArray(reply.memories)) return [];
  let kept = reply.memories.filter(isObject);
  if (category) kept = kept.filter((m) => m.category === category);
  if (accountId) kept = kept.filter((m) => m.account_id === accountId);
  else if (exchange) kept = kept.filter((m) => typeof m.exchange === 'string' && m.exchange.toLowerCase() === exchange.toLowerCase());
  return kept.map((m, index) => ({
    id: index + 1,
    content: typeof m.content === 'string' ? m.content : '',
    category: typeof m.category === 'string' && m.category ? m.category : 'insight',
    created_at_ms: typeof m.created_at_ms === 'number' ? m.created_at_ms : 0,
    access_count: 0,
    exchange: typeof m.exchange === 'string' ? m.exchange : null,
    account_id: typeof m.account_id === 'string' ? m.account_id : null,
    cloud_id: typeof m.cloud_id === 'string' ? m.cloud_id : null,
  }));
}

const isCursorRow = (row: unknown): row is { created_at_ms: number; id: number } =>
  isObject(row) && Number.isSafeInteger(row.created_at_ms) && Number.isSafeInteger(row.id);

/**
 * The active memories, newest first. More than a page is read page by page, each starting after the
 * last memory of the one before; a change of user between pages ends it with USER_CHANGED.
 */
export async function listMemories(
  category?: string | null, limit?: number | null, exchange?: string | null, accountId?: string | null,
): Promise<MemoryRow[]> {
  if (isDesktop()) {
    const filters = { category: category ?? null, exchange: exchange ?? null, accountId: accountId ?? null };
    if (limit == null || limit <= MEMORY_PAGE) return invoke<MemoryRow[]>('list_all_memories', { ...filters, limit: limit ?? null });
    const tag = userTag();
    const rows: MemoryRow[] = [];
    let after: { created_at_ms: number; id: number } | null = null;
    while (rows.length < limit) {
      const size = Math.min(MEMORY_PAGE, limit - rows.length);
      const page: unknown = await invoke<unknown>('list_all_memories', { ...filters, limit: size, after });
      if (!sameUser(tag)) throw USER_CHANGED;
      if (!Array.isArray(page)) throw 'unreadable list of memories from the shell';
      for (const row of page as MemoryRow[]) rows.push(row);
      if (page.length < size) break;
      const last: unknown = page[page.length - 1];
      if (!isCursorRow(last)) throw 'unreadable list of memories from the shell';
      after = { created_at_ms: last.created_at_ms, id: last.id };
    }
    return rows;
  }
  const reply = await webApiGetJson(`/state/memories?limit=${limit ?? DEFAULT_MEMORY_LIMIT}`);
  return browserMemories(reply, category, exchange, accountId);
}

/**
 * Inserts the memories that are not active here (desktop only), in batches; the number inserted. A
 * failed batch rejects with the shell's text and keeps the batches before it; a change of user stops
 * the batches not yet sent, which would otherwise land in the next user's file.
 */
export async function syncMemoriesToLocal(memories: readonly CloudMemory[]): Promise<number> {
  if (!isDesktop()) throw NO_BRIDGE;
  const tag = userTag();
  let inserted = 0;
  for (let start = 0; start === 0 || start < memories.length; start += MEMORY_SYNC_BATCH) {
    const count = await invoke<unknown>('sync_memories_to_local', { memories: memories.slice(start, start + MEMORY_SYNC_BATCH) });
    if (!sameUser(tag)) throw USER_CHANGED;
    if (!Number.isSafeInteger(count)) throw 'unreadable count of synced memories from the shell';
    inserted += count as number;
  }
  return inserted;
}

/**
 * Deletes a memory here and in the cloud copy. On the desktop the cloud step goes through the
 * shell with the user's session; without it the next sync would bring the memory back.
 */
export async function deleteMemory(memoryId: number, cloudId?: string | null): Promise<boolean> {
  let cloud = cloudId || null;
  if (isDesktop()) {
    try {
      const deleted = await invoke<unknown>('delete_memory', { memoryId });
      if (!cloud && typeof deleted === 'string' && deleted !== '') cloud = deleted;
    } catch {
      return false;
    }
  }
  if (!cloud) return isDesktop();
  const body = { ops: [{ type: 'delete', cloud_id: cloud }] };
  try {
    if (isDesktop()) await invoke('api_post', { path: '/state/push-memories', body });
    else await webApiPostJson('/state/push-memories', body);
  } catch (err) {
    console.warn('[deleteMemory] failed to delete from cloud:', err);
    // In a browser the cloud copy is the only copy: nothing was deleted.
    return isDesktop();
  }
  return true;
}

// The shell's rules records: one it cannot read is refused (reported) and counts as none.
const agentRulesSchema = z.object({ scope_key: z.string(), rules: z.string(), updated_at_ms: z.number() });

const readRules = (value: unknown): AgentRules | null => (value === null ? null : readRecord(value, agentRulesSchema, 'agent rules'));

export async function getLocalAgentRules(scopeKey?: string | null): Promise<AgentRules | null> {
  if (!isDesktop()) return null;
  try {
    return readRules(await invoke<unknown>('get_agent_rules', { scopeKey: scopeKey || null }));
  } catch {
    return null;
  }
}

export async function saveLocalAgentRules(rules: string, scopeKey?: string | null): Promise<AgentRules | null> {
  if (!isDesktop()) return null;
  try {
    return readRules(await invoke<unknown>('save_agent_rules', { rules, scopeKey: scopeKey || null }));
  } catch {
    return null;
  }
}

export async function listAllLocalAgentRules(): Promise<AgentRules[]> {
  return isDesktop() ? readList(await invokeList<unknown>('list_all_agent_rules'), agentRulesSchema, 'agent rules') : [];
}

export async function getThreadMessages(threadId: string): Promise<unknown[]> {
  const path = `/state/threads/${encodeURIComponent(threadId)}/messages`;
  try {
    const reply = isDesktop() ? await apiGet(path) : await webApiGetJson(path);
    return isObject(reply) && Array.isArray(reply.messages) ? reply.messages : [];
  } catch {
    return [];
  }
}

export async function syncPull(): Promise<string> {
  if (!isDesktop()) return NOT_ON_DESKTOP;
  return invoke<string>('sync_pull', {});
}

export async function syncPush(): Promise<string> {
  if (!isDesktop()) return NOT_ON_DESKTOP;
  return invoke<string>('sync_push', {});
}


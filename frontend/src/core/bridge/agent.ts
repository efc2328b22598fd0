// Agent memories, rules, conversations and the cloud sync of the paper state.
import { invoke, isDesktop } from '../shellBridge';
import { apiGet, invokeList, isObject, webApiGetJson, webApiPostJson } from './http';
import { NOT_ON_DESKTOP } from './risk';
import type { AgentRules, MemoryRow } from './types';

const DEFAULT_MEMORY_LIMIT = 200;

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

export async function listMemories(
  category?: string | null, limit?: number | null, exchange?: string | null, accountId?: string | null,
): Promise<MemoryRow[]> {
  if (isDesktop()) {
    return invoke<MemoryRow[]>('list_all_memories', {
      category: category ?? null, limit: limit ?? null, exchange: exchange ?? null, accountId: accountId ?? null,
    });
  }
  const reply = await webApiGetJson(`/state/memories?limit=${limit ?? DEFAULT_MEMORY_LIMIT}`);
  return browserMemories(reply, category, exchange, accountId);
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

export async function getLocalAgentRules(scopeKey?: string | null): Promise<AgentRules | null> {
  if (!isDesktop()) return null;
  try {
    return await invoke<AgentRules | null>('get_agent_rules', { scopeKey: scopeKey || null });
  } catch {
    return null;
  }
}

export async function saveLocalAgentRules(rules: string, scopeKey?: string | null): Promise<AgentRules | null> {
  if (!isDesktop()) return null;
  try {
    return await invoke<AgentRules>('save_agent_rules', { rules, scopeKey: scopeKey || null });
  } catch {
    return null;
  }
}

export async function listAllLocalAgentRules(): Promise<AgentRules[]> {
  return isDesktop() ? invokeList<AgentRules>('list_all_agent_rules') : [];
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


// The memories and standing rules the agent's instructions carry, kept 60 s so that starting a
// thread does not read them again each time. A rule set found only in the cloud copy is written
// back to the local store.
import { getLocalAgentRules, listMemories, saveLocalAgentRules } from '../core/bridge/agent';
import type { MemoryRow } from '../core/bridge/types';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { fetchAgentRulesFromCloud } from './cloudState';

export const contextCacheTiming = { keepMs: 60_000 };
export const MAX_CONTEXT_MEMORIES = 30;
export const GLOBAL_RULES_SCOPE = 'global';

let memoriesCache: { at: number; rows: MemoryRow[] } | null = null;
let rulesCache = new Map<string, { at: number; rules: string }>();

export async function cachedMemories(): Promise<MemoryRow[]> {
  if (memoriesCache && Date.now() - memoriesCache.at < contextCacheTiming.keepMs) return memoriesCache.rows;
  const tag = userTag();
  const rows = await listMemories(null, MAX_CONTEXT_MEMORIES).catch(() => [] as MemoryRow[]);
  const list = Array.isArray(rows) ? rows.slice(0, MAX_CONTEXT_MEMORIES) : [];
  if (sameUser(tag)) memoriesCache = { at: Date.now(), rows: list };
  return list;
}

/** The rules of a scope ("global" or "<exchange>:<demo|live>:<account>"): local first, else the cloud copy. */
export async function cachedRules(scope: string): Promise<string> {
  const hit = rulesCache.get(scope);
  if (hit && Date.now() - hit.at < contextCacheTiming.keepMs) return hit.rules;
  const tag = userTag();
  let rules = ((await getLocalAgentRules(scope).catch(() => null))?.rules ?? '').trim();
  if (!rules) {
    const cloud = ((await fetchAgentRulesFromCloud(scope === GLOBAL_RULES_SCOPE ? undefined : scope)) ?? '').trim();
    if (cloud && sameUser(tag)) {
      rules = cloud;
      void saveLocalAgentRules(cloud, scope).catch(() => null);
    }
  }
  if (sameUser(tag)) rulesCache.set(scope, { at: Date.now(), rules });
  return rules;
}

export function clearMemoriesCache(): void {
  memoriesCache = null;
}

/** Called after the rules editor saved, so the next thread carries the new rules. */
export function clearRulesCache(): void {
  rulesCache = new Map();
}

/** The same step under the name the account screens use. */
export const resetRulesCache = clearRulesCache;

registerUserReset('memoriesCache', clearMemoriesCache);
registerUserReset('rulesCache', clearRulesCache);

// Symbol search of a pane: three sources asked in turn until one gives symbols; non-empty answers
// are kept for the page's lifetime.
import { z } from '../../core/zod';
import { apiGet, apiUrl, send, webApiGetJson } from '../../core/bridge/http';
import { readList } from '../../core/schema';
import { isDesktop } from '../../core/shellBridge';
import { registerUserReset, sameUser, userTag } from '../../core/userChange';
import { assetClassOf } from '../../core/venues';

export interface SymbolHit {
  symbol: string;
  name?: string;
  kind?: string;
}

const HIT = z.union([
  z.string().trim().min(1).max(64).transform((symbol) => ({ symbol })),
  z.object({ symbol: z.string().trim().min(1).max(64), name: z.string().max(200).optional().catch(undefined), kind: z.string().max(32).optional().catch(undefined) }),
]);

export function readHits(body: unknown): SymbolHit[] {
  const list = typeof body === 'object' && body !== null ? (body as { symbols?: unknown }).symbols : undefined;
  return readList(list, HIT, 'symbol search', 500).map((h) => {
    const hit: SymbolHit = { symbol: h.symbol };
    if ('name' in h && h.name) hit.name = h.name;
    if ('kind' in h && h.kind) hit.kind = h.kind.toLowerCase();
    return hit;
  });
}

async function timedGet(path: string, timeoutMs: number): Promise<unknown> {
  try {
    const reply = await send(apiUrl(path), { timeoutMs });
    return reply.ok ? JSON.parse(reply.text) : null;
  } catch {
    return null;
  }
}

export interface SearchScope {
  venue: string;
  testnet?: boolean;
  accountId?: string;
}

const searchCache = new Map<string, SymbolHit[]>();

// An account's own symbol list is the user's.
registerUserReset('searchCache', () => searchCache.clear());

export function searchCacheKey(scope: SearchScope, query: string): string {
  return [scope.venue.toLowerCase(), query.trim().toLowerCase(), scope.testnet ? '1' : '0', scope.accountId ?? ''].join('|');
}

export async function searchSymbols(scope: SearchScope, query: string): Promise<SymbolHit[]> {
  const key = searchCacheKey(scope, query);
  const cached = searchCache.get(key);
  if (cached) return cached;
  const tag = userTag();
  const venue = encodeURIComponent(scope.venue.toLowerCase());
  const q = encodeURIComponent(query.trim());
  const sources: Array<() => Promise<unknown>> = [];
  if (assetClassOf(scope.venue) === 'crypto') sources.push(() => timedGet(`/market/${venue}/symbols?q=${q}&limit=60`, 10_000));
  sources.push(async () => {
    const params = new URLSearchParams({ q: query.trim(), limit: '60' });
    if (scope.testnet !== undefined) params.set('testnet', String(scope.testnet));
    if (scope.accountId) params.set('accountId', scope.accountId);
    const path = `/exchanges/${venue}/symbols?${params.toString()}`;
    try {
      return isDesktop() ? await apiGet(path) : await webApiGetJson(path);
    } catch {
      return null;
    }
  });
  if (query.trim().length >= 2) sources.push(() => timedGet(`/market/symbols?q=${q}`, 8_000));
  for (const source of sources) {
    const hits = readHits(await source());
    // An answer for the previous user is neither kept nor shown.
    if (!sameUser(tag)) return [];
    if (hits.length) {
      searchCache.set(key, hits);
      return hits;
    }
  }
  return [];
}

const squash = (s: string) => s.toUpperCase().replace(/[^A-Z0-9]/g, '');

/** What the list shows: suggestions first for an empty query, else the results, else matching suggestions. */
export function searchList(query: string, results: readonly SymbolHit[], suggestions: readonly string[]): SymbolHit[] {
  const out: SymbolHit[] = [];
  const seen = new Set<string>();
  const push = (h: SymbolHit) => {
    const k = squash(h.symbol);
    if (seen.has(k) || out.length >= 200) return;
    seen.add(k);
    out.push(h);
  };
  const q = squash(query);
  if (q === '') suggestions.forEach((symbol) => push({ symbol }));
  results.forEach(push);
  if (results.length === 0 && q !== '') suggestions.filter((s) => squash(s).includes(q)).forEach((symbol) => push({ symbol }));
  return out;
}

/** For tests: forget what was found. */
export function clearSymbolSearchCache(): void {
  searchCache.clear();
}

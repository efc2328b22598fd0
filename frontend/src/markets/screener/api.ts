// The backend's screens and heatmap tiles for the active account, read through a schema.
import { apiGet, apiPost, inDesktop, webApiGetJson } from '../../core/bridge/http';
import { readList } from '../../core/schema';
import { z } from '../../core/zod';
import type { ScanRow } from './rules';
import type { ScreenQuery, Universe } from './store';

export interface AccountScope {
  exchange: string;
  testnet: boolean;
  accountId: string;
}

export interface ScanResult {
  source: string;
  timeframe: string;
  conditions: string;
  conditionCount: number;
  scanned: number;
  rows: ScanRow[];
  error?: string;
}

export interface Tile {
  symbol: string;
  price: number | null;
  changePct: number | null;
  volume: number;
}

export interface HeatmapResult {
  universe: string;
  source: string;
  window: string;
  publicFeed: boolean;
  tiles: Tile[];
  error?: string;
}

const num = z.number().catch(NaN);
const text = z.string().catch('');
const rowSchema = z.object({
  symbol: z.string(),
  price: num,
  met: z.number().catch(0),
  score: z.number().catch(0),
  matched: z.boolean().catch(false),
});
const tileSchema = z.object({
  symbol: z.string(),
  price: z.number().nullable().catch(null),
  changePct: z.number().nullable().catch(null),
  volume: z.number().catch(0),
});

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Runs a screen; never throws. */
export async function runScan(query: ScreenQuery, scope: AccountScope): Promise<ScanResult> {
  const empty: ScanResult = { source: '', timeframe: query.interval, conditions: '', conditionCount: query.conditions.length, scanned: 0, rows: [] };
  if (!scope.exchange) return { ...empty, error: 'no_exchange' };
  const path = '/screener/scan';
  let answer: unknown;
  try {
    answer = await apiPost(path, {
      ...query, exchange: scope.exchange, testnet: scope.testnet, ...(scope.accountId ? { accountId: scope.accountId } : {}),
    });
  } catch (err) {
    console.warn(`[screener] ${path} failed:`, err);
    return { ...empty, error: 'failed' };
  }
  if (!isRecord(answer)) return { ...empty, error: 'failed' };
  if (answer.ok !== true) return { ...empty, error: text.parse(answer.error) || 'failed' };
  return {
    source: text.parse(answer.source),
    timeframe: text.parse(answer.timeframe) || query.interval,
    conditions: text.parse(answer.conditions),
    conditionCount: typeof answer.condition_count === 'number' ? answer.condition_count : query.conditions.length,
    scanned: z.number().catch(0).parse(answer.scanned),
    rows: readList(answer.rows, rowSchema, 'screener', 500),
  };
}

async function getJson(path: string): Promise<unknown> {
  if (!inDesktop()) return webApiGetJson(path);
  try {
    return await apiGet(path);
  } catch {
    return null;
  }
}

/** Reads a heatmap universe; never throws. */
export async function loadHeatmap(universe: Universe, scope: AccountScope): Promise<HeatmapResult> {
  const empty: HeatmapResult = { universe, source: '', window: '24h', publicFeed: false, tiles: [] };
  // The exchange is sent even when empty: the backend then answers from a public feed or asks for a venue.
  const e = encodeURIComponent;
  const path = `/screener/heatmap?universe=${e(universe)}&exchange=${e(scope.exchange)}&testnet=${scope.testnet}` +
    (scope.accountId ? `&accountId=${e(scope.accountId)}` : '');
  const answer = await getJson(path);
  if (!isRecord(answer)) return { ...empty, error: 'failed' };
  if (answer.ok !== true) return { ...empty, error: text.parse(answer.error) || 'failed' };
  return {
    universe: text.parse(answer.universe) || universe,
    source: text.parse(answer.source),
    window: text.parse(answer.window) || '24h',
    publicFeed: answer.public_feed === true,
    tiles: readList(answer.tiles, tileSchema, 'heatmap', 500),
  };
}

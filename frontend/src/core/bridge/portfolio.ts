// Paper portfolio, fills and equity: local state of the shell; in a browser the fills come from
// the cloud copy and the rest is empty.
import { amount, idText, optionalAmount, optionalId, optionalNullableText, readList, readRecord } from '../schema';
import { invoke, isDesktop } from '../shellBridge';
import { z } from '../zod';
import { isObject, webApiGetJson } from './http';
import { bridgePaperMode } from './sources';
import type { EquityPoint, EquitySnapshot, FillRow, OpenOrderRow, PaperPosition } from './types';

// The shell keeps a point each time the equity is recorded: a month can hold hundreds of thousands.
// The sparkline needs far fewer; points are taken evenly, the first and the latest always among them.
const EQUITY_POINTS = 1000;

const equityPointSchema = z.object({ timestamp_ms: amount, equity_usd: amount });

const equitySnapshotSchema = z.object({
  cash_usd: amount.catch(0),
  position_notional_usd: amount.catch(0),
  total_equity_usd: amount.catch(0),
  position_count: amount.catch(0),
  exposure_pct_of_capital: amount.catch(0),
});

function evenly<T>(list: readonly T[], max: number): readonly T[] {
  if (list.length <= max) return list;
  const step = (list.length - 1) / (max - 1);
  return Array.from({ length: max }, (_, i) => list[Math.round(i * step)]!);
}

export async function getEquityHistory(days?: number | null, exchange?: string | null): Promise<EquityPoint[]> {
  if (!isDesktop()) return [];
  const reply = await invoke<unknown>('equity_history', { days: days || 30, exchange: exchange || null });
  return Array.isArray(reply) ? readList(evenly(reply, EQUITY_POINTS), equityPointSchema, 'equity history', EQUITY_POINTS) : [];
}

export async function recordEquitySnapshot(exchange?: string | null): Promise<void> {
  if (!isDesktop()) return;
  await invoke('record_equity_snapshot', { exchange: exchange || null });
}

/** The paper account's equity; null when the shell's answer cannot be read. */
export async function getEquitySnapshot(): Promise<EquitySnapshot | null> {
  if (isDesktop()) return readRecord(await invoke<unknown>('risk_equity_snapshot', {}), equitySnapshotSchema, 'equity snapshot');
  return { cash_usd: 0, position_notional_usd: 0, total_equity_usd: 0, position_count: 0, exposure_pct_of_capital: 0 };
}

export async function listPositions(): Promise<PaperPosition[]> {
  if (!isDesktop()) return [];
  return shellRows('broker_list_positions', {}, positionSchema, 'paper positions');
}

// The shell's rows, read by their shape all the same: a row without its symbol, side or amounts is
// skipped (reported once); other members of the wrong type take their default.
const fillSchema = z.object({
  id: amount.catch(0),
  exchange: z.string().catch(''),
  symbol: z.string(),
  side: z.string(),
  qty: amount,
  price: amount,
  fee_usd: amount.catch(0),
  timestamp_ms: amount,
  paper_mode: z.boolean().catch(false),
  trigger_type: z.string().nullable().catch(null),
  thesis: z.string().nullable().catch(null),
});

const positionSchema = z.object({
  exchange: z.string().catch(''),
  symbol: z.string(),
  qty: amount,
  avg_price: amount.catch(0),
  opened_at_ms: amount.catch(0),
});

const conditionalSchema = z.object({
  id: z.union([z.string(), z.number()]),
  exchange: z.string().catch(''),
  symbol: z.string(),
  side: z.string(),
  qty: amount,
  order_type: z.string().catch(''),
  trigger_price: amount.nullable().catch(null),
  trail_pct: optionalAmount,
  trail_peak: optionalAmount,
  linked_order_id: optionalId,
  rationale: optionalNullableText,
  created_at_ms: amount.catch(0),
  expires_at_ms: optionalAmount,
});

function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

/** The readable rows of a shell command's list; [] when the command fails. */
async function shellRows<T extends object>(command: string, args: Record<string, unknown>, schema: z.ZodType<T>, what: string): Promise<T[]> {
  return readList(await invoke<unknown>(command, args), schema, what).map(present);
}

const CLOUD_FILL_LIMIT = 500;

// The cloud copy's fills by the shell rows' rules: one without its symbol, amounts or time is
// skipped (reported once) instead of drawn as a trade of nothing; other members take their default.
const cloudFillSchema = z.object({
  id: amount.catch(0),
  exchange: z.string().catch(''),
  symbol: idText,
  side: z.unknown().transform((side) => (side === 'sell' ? 'sell' : 'buy')),
  qty: amount,
  price: amount,
  fee_usd: amount.catch(0),
  timestamp_ms: z.number(),
  paper_mode: z.unknown().transform(Boolean),
  trigger_type: z.string().nullable().catch(null),
});

/** Fills of the cloud copy in the current paper mode, each with the thesis recorded for it. */
async function browserFills(limit: number): Promise<FillRow[]> {
  const paperMode = bridgePaperMode();
  const [fillsReply, thesesReply] = await Promise.all([
    webApiGetJson(`/state/fills?limit=${CLOUD_FILL_LIMIT}`),
    webApiGetJson(`/state/theses?limit=${CLOUD_FILL_LIMIT}`),
  ]);
  const theses = new Map<string, string>();
  const thesisList = isObject(thesesReply) && Array.isArray(thesesReply.theses) ? thesesReply.theses : [];
  for (const t of thesisList) {
    if (!isObject(t)) continue;
    const { rationale, fill_symbol: symbol, fill_timestamp_ms: ts } = t;
    if (typeof rationale === 'string' && rationale !== '' && typeof symbol === 'string' && symbol !== '' && typeof ts === 'number') {
      theses.set(`${symbol}|${ts}`, rationale);
    }
  }
  const fills = readList(isObject(fillsReply) ? fillsReply.fills : null, cloudFillSchema, 'cloud fills', CLOUD_FILL_LIMIT);
  return fills
    .filter((f) => f.paper_mode === paperMode)
    .slice(0, Math.min(limit, CLOUD_FILL_LIMIT))
    .map((f) => ({ ...f, thesis: theses.get(`${f.symbol}|${f.timestamp_ms}`) ?? null }));
}

export async function recentFills(limit = 50): Promise<FillRow[]> {
  if (isDesktop()) return shellRows('broker_recent_fills', { limit }, fillSchema, 'fills');
  return browserFills(limit);
}

export async function fillsByExchange(exchange: string, limit = 500): Promise<FillRow[]> {
  const fills = isDesktop() ? await shellRows('broker_recent_fills', { limit }, fillSchema, 'fills') : await browserFills(limit);
  return fills.filter((f) => f.exchange === exchange);
}

export async function listConditionalOrders(): Promise<OpenOrderRow[]> {
  if (!isDesktop()) return [];
  try {
    return await shellRows('list_conditional_orders', {}, conditionalSchema, 'conditional orders');
  } catch {
    return [];
  }
}

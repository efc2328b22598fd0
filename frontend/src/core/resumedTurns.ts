// A resumed conversation's past turns come back as raw agent-protocol items; this turns one turn
// into the entries the chat shows again.
import { listOf, optionalFlag, optionalNumber, optionalText } from './schema';
import { z } from './zod';

export type HistoryKind = 'user' | 'agent' | 'tool_call' | 'reasoning' | 'sentinel_scan';

export interface HistoryEntry {
  id?: string;
  kind: HistoryKind;
  text: string;
  images?: string[];
  timestamp?: number;
  meta?: string;
}

type Item = Record<string, unknown>;

const SHORT_RESULT = 120;

function isItem(value: unknown): value is Item {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Counted in code points: a cut by UTF-16 units could leave half an emoji before the dots.
function shorten(text: string): string {
  const points = Array.from(text);
  return points.length > SHORT_RESULT ? `${points.slice(0, SHORT_RESULT - 3).join('')}...` : text;
}

function dateMs(value: unknown): number | undefined {
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : ms;
}

function timestampOf(item: Item): number | undefined {
  if (typeof item.timestamp === 'number') return item.timestamp;
  return dateMs(item.created_at) ?? dateMs(item.createdAt);
}

/** The texts of a content list: plain texts and objects' `text`. */
function texts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((e) => (typeof e === 'string' ? e : isItem(e) ? str(e.text) : '')).filter((t) => t !== '');
}

function entry(item: Item, kind: HistoryKind, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  const out: HistoryEntry = { kind, text, ...extra };
  if (typeof item.id === 'string') out.id = item.id;
  if (kind !== 'tool_call') {
    const ts = timestampOf(item);
    if (ts !== undefined) out.timestamp = ts;
  }
  return out;
}

// A Sentinel scan as its card reads it: each member by type, one of the wrong type dropped, and
// positions without a text symbol left out.
const ScanSchema = z.looseObject({
  exchange: optionalText,
  directive: optionalText,
  equity: optionalNumber,
  peakEquity: optionalNumber,
  drawdownPct: optionalNumber,
  wins: optionalNumber,
  losses: optionalNumber,
  totalPnl: optionalNumber,
  timestampMs: optionalNumber,
  positions: listOf(z.looseObject({ symbol: z.string(), qty: optionalNumber }), 'sentinel scan positions', 200).optional(),
  riskSummary: optionalText,
  hasAlert: optionalFlag,
  alertReason: optionalText,
  tacticalThought: optionalText,
  morningBriefing: z.looseObject({
    hoursWatched: optionalNumber,
    summaryText: optionalText,
    volatilitySpikesDefended: optionalNumber,
    lockedProfitUsd: optionalNumber,
    scannedOrderBooksCount: optionalNumber,
  }).optional().catch(undefined),
});

function parsed(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * A Sentinel scan item's scan as JSON text, read through its schema; a text meta that holds no scan
 * is kept as sent (the chat shows it as text), and "" without one.
 */
export function scanMeta(item: unknown): string {
  if (!isItem(item)) return '';
  const meta = typeof item.meta === 'string' ? parsed(item.meta) : item.meta;
  const read = isItem(meta) ? ScanSchema.safeParse(meta) : null;
  if (read?.success) return JSON.stringify(read.data);
  return typeof item.meta === 'string' ? item.meta : '';
}

function userEntry(item: Item): HistoryEntry | null {
  const parts: string[] = [];
  const images: string[] = [];
  if (Array.isArray(item.content)) {
    for (const c of item.content) {
      if (typeof c === 'string') parts.push(c);
      else if (isItem(c) && c.type === 'image') {
        if (typeof c.url === 'string') images.push(c.url);
        else if (typeof c.data === 'string' && typeof c.mediaType === 'string') images.push(`data:${c.mediaType};base64,${c.data}`);
      } else if (isItem(c) && typeof c.text === 'string') parts.push(c.text);
    }
  }
  if (parts.length === 0) {
    const fallback = str(item.message) || str(item.text);
    if (fallback) parts.push(fallback);
  }
  if (parts.length === 0 && images.length === 0) return null;
  const text = parts.length ? parts.join('\n') : `[${images.length} image(s)]`;
  return entry(item, 'user', text, images.length ? { images } : {});
}

function toolText(list: unknown, name: string): string {
  const joined = texts(list).join('\n');
  return joined ? shorten(joined) : `[${name}]`;
}

function isReasoning(type: string): boolean {
  return type === 'reasoning' || type === 'reasoningItem' || type === 'thought' || type.toLowerCase().includes('reason');
}

export function turnItemsToHistory(turn: { items?: unknown } | null | undefined): HistoryEntry[] {
  const items = Array.isArray(turn?.items) ? turn.items.filter(isItem) : [];
  const callNames = new Map<string, string>();
  const answered = new Set<string>();
  for (const item of items) {
    const callId = str(item.call_id);
    if (!callId) continue;
    if (item.type === 'function_call') callNames.set(callId, str(item.name));
    else if (item.type === 'function_call_output') answered.add(callId);
  }

  const out: HistoryEntry[] = [];
  for (const item of items) {
    const type = str(item.type);
    if (!type) continue;
    if (type === 'userMessage' || type === 'user_message') {
      const user = userEntry(item);
      if (user) out.push(user);
    } else if (type === 'agentMessage' || type === 'agent_message') {
      const text = str(item.text) || str(item.message);
      if (text) out.push(entry(item, 'agent', text));
    } else if (type === 'sentinelScan' || type === 'sentinel_scan') {
      const meta = scanMeta(item);
      if (meta) out.push(entry(item, 'sentinel_scan', str(item.text), { meta }));
    } else if (type === 'mcpToolCall') {
      const tool = str(item.tool);
      const server = str(item.server);
      const result = isItem(item.result) ? item.result.content : undefined;
      out.push(entry(item, 'tool_call', toolText(result, tool), { meta: server ? `${server} · ${tool}` : tool }));
    } else if (type === 'dynamicToolCall') {
      const tool = str(item.tool);
      const namespace = str(item.namespace);
      out.push(entry(item, 'tool_call', toolText(item.content_items, tool), { meta: namespace ? `${namespace} · ${tool}` : tool }));
    } else if (type === 'function_call') {
      // A call with an output is shown once, from its output.
      if (answered.has(str(item.call_id))) continue;
      const name = str(item.name);
      out.push(entry(item, 'tool_call', `[${name}]`, { meta: name }));
    } else if (type === 'function_call_output') {
      const name = callNames.get(str(item.call_id)) ?? '';
      const output = str(item.output);
      out.push(entry(item, 'tool_call', output ? shorten(output) : `[${name}]`, { meta: name }));
    } else if (isReasoning(type)) {
      const text = str(item.text) || str(item.message) || texts(item.content).join('\n') || texts(item.summary).join('\n');
      if (text) out.push(entry(item, 'reasoning', text));
    }
  }
  return out;
}

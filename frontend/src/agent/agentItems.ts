// Readers of the agent's item records: what kind of chat item an item is, the text it carries and
// the tool it names.
import { toolServer } from './agentTools';

export type ItemKind = 'agent' | 'user' | 'reasoning' | 'tool_call' | 'error' | 'system' | 'sentinel_scan';

type Item = Record<string, unknown>;

function isItem(value: unknown): value is Item {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function mapItemKind(type: unknown): ItemKind {
  const t = typeof type === 'string' ? type.toLowerCase() : '';
  if (t === 'sentinelscan' || t === 'sentinel_scan') return 'sentinel_scan';
  if (t.startsWith('agent')) return 'agent';
  if (t.startsWith('user')) return 'user';
  if (t.includes('reason')) return 'reasoning';
  if (['tool', 'mcp', 'command', 'shell', 'function'].some((w) => t.includes(w))) return 'tool_call';
  if (t.includes('error')) return 'error';
  return 'system';
}

/** The tool server of a known tool, or "". */
export function serverOfTool(tool: unknown): string {
  return typeof tool === 'string' ? toolServer(tool) : '';
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function argumentValue(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (typeof v === 'string' ? v : JSON.stringify(v))).join(', ')}]`;
  if (isItem(value)) return '{...}';
  return String(value);
}

function argumentsText(tool: string, args: unknown): string {
  let value = args;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return value as string;
    }
  }
  if (!isItem(value)) return JSON.stringify(value) ?? '';
  const pairs = Object.entries(value)
    .filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => `${k}=${argumentValue(v)}`);
  return pairs.length ? pairs.join(', ') : tool;
}

/** The text an item shows; "" when it carries none. */
export function extractText(item: unknown): string {
  if (!isItem(item)) return '';
  for (const key of ['text', 'message', 'command'] as const) {
    if (typeof item[key] === 'string') return item[key];
  }
  const tool = str(item.tool) || str(item.name);
  if (tool && item.arguments !== undefined && item.arguments !== null) return argumentsText(tool, item.arguments);
  if (typeof item.content === 'string') return item.content;
  if (Array.isArray(item.content)) {
    return item.content.map((c) => (typeof c === 'string' ? c : isItem(c) ? str(c.text) : '')).join('');
  }
  return '';
}

/** "<server> · <tool>", or the tool alone when its server is unknown; "" for an item naming no tool. */
export function toolMeta(item: unknown): string {
  if (!isItem(item)) return '';
  const tool = str(item.tool);
  const server = str(item.server);
  if (tool && server) return `${server} · ${tool}`;
  const name = tool || str(item.toolName) || (item.type !== undefined ? str(item.name) : '');
  if (!name) return '';
  const known = serverOfTool(name);
  return known ? `${known} · ${name}` : name;
}

/** The tool of a meta text: the part after " · ". */
export function toolOfMeta(meta: string | undefined): string {
  if (!meta) return '';
  const at = meta.indexOf(' · ');
  return at < 0 ? meta : meta.slice(at + 3);
}

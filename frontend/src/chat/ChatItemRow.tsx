// One row of the conversation, drawn by the item's kind.
import { Copy } from 'lucide-react';
import { memo, Suspense, useState } from 'react';
import { cleanUserDisplayText } from '../agent/agentText';
import type { StreamItem } from '../agent/agentStream';
import { getFmt, useI18n } from '../core/i18n/store';
import { PanelErrorBoundary } from '../core/window/PanelErrorBoundary';
import { cardOf } from './chatAdapters';
import { relativeTimeText, useCopy, useTickerNow, useTypewriter } from './chatTime';
import { ImagePreview } from './ImagePreview';
import { Markdown, PlainText } from './Markdown';
import { useNearView } from './nearView';

export interface RowFlags {
  superseded: boolean;
  /** The tool lines before and after are tool lines too: drawn joined. */
  joinedAbove: boolean;
  joinedBelow: boolean;
}

export interface RowCallbacks {
  onOpenTool(item: StreamItem): void;
  onRetryConnection(): Promise<void>;
  send(text: string, displayText?: string): void;
}

const CONNECTION_WORDS = /connection|reconnect|ws not open|disconnected/i;

const SERVER_COLOUR: Readonly<Record<string, string>> = {
  broker: 'text-amber-400',
  'market-data': 'text-sky-400',
  'technical-analysis': 'text-violet-400',
  risk: 'text-rose-400',
  journal: 'text-emerald-400',
  research: 'text-cyan-400',
  backtest: 'text-orange-400',
};

// Its own memo: a streaming answer draws its row again at every delta, and the full date of the
// tooltip is costly to format each time.
const RowTime = memo(function RowTime({ at }: { at?: number }) {
  const now = useTickerNow();
  // Drawn again when the language changes, not only at the next tick.
  useI18n((s) => s.language);
  if (!at) return null;
  return (
    <span className="text-[11px] text-fg-3" title={getFmt().dateTime(at, { dateStyle: 'medium', timeStyle: 'medium' })}>
      {relativeTimeText(at, Math.max(now, Date.now() - 1))}
    </span>
  );
});

function CopyButton({ text }: { text: string }) {
  const t = useI18n((s) => s.t);
  const { copied, copy } = useCopy(1500);
  return (
    <button
      type="button"
      title={t('chat.copy_message', 'Copy message')}
      className="text-[11px] text-fg-3 opacity-0 group-hover:opacity-100 hover:text-fg-1 focus:opacity-100"
      onClick={() => copy(text)}
    >
      {copied ? t('chat.copied', 'Copied') : <Copy size={12} />}
    </button>
  );
}

function UserRow({ item }: { item: StreamItem }) {
  const t = useI18n((s) => s.t);
  const [preview, setPreview] = useState<string | null>(null);
  const shown = cleanUserDisplayText(item.text);
  return (
    <div className="group flex flex-col items-end gap-1" data-user-row={shown}>
      <div className="flex items-center gap-2">
        <CopyButton text={item.text} />
        <span className="text-[11px] font-medium text-fg-2">{t('chat.you', 'you')}</span>
        <RowTime at={item.timestamp} />
      </div>
      {item.images?.length ? (
        <div className="flex flex-wrap justify-end gap-1.5">
          {item.images.map((src, i) => (
            <button key={i} type="button" onClick={() => setPreview(src)} className="overflow-hidden rounded-md border border-line">
              <img src={src} alt={t('chat.attachment_n', 'attachment {n}', { n: i + 1 })} className="h-20 max-w-[160px] object-cover" />
            </button>
          ))}
        </div>
      ) : null}
      {shown ? <div className="max-w-[85%] whitespace-pre-wrap break-words rounded-lg bg-bg-3 px-3 py-2 text-sm text-fg-1">{shown}</div> : null}
      {preview ? <ImagePreview src={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

function AgentText({ item }: { item: StreamItem }) {
  const text = useTypewriter(item.id, item.text, item.streaming === true);
  return <Markdown text={text} />;
}

// A stored answer far from view shows as plain text until the user scrolls near it.
function StoredAgentText({ text, deferred }: { text: string; deferred: boolean }) {
  const [ref, near] = useNearView<HTMLDivElement>(deferred);
  return <div ref={ref}>{near ? <Markdown text={text} /> : <PlainText text={text} />}</div>;
}

function AgentRow({ item, deferMarkdown }: { item: StreamItem; deferMarkdown: boolean }) {
  return (
    <div className="flex flex-col gap-1" data-agent-row="">
      <div className="flex items-center gap-2">
        <span className="text-[11px] font-semibold text-accent">orbeline</span>
        <RowTime at={item.timestamp} />
      </div>
      {item.historical ? <StoredAgentText text={item.text} deferred={deferMarkdown} /> : <AgentText key={item.id} item={item} />}
    </div>
  );
}

function ReasoningRow({ item }: { item: StreamItem }) {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(false);
  const preview = item.text.replace(/\n/g, ' ').slice(0, 50);
  return (
    <div className="text-xs text-fg-3">
      <button type="button" className="flex items-center gap-1 hover:text-fg-2" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span>{open ? '▾' : '▸'}</span>
        <span>{t('chat.reasoning', 'reasoning')}</span>
        {!open && preview ? <span className="truncate opacity-70">({preview}...)</span> : null}
      </button>
      {open ? <div className="mt-1 whitespace-pre-wrap border-l border-line pl-3">{item.text || (item.streaming ? '...' : '')}</div> : null}
    </div>
  );
}

function ToolRow({ item, flags, onOpen }: { item: StreamItem; flags: RowFlags; onOpen(): void }) {
  const t = useI18n((s) => s.t);
  const meta = item.meta ?? '';
  const at = meta.indexOf(' · ');
  const server = at < 0 ? '' : meta.slice(0, at);
  const tool = at < 0 ? meta : meta.slice(at + 3);
  const rounded = `${flags.joinedAbove ? 'rounded-t-none border-t-0' : 'rounded-t-md'} ${flags.joinedBelow ? 'rounded-b-none' : 'rounded-b-md'}`;
  return (
    <button
      type="button"
      data-tool-row=""
      title={t('chat.click_view_full_result', 'Click to view full result')}
      onClick={onOpen}
      className={`flex w-full min-w-0 items-center gap-1.5 border border-line bg-bg-2 px-2 py-1 text-left font-mono text-[11px] hover:bg-bg-3 ${rounded}`}
    >
      {server ? <span className={SERVER_COLOUR[server] ?? 'text-fg-3'}>{server}</span> : null}
      {server ? <span className="text-fg-3">·</span> : null}
      <span className="text-fg-1">{tool}</span>
      {item.text ? <span className="text-fg-3">→</span> : null}
      {item.text ? <span className="min-w-0 truncate text-fg-2">{item.text}</span> : null}
    </button>
  );
}

function ErrorRow({ item, onRetry }: { item: StreamItem; onRetry(): Promise<void> }) {
  const t = useI18n((s) => s.t);
  const [busy, setBusy] = useState(false);
  const connection = CONNECTION_WORDS.test(item.text);
  return (
    <div className="rounded-md border border-neg/40 bg-neg/10 px-3 py-2 text-sm text-neg" role="alert">
      <div className="whitespace-pre-wrap">{item.text}</div>
      {connection ? (
        <button
          type="button"
          disabled={busy}
          className="mt-2 rounded border border-neg/50 px-2 py-0.5 text-xs hover:bg-neg/20 disabled:opacity-60"
          onClick={() => {
            setBusy(true);
            onRetry().catch(() => undefined).finally(() => setBusy(false));
          }}
        >
          {busy ? t('chat.reconnecting', 'Reconnecting...') : t('chat.retry_connection', 'Retry Connection')}
        </button>
      ) : null}
    </div>
  );
}

function RegisteredCard({ item, flags, send }: { item: StreamItem; flags: RowFlags; send: RowCallbacks['send'] }) {
  const Card = cardOf(item.kind);
  if (!Card) return null;
  return (
    <PanelErrorBoundary name={`card:${item.kind}`}>
      <Suspense fallback={null}>
        <Card item={item} superseded={flags.superseded} send={send} />
      </Suspense>
    </PanelErrorBoundary>
  );
}

function isScanCard(item: StreamItem): boolean {
  try {
    const meta = JSON.parse(item.meta ?? '') as unknown;
    return typeof meta === 'object' && meta !== null && ('exchange' in meta || 'action' in meta);
  } catch {
    return false;
  }
}

/**
 * One row; unchanged rows are not drawn again while another streams. `deferMarkdown`: a stored
 * answer waits to be drawn as Markdown until it comes near view.
 */
export const ChatItemRow = memo(function ChatItemRow({ item, superseded = false, joinedAbove = false, joinedBelow = false, deferMarkdown = false, callbacks }: {
  item: StreamItem; callbacks: RowCallbacks; deferMarkdown?: boolean;
} & Partial<RowFlags>) {
  const flags: RowFlags = { superseded, joinedAbove, joinedBelow };
  switch (item.kind as string) {
    case 'user':
      return <UserRow item={item} />;
    case 'agent':
      return <AgentRow item={item} deferMarkdown={deferMarkdown} />;
    case 'sentinel_scan':
      return isScanCard(item) ? <RegisteredCard item={item} flags={flags} send={callbacks.send} /> : <AgentRow item={item} deferMarkdown={deferMarkdown} />;
    case 'reasoning':
      return <ReasoningRow item={item} />;
    case 'tool_call':
      return <ToolRow item={item} flags={flags} onOpen={() => callbacks.onOpenTool(item)} />;
    case 'shell':
      return <div className="font-mono text-xs text-fg-2">$ {item.text}</div>;
    case 'system':
      return (
        <div className="text-center text-xs text-fg-3" data-system-row="">
          {item.text}
          {item.meta ? <span className="ml-1 opacity-70">{item.meta}</span> : null}
        </div>
      );
    case 'error':
      return <ErrorRow item={item} onRetry={callbacks.onRetryConnection} />;
    default:
      return <RegisteredCard item={item} flags={flags} send={callbacks.send} />;
  }
});

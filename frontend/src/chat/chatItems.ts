// The rows the chat draws from the stream: run summaries placed after their checks, superseded
// proposals and joined tool lines.
import { useEffect, useState } from 'react';
import { useAgentStream, type StreamItem } from '../agent/agentStream';
import type { ChatRun } from './chatAdapters';

export interface ShownRow {
  item: StreamItem;
  superseded: boolean;
  joinedAbove: boolean;
  joinedBelow: boolean;
}

const PROPOSALS = new Set(['plan_proposal', 'insomnia_proposal', 'sentinel_proposal']);

/** Inserts a summary item for each ended local run after the checks it made. */
export function withRunSummaries(items: readonly StreamItem[], endedRuns: readonly ChatRun[]): StreamItem[] {
  const out = items.slice();
  if (out.length === 0 || out.some((i) => i.kind === 'insomnia_summary') || endedRuns.length === 0) return out;
  const starts = out.flatMap((item, index) => (item.kind === 'system' && item.text === 'Check #1' ? [index] : []));
  const points: Array<{ at: number; run: ChatRun }> = [];
  [...endedRuns].sort((a, b) => a.start_ms - b.start_ms).forEach((run, k) => {
    const start = starts[k];
    if (start === undefined) return;
    const end = starts[k + 1] ?? out.length;
    let lastCheck = -1;
    for (let i = start; i < end; i += 1) if (out[i]!.kind === 'system' && out[i]!.text.startsWith('Check #')) lastCheck = i;
    let at = end;
    for (let i = lastCheck + 1; i < end; i += 1) {
      if (out[i]!.kind === 'user') {
        at = i;
        break;
      }
    }
    points.push({ at, run });
  });
  points.sort((a, b) => b.at - a.at);
  for (const { at, run } of points) {
    out.splice(at, 0, { id: `ins-summary-${run.id}`, kind: 'insomnia_summary', text: '', meta: run.id });
  }
  return out;
}

/** Ended local runs of this conversation that have a summary to show. */
export function endedRunsWithSummary(all: readonly ChatRun[], sessionId: string | null, threadId: string | null): ChatRun[] {
  return all.filter((r) =>
    (r.phase === 'complete' || r.phase === 'halted') && r.runner !== 'server' && (r.summary_text ?? '').trim() !== '' &&
    (r.threadId ? r.threadId === threadId : r.origin_session_id === sessionId));
}

export function shownRows(items: readonly StreamItem[], hideReasoning: boolean): ShownRow[] {
  const list = hideReasoning ? items.filter((i) => i.kind !== 'reasoning') : items;
  const lastOfKind = new Map<string, number>();
  list.forEach((item, index) => {
    if (PROPOSALS.has(item.kind)) lastOfKind.set(item.kind, index);
  });
  return list.map((item, index) => ({
    item,
    superseded: PROPOSALS.has(item.kind) && lastOfKind.get(item.kind) !== index,
    joinedAbove: item.kind === 'tool_call' && list[index - 1]?.kind === 'tool_call',
    joinedBelow: item.kind === 'tool_call' && list[index + 1]?.kind === 'tool_call',
  }));
}

/**
 * The stream's items, taken at most once per animation frame: a burst of deltas costs one render.
 */
export function useFrameItems(): StreamItem[] {
  const [items, setItems] = useState(() => useAgentStream.getState().items);
  useEffect(() => {
    let frame: number | null = null;
    const flush = () => {
      frame = null;
      setItems(useAgentStream.getState().items);
    };
    const stop = useAgentStream.subscribe((state, previous) => {
      if (state.items === previous.items || frame !== null) return;
      frame = requestAnimationFrame(flush);
    });
    flush();
    return () => {
      stop();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);
  return items;
}

/** Normalised text for comparing stored messages with items. */
export function squash(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** True when the newest assistant message of the stored thread is not among the items. */
export function newestAnswerMissing(messages: readonly unknown[], items: readonly StreamItem[]): boolean {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i] as { role?: unknown; content?: unknown } | null;
    if (!m || m.role !== 'assistant' || typeof m.content !== 'string') continue;
    const head = squash(m.content).slice(0, 160);
    if (!head) continue;
    return !items.some((item) => squash(item.text).includes(head));
  }
  return false;
}

// The Sentinel's memory notes of a conversation, grouped by day, collapsed to one line by default.
import { useEffect, useState, type ReactNode } from 'react';
import { getFmt, useI18n } from '../../core/i18n/store';
import { useSentinelStore } from '../store';
import { groupNotes, noteGroup, noteLines, readNoteParts, type MemoryNote, type NoteGroup } from './notes';
import { UnreadableNote } from '../screen/Section';
import type { TFunction } from '../screen/watchText';

function groupTitle(t: TFunction, g: NoteGroup): string {
  switch (g) {
    case 'today': return t('chat.mem_earlier_today', 'Earlier today');
    case 'yesterday': return t('chat.mem_yesterday', 'Yesterday');
    case 'week': return t('chat.mem_earlier_this_week', 'Earlier this week');
    default: return t('chat.mem_earlier', 'Earlier');
  }
}

function noteLabel(t: TFunction, n: MemoryNote, now: number): string {
  const fmt = getFmt();
  const time = (ms: number) => fmt.time(ms);
  const date = (ms: number) => fmt.date(ms, { day: 'numeric', month: 'short' });
  switch (n.tier) {
    case 'hourly': return t('chat.time_range', '{from} to {to}', { from: time(n.start), to: time(n.end) });
    case 'daily': return ['today', 'yesterday'].includes(noteGroup(n, now)) ? t('chat.whole_day', 'the whole day') : date(n.start);
    case 'weekly': return t('chat.week_of', 'Week of {date}', { date: date(n.start) });
    case 'monthly': return fmt.date(n.start, { month: 'long', year: 'numeric' });
    default: return fmt.date(n.start, { year: 'numeric' });
  }
}

export function MemoryNotesView({ raw, now }: { raw: readonly unknown[]; now: number }): ReactNode {
  const t = useI18n((s) => s.t);
  const [expanded, setExpanded] = useState(false);
  const [openNote, setOpenNote] = useState<string | null>(null);
  const { notes, unreadable } = readNoteParts(raw);
  const groups = groupNotes(notes, now);
  const count = groups.reduce((n, g) => n + g.notes.length, 0);
  if (count === 0 && unreadable === 0) return null;
  if (count === 0) {
    return (
      <div className="rounded-lg border border-line bg-bg-2 px-3 py-2 text-xs" data-testid="sentinel-memory-notes">
        <UnreadableNote count={unreadable} testId="sentinel-memory-unreadable" className="" />
      </div>
    );
  }
  const preview = groups.map((g) => groupTitle(t, g.group).toLowerCase()).join(', ');
  return (
    <div className="rounded-lg border border-line bg-bg-2 px-3 py-2 text-xs" data-testid="sentinel-memory-notes">
      <button type="button" className="flex w-full items-center gap-1.5 text-left text-fg-2" onClick={() => setExpanded((e) => !e)} aria-expanded={expanded}>
        <span aria-hidden>{expanded ? '▼' : '▶'}</span>
        <span className="font-semibold text-fg-1">{t('chat.memory', 'memory')}</span>
        <span>{count === 1 ? t('chat.memory_notes_one', '({count} note from earlier scans: {preview})', { count, preview }) : t('chat.memory_notes_n', '({count} notes from earlier scans: {preview})', { count, preview })}</span>
      </button>
      <UnreadableNote count={unreadable} testId="sentinel-memory-unreadable" className="mt-1" />
      {expanded && (
        <div className="mt-2 space-y-2">
          {groups.map((g) => (
            <div key={g.group}>
              <div className="text-[11px] font-semibold text-fg-3 uppercase">{groupTitle(t, g.group)}</div>
              <ul className="mt-1 space-y-1">
                {g.notes.map((n) => {
                  const id = `${n.tier}-${n.start}`;
                  const lines = noteLines(n.summary);
                  const open = openNote === id;
                  return (
                    <li key={id} data-testid="memory-note">
                      <button type="button" className="flex w-full gap-2 text-left" onClick={() => setOpenNote(open ? null : id)}>
                        <span className="shrink-0 font-semibold text-fg-1">{noteLabel(t, n, now)}</span>
                        {!open && <span className="truncate text-fg-3">{lines[0]?.text ?? ''}</span>}
                      </button>
                      {open && (
                        <div className="mt-1 ml-2 space-y-0.5 border-l border-line pl-2">
                          {lines.map((l, i) => (
                            <div key={i} className="flex gap-2 text-fg-2">
                              {l.time && <span className="font-mono text-fg-3">{l.time}</span>}
                              <span className="whitespace-pre-wrap">{l.text}</span>
                            </div>
                          ))}
                          {n.keyEvents.length > 0 && (
                            <div className="mt-1">
                              <div className="font-semibold text-fg-1">{t('chat.key_insights', 'Key insights')}</div>
                              <ul className="list-disc pl-4 text-fg-2">{n.keyEvents.map((e, i) => <li key={i}>{e}</li>)}</ul>
                            </div>
                          )}
                        </div>
                      )}
                    </li>
                  );
                })}
              </ul>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

const NONE: readonly unknown[] = [];

export function SentinelMemoryNotes({ threadId }: { threadId?: string | null }): ReactNode {
  // This conversation's notes only: when its fetch fails it shows none, never another's.
  const summaries = useSentinelStore((s) => (threadId ? s.summariesByThread[threadId] : undefined) ?? NONE);
  const [shownFor, setShownFor] = useState<string | null>(null);
  useEffect(() => {
    if (!threadId) return;
    let live = true;
    void useSentinelStore.getState().fetchTimeframeSummaries(threadId).then(() => live && setShownFor(threadId));
    return () => {
      live = false;
    };
  }, [threadId]);
  if (!threadId || shownFor !== threadId) return null;
  return <MemoryNotesView raw={summaries} now={Date.now()} />;
}

export default SentinelMemoryNotes;

// The Sentinel's memory notes of a conversation: longer notes swallow the shorter ones inside
// them, the rest are grouped by day, and a note's text is split into lines at its time stamps.
import { optionalText, readList, textList } from '../../core/schema';
import { z } from '../../core/zod';
import { readParts } from '../screen/parts';

export type Tier = 'hourly' | 'daily' | 'weekly' | 'monthly' | 'yearly';
const RANK: Record<Tier, number> = { hourly: 0, daily: 1, weekly: 2, monthly: 3, yearly: 4 };

export interface MemoryNote { tier: Tier; start: number; end: number; summary: string; keyEvents: string[] }
export type NoteGroup = 'earlier' | 'week' | 'yesterday' | 'today';
export const GROUP_ORDER: NoteGroup[] = ['earlier', 'week', 'yesterday', 'today'];

// A note needs a known tier and a start time; a summary or events of another type count as none.
const NoteSchema = z.object({
  tier: z.enum(['hourly', 'daily', 'weekly', 'monthly', 'yearly']),
  startTime: z.string(),
  endTime: optionalText,
  summary: optionalText,
  keyEvents: textList(1000),
}).transform((n) => {
  const start = Date.parse(n.startTime);
  const end = Date.parse(n.endTime ?? '');
  return { tier: n.tier, start, end: Number.isFinite(end) ? end : start, summary: n.summary ?? '', keyEvents: n.keyEvents };
}).refine((n) => Number.isFinite(n.start));

export function readNotes(raw: readonly unknown[]): MemoryNote[] {
  return readList(raw, NoteSchema, 'sentinel memory notes', 10_000);
}

/** The readable notes, and how many could not be read. */
export function readNoteParts(raw: readonly unknown[]): { notes: MemoryNote[]; unreadable: number } {
  const read = readParts(raw, NoteSchema);
  return { notes: read.items, unreadable: read.unreadable };
}

/** Drops each note whose start lies within a longer note; the rest by start time. */
export function keptNotes(notes: readonly MemoryNote[]): MemoryNote[] {
  return notes
    .filter((n) => !notes.some((o) => RANK[o.tier] > RANK[n.tier] && n.start >= o.start && n.start < o.end))
    .sort((a, b) => a.start - b.start);
}

export function noteGroup(note: MemoryNote, now: number): NoteGroup {
  if (note.tier !== 'hourly' && note.tier !== 'daily') return 'earlier';
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const today = midnight.getTime();
  const day = 86_400_000;
  if (note.start >= today) return 'today';
  if (note.start >= today - day) return 'yesterday';
  if (note.start >= today - 7 * day) return 'week';
  return 'earlier';
}

export function groupNotes(notes: readonly MemoryNote[], now: number): Array<{ group: NoteGroup; notes: MemoryNote[] }> {
  const kept = keptNotes(notes);
  return GROUP_ORDER.map((group) => ({ group, notes: kept.filter((n) => noteGroup(n, now) === group) })).filter((g) => g.notes.length > 0);
}

const STAMP = /\[(\d{1,2}):(\d{2})(?::\d{2})?(?: UTC)?\]/;

/** The note's lines: split at line breaks and before each time stamp, bullets dropped, a leading stamp as the time. */
export function noteLines(text: string): Array<{ time: string | null; text: string }> {
  const pieces = text.split(/\r?\n/).flatMap((line) => line.split(/(?=\[\d{1,2}:\d{2}(?::\d{2})?(?: UTC)?\])/));
  return pieces.flatMap((piece) => {
    let line = piece.replace(/^[\s\-*•]+/, '').trim();
    let time: string | null = null;
    const m = STAMP.exec(line);
    if (m && m.index === 0) {
      time = `${m[1]!.padStart(2, '0')}:${m[2]}`;
      line = line.slice(m[0].length).replace(/^[\s\-*•]+/, '').trim();
    }
    return line || time ? [{ time, text: line }] : [];
  });
}

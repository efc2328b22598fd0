// What the Memory tab lists for one account: its memories, their category chips and the filters.
import type { MemoryRow } from '../../core/bridge/types';
import { memoryMatchesAccount } from '../../core/widgets/memories';
import type { AccountOption } from './accountOptions';

/** The stored category without its "paper:" or "live:" prefix, lower-cased. */
export function shownCategory(category: string | null | undefined): string {
  return (category ?? '').replace(/^(paper|live):/i, '').toLowerCase();
}

export function accountMemories(rows: readonly MemoryRow[], option: AccountOption | undefined): MemoryRow[] {
  if (!option) return [];
  const account = { isPaper: option.isPaper, accountId: option.accountId ?? null, exchange: option.exchange ?? null };
  return rows.filter((m) => memoryMatchesAccount(m, account));
}

export interface CategoryChip {
  category: string;
  count: number;
}

/** One chip per shown category, in order of first appearance. */
export function categoryChips(rows: readonly MemoryRow[]): CategoryChip[] {
  const counts = new Map<string, number>();
  for (const m of rows) {
    const c = shownCategory(m.category);
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  return [...counts].map(([category, count]) => ({ category, count }));
}

export function filterMemories(rows: readonly MemoryRow[], category: string | null, search: string): MemoryRow[] {
  const q = search.trim().toLowerCase();
  return rows.filter((m) => (category === null || shownCategory(m.category) === category) && (q === '' || m.content.toLowerCase().includes(q)));
}

const TAG_TONES: Readonly<Record<string, string>> = {
  preference: 'bg-info/15 text-info',
  decision: 'bg-warn/15 text-warn',
  insight: 'bg-pos/15 text-pos',
  pattern: 'bg-accent/15 text-accent',
  rule: 'bg-purple-500/15 text-purple-400 light:text-purple-600',
  strategy: 'bg-cyan-500/15 text-cyan-400 light:text-cyan-600',
};

export function categoryTone(category: string): string {
  return TAG_TONES[category] ?? 'bg-fg-3/15 text-fg-2';
}

// Long memory lists and a run's many ticks are read in pages and large syncs sent in batches, so no
// message or answer of the bridge is large: the pieces add up to what one call gave, nothing repeats
// or goes missing, a failure or a change of user stops the rest.
import { beforeEach, describe, expect, it } from 'vitest';
import { listMemories, MEMORY_PAGE, MEMORY_SYNC_BATCH, syncMemoriesToLocal, USER_CHANGED, type CloudMemory } from '../src/core/bridge/agent';
import { getLocalInsomniaTicks, TICKS_PAGE } from '../src/core/bridge/insomnia';
import type { MemoryRow } from '../src/core/bridge/types';
import { resetUserStores } from '../src/core/userChange';
import { installFakeShell, type FakeShell } from './support/fakeShell';

let shell: FakeShell;

const row = (id: number, created: number, category = 'insight'): MemoryRow => ({
  id, content: `m${id}`, category, created_at_ms: created, access_count: 0, exchange: null, account_id: null,
});

// The shell's list: newest first, the higher id first within a millisecond, after the cursor if given.
function shellList(table: MemoryRow[]) {
  return (args: Record<string, unknown> | undefined) => {
    const a = args ?? {};
    const after = a.after as { created_at_ms: number; id: number } | null | undefined;
    const sorted = [...table].sort((x, y) => y.created_at_ms - x.created_at_ms || y.id - x.id);
    return sorted
      .filter((m) => !a.category || m.category === a.category)
      .filter((m) => !after || m.created_at_ms < after.created_at_ms || (m.created_at_ms === after.created_at_ms && m.id < after.id))
      .slice(0, typeof a.limit === 'number' ? a.limit : 200);
  };
}

// 2,345 memories, seven to a millisecond, so pages end inside a millisecond.
const TABLE = Array.from({ length: 2345 }, (_, i) => row(i + 1, Math.floor((i + 1) / 7), i % 3 === 0 ? 'risk' : 'insight'));

beforeEach(() => {
  shell = installFakeShell({ list_all_memories: shellList(TABLE) });
  return () => shell.uninstall();
});

describe('listMemories on the desktop', () => {
  it.each([
    ['no limit', null, null, 200],
    ['a small limit', 5, null, 5],
    ['exactly a page', MEMORY_PAGE, null, MEMORY_PAGE],
    ['a page and one', MEMORY_PAGE + 1, null, MEMORY_PAGE + 1],
    ['more than there are', 44000, null, 2345],
    ['more than there are, filtered', 44000, 'risk', 782],
  ])('%s: the same rows as one call, in pages no longer than a page', async (_name, limit, category, count) => {
    const rows = await listMemories(category, limit);
    const whole = shellList(TABLE)({ category, limit: limit ?? 200 });
    expect(rows).toEqual(whole);
    expect(rows).toHaveLength(count);
    for (const call of shell.calls) expect(call.args?.limit ?? 200).toBeLessThanOrEqual(MEMORY_PAGE);
    // Up to a page it is the one call it always was.
    if (limit === null || limit <= MEMORY_PAGE) {
      expect(shell.calls).toEqual([{ command: 'list_all_memories', args: { category, exchange: null, accountId: null, limit } }]);
    }
  });

  it('goes on after the last row of each page, so a memory added meanwhile repeats nothing', async () => {
    const table = [...TABLE];
    let calls = 0;
    const list = shellList(table);
    shell.handle('list_all_memories', (args) => {
      calls += 1;
      if (calls === 2) table.push(row(9999, 99999));
      return list(args);
    });
    const rows = await listMemories(null, 44000);
    expect(rows.map((m) => m.id)).toEqual(shellList(TABLE)({ limit: 44000 }).map((m) => m.id));
    const cursor = (m: MemoryRow | undefined) => ({ created_at_ms: m?.created_at_ms, id: m?.id });
    expect(shell.calls.map((c) => c.args?.after)).toEqual([null, cursor(rows[MEMORY_PAGE - 1]), cursor(rows[2 * MEMORY_PAGE - 1])]);
  });

  it.each([
    ['the shell fails a page', () => { throw 'read: disk I/O error'; }, 'read: disk I/O error'],
    ['a page is not a list', () => ({ rows: [] }), 'unreadable list of memories from the shell'],
    ['the last row has no id', () => Array.from({ length: MEMORY_PAGE }, () => ({ created_at_ms: 1 })), 'unreadable list of memories from the shell'],
  ])('rejects when %s, and reads no further', async (_name, second, error) => {
    const list = shellList(TABLE);
    shell.handle('list_all_memories', (args) => (args?.after ? second() : list(args)));
    await expect(listMemories(null, 44000)).rejects.toBe(error);
    expect(shell.calls).toHaveLength(2);
  });

  it('stops when the user changes between pages', async () => {
    const list = shellList(TABLE);
    shell.handle('list_all_memories', (args) => {
      resetUserStores();
      return list(args);
    });
    await expect(listMemories(null, 44000)).rejects.toBe(USER_CHANGED);
    expect(shell.calls).toHaveLength(1);
  });
});

describe('syncMemoriesToLocal', () => {
  const memories: CloudMemory[] = Array.from({ length: 1234 }, (_, i) => ({ id: i + 1, content: `c${i}`, category: 'insight', created_at_ms: i }));

  it('sends batches in order and answers the sum of what each inserted', async () => {
    shell.handle('sync_memories_to_local', (args) => (args?.memories as CloudMemory[]).filter((m) => m.id % 2 === 0).length);
    await expect(syncMemoriesToLocal(memories)).resolves.toBe(617);
    const sent = shell.calls.map((c) => c.args?.memories as CloudMemory[]);
    expect(sent.map((b) => b.length)).toEqual([MEMORY_SYNC_BATCH, MEMORY_SYNC_BATCH, 1234 - 2 * MEMORY_SYNC_BATCH]);
    expect(sent.flat()).toEqual(memories);
  });

  it('sends an empty list as one call, as the command takes it', async () => {
    shell.handle('sync_memories_to_local', () => 0);
    await expect(syncMemoriesToLocal([])).resolves.toBe(0);
    expect(shell.calls).toEqual([{ command: 'sync_memories_to_local', args: { memories: [] } }]);
  });

  it.each([
    ['the shell fails a batch', () => { throw 'insert memory: database is locked'; }, 'insert memory: database is locked'],
    ['the count is not a number', () => 'many', 'unreadable count of synced memories from the shell'],
    ['the user changes meanwhile', () => { resetUserStores(); return 500; }, USER_CHANGED],
  ])('stops when %s, keeping the batches before it', async (_name, second, error) => {
    let n = 0;
    shell.handle('sync_memories_to_local', () => (++n === 2 ? second() : MEMORY_SYNC_BATCH));
    await expect(syncMemoriesToLocal(memories)).rejects.toBe(error);
    expect(shell.calls).toHaveLength(2);
  });
});

describe('getLocalInsomniaTicks', () => {
  // The shell's answer: the ticks after the cursor in file order, at most a page.
  const ticks = Array.from({ length: 2 * TICKS_PAGE + 37 }, (_, i) => ({ tickN: i + 1, narration: `n${i + 1}` }));
  const shellTicks = (args: Record<string, unknown> | undefined) => ticks.filter((t) => t.tickN > Number(args?.after)).slice(0, TICKS_PAGE);

  it.each([
    ['from the start', 0, [0, TICKS_PAGE, 2 * TICKS_PAGE]],
    ['after half a page', TICKS_PAGE / 2, [TICKS_PAGE / 2, TICKS_PAGE * 1.5]],
    ['after the last', ticks.length, [ticks.length]],
  ])('%s: every tick after the cursor, a page a call, each after the last tick of the one before', async (_name, after, cursors) => {
    shell.handle('insomnia_local_ticks', shellTicks);
    await expect(getLocalInsomniaTicks('r1', after)).resolves.toEqual(ticks.slice(after));
    expect(shell.calls.map((c) => c.args?.after)).toEqual(cursors);
  });

  it.each([
    ['the shell fails the next page', () => { throw 'read: I/O error'; }],
    ['a full page ends on a tick without a number', () => Array.from({ length: TICKS_PAGE }, () => ({ narration: 'x' }))],
  ])('stops when %s, keeping the pages before it', async (_name, second) => {
    shell.handle('insomnia_local_ticks', (args) => (Number(args?.after) > 0 ? second() : shellTicks(args)));
    const read = await getLocalInsomniaTicks('r1', 0);
    expect(read.slice(0, TICKS_PAGE)).toEqual(ticks.slice(0, TICKS_PAGE));
    expect(shell.calls.length).toBeLessThanOrEqual(2);
  });
});

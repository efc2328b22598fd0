import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { appServerClient } from '../src/agent/appServerClient';
import { cloudStateTiming } from '../src/agent/cloudState';
import {
  cloudTimeMs, flushTurn, sessionsFromCloud, useCloudSync, useCompaction, wireCloudSync, type CloudThreadRecord,
} from '../src/agent/cloudSync';
import { useSessions, type Session } from '../src/agent/sessions';
import { liveTarget } from '../src/core/live/targets';
import { resetUserStores } from '../src/core/userChange';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { WAIT } from './support/wait';
import { installFakeShell } from './support/fakeShell';

const SIGNED_IN = { email: 'a@orbeline.test', name: 'A', picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 };

/** The backend's thread routes as the shell reaches them; each route fails `fail[path]` times first. */
function backend() {
  const calls: Array<{ command: string; path: string; body?: unknown }> = [];
  const fail: Record<string, number> = {};
  let list: unknown = { ok: true, threads: [], has_more: false };
  const answer = (command: string, args: Record<string, unknown> | undefined, reply: () => unknown) => {
    const path = String(args?.path);
    calls.push({ command, path, ...(args?.body !== undefined ? { body: args.body } : {}) });
    const left = fail[path] ?? 0;
    if (left > 0) {
      fail[path] = left - 1;
      throw `${command} ${path} → HTTP 503`;
    }
    return reply();
  };
  installFakeShell({
    api_get: (args) => answer('api_get', args, () => list),
    api_post: (args) => answer('api_post', args, () => ({ ok: true })),
    api_delete: (args) => answer('api_delete', args, () => ({ ok: true })),
  });
  return { calls, fail, setList: (value: unknown) => void (list = value) };
}

const session = (patch: Partial<Session>): Session => ({
  id: 's-local', threadId: 'thread-local', title: 'Local', created_ms: 1_700_000_000_000, last_active_ms: 1_700_000_100_000, turns: 1,
  mode: 'live', exchange: 'okx', ...patch,
});

beforeEach(() => {
  useAuthStore.setState({ session: SIGNED_IN });
  cloudStateTiming.retryDelaysMs = [1_000, 2_000, 4_000];
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  resetUserStores();
  useAuthStore.setState({ session: null });
  useSessions.setState({ sessions: [], currentId: null });
});

describe('compaction', () => {
  it('starts at 150,000 input tokens, not at 149,999, and one at a time', async () => {
    vi.spyOn(appServerClient, 'ensureReady').mockResolvedValue();
    vi.spyOn(appServerClient, 'threadId', 'get').mockReturnValue('t1');
    const compact = vi.spyOn(appServerClient, 'compactThread').mockResolvedValue({});
    const gauge = useCompaction.getState();
    gauge.updateTokenUsage(149_999);
    expect(useCompaction.getState().isCompacting).toBe(false);
    gauge.updateTokenUsage(150_000);
    gauge.updateTokenUsage(180_000);
    await vi.waitFor(() => expect(compact).toHaveBeenCalled());
    expect(compact.mock.calls).toEqual([[60_000, 5]]);
    expect(useCompaction.getState().usagePct()).toBe(90);
    gauge.markCompactionCompleted(120_000, 60_000);
    expect(useCompaction.getState()).toMatchObject({ isCompacting: false, compactionCount: 1, totalTokensSaved: 120_000, currentTokens: 60_000 });
    gauge.updateTokenUsage(400_000);
    expect(useCompaction.getState().usagePct()).toBe(100);
  });

  it('gives up without a thread, and after a failure the next report tries again', async () => {
    vi.spyOn(appServerClient, 'ensureReady').mockResolvedValue();
    const thread = vi.spyOn(appServerClient, 'threadId', 'get').mockReturnValue(null);
    const compact = vi.spyOn(appServerClient, 'compactThread').mockRejectedValue(new Error('gone'));
    useCompaction.getState().updateTokenUsage(160_000);
    await vi.waitFor(() => expect(useCompaction.getState().isCompacting).toBe(false));
    expect(compact).not.toHaveBeenCalled();
    thread.mockReturnValue('t1');
    useCompaction.getState().updateTokenUsage(160_000);
    await vi.waitFor(() => expect(compact).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(useCompaction.getState().isCompacting).toBe(false));
  });
});

describe('the conversation list from the cloud', () => {
  const thread = (patch: Partial<CloudThreadRecord>): CloudThreadRecord => ({ threadId: 'abcdefghijklmnop', turn_count: 1, ...patch });

  it.each<[string, unknown, number | null]>([
    ['seconds', 1_700_000_000, 1_700_000_000_000], ['milliseconds', 1_700_000_000_000, 1_700_000_000_000],
    ['a date text', '2023-11-14T22:13:20Z', 1_700_000_000_000], ['anything else', { t: 1 }, null], ['zero', 0, null],
  ])('reads a time in %s', (_case, value, ms) => {
    expect(cloudTimeMs(value)).toBe(ms);
  });

  it('lists threads with turns, a preview or a run, and never gives two an id', () => {
    const local = [session({ id: 's-abcdefghijkl', threadId: 'other-thread' }), session({ id: 's-mine', threadId: 'mine', model: 'm1', accountId: 'acc' })];
    const made = sessionsFromCloud([
      thread({ threadId: 'abcdefghijklmnop', title: 'Collides', created_at: 1_700_000_000, updated_at: 1_700_000_500_000 }),
      thread({ threadId: 'mine', title: undefined, preview: 'p'.repeat(50), turn_count: 0, mode: undefined, exchange: undefined }),
      thread({ threadId: 'empty', turn_count: 0, preview: '  ' }),
      thread({ threadId: 'sentinel-only', turn_count: 0, has_sentinel: true, sentinel_mode: 'watch', account_id: 'a9' }),
    ], local, 42);
    expect(made.map((s) => [s.id, s.title, s.created_ms, s.last_active_ms])).toEqual([
      ['s-abcdefghijklmnop', 'Collides', 1_700_000_000_000, 1_700_000_500_000],
      ['s-mine', 'p'.repeat(40), 42, 42],
      ['s-sentinel-onl', 'Session', 42, 42],
    ]);
    expect(made[1]).toMatchObject({ mode: 'live', exchange: 'okx', model: 'm1', accountId: 'acc' });
    expect(made[2]).toMatchObject({ hasSentinel: true, sentinelMode: 'watch', accountId: 'a9', mode: 'paper', exchange: '' });
  });

  it('pulls through the /live target and merges the list; a truncated list is reported', async () => {
    const api = backend();
    api.setList({ ok: true, has_more: true, threads: [{ threadId: 'thread-cloud', title: 'From the phone', turn_count: 2, updated_at: 1_700_000_000 }, { bad: 1 }] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await liveTarget('cloudSync')!.pullFromCloud();
    expect(api.calls[0]).toEqual({ command: 'api_get', path: '/state/threads?limit=1000' });
    expect(useSessions.getState().sessions.map((s) => s.title)).toContain('From the phone');
    expect(useCloudSync.getState()).toMatchObject({ syncing: false, error: null });
    expect(useCloudSync.getState().lastSyncAt).not.toBeNull();
    expect(warn.mock.calls.map((c) => String(c[0]))).toContain('[cloudSync] thread list truncated at server cap — oldest threads may be missing; needs a recency index');
  });

  it('does not pull while signed out', async () => {
    const api = backend();
    useAuthStore.setState({ session: null });
    await useCloudSync.getState().pullFromCloud();
    expect(api.calls).toEqual([]);
  });
});

describe('writes to the cloud', () => {
  it('posts a session with turns in seconds, and never an empty one', async () => {
    const api = backend();
    useSessions.setState({ sessions: [session({ hasInsomniaRun: true }), session({ id: 's-empty', threadId: 'thread-empty', turns: 0 })] });
    await useCloudSync.getState().pushThread('thread-empty');
    await useCloudSync.getState().pushThread('thread-local');
    expect(api.calls).toEqual([{
      command: 'api_post', path: '/state/threads',
      body: { threadId: 'thread-local', title: 'Local', preview: 'Local', turn_count: 1, mode: 'live', exchange: 'okx', created_at: 1_700_000_000, updated_at: 1_700_000_100, has_insomnia_run: true },
    }]);
  });

  it('retries a failed request with growing waits, then gives up', async () => {
    vi.useFakeTimers();
    const api = backend();
    useSessions.setState({ sessions: [session({})] });
    api.fail['/state/threads'] = 3;
    const first = useCloudSync.getState().pushThread('thread-local');
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 + 4_000 + 3 * 500);
    await first;
    expect(api.calls.map((c) => c.command)).toEqual(['api_post', 'api_post', 'api_post', 'api_post']);
    api.fail['/state/threads/a%2Fb%3Fc'] = 4;
    const gone = useCloudSync.getState().pushDelete('a/b?c');
    await vi.advanceTimersByTimeAsync(10_000);
    await gone;
    expect(api.calls.slice(4).map((c) => c.path)).toEqual(Array(4).fill('/state/threads/a%2Fb%3Fc'));
    expect(useCloudSync.getState().offlineQueueSize).toBe(0);
  });

  it('queues writes made offline and retries them until they are an hour old', async () => {
    vi.useFakeTimers();
    cloudStateTiming.retryDelaysMs = [];
    const api = backend();
    useSessions.setState({ sessions: [session({})] });
    const online = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    api.fail['/state/threads'] = 1;
    await useCloudSync.getState().pushRename('thread-local', 'New name');
    api.fail['/state/threads/thread-local'] = 1_000;
    await useCloudSync.getState().pushDelete('thread-local');
    expect(useCloudSync.getState().offlineQueueSize).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.calls).toHaveLength(2);

    online.mockReturnValue(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(api.calls.slice(2).map((c) => [c.command, c.path])).toEqual([['api_post', '/state/threads'], ['api_delete', '/state/threads/thread-local']]);
    expect(api.calls[2]!.body).toMatchObject({ threadId: 'thread-local', title: 'New name', preview: 'New name' });
    expect(useCloudSync.getState().offlineQueueSize).toBe(1);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(useCloudSync.getState().offlineQueueSize).toBe(0);
    const deletes = api.calls.filter((c) => c.command === 'api_delete').length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.calls.filter((c) => c.command === 'api_delete')).toHaveLength(deletes);
  });
});

describe('the turn\'s messages', () => {
  const emit = (method: string, params: Record<string, unknown>) => appServerClient.emitLocal({ method, params });
  const tool = (threadId: string) => ({
    threadId, itemId: 'i2', item: { id: 'i2', type: 'mcpToolCall', tool: 'get_quote', result: { content: [{ type: 'text', text: '{"last":1}' }, { type: 'text', text: 'ok' }] } },
  });

  it('posts each completed item under the thread its notification names, on the local agent only', async () => {
    vi.useFakeTimers();
    const api = backend();
    wireCloudSync();
    await vi.advanceTimersByTimeAsync(0);
    const transport = vi.spyOn(appServerClient, 'transportMode', 'get').mockReturnValue('local');
    vi.spyOn(appServerClient, 'threadId', 'get').mockReturnValue('t/1');
    useSessions.setState({ sessions: [session({ threadId: 't/1' })] });
    emit('item/completed', { threadId: 't/1', itemId: 'i1', item: { id: 'i1', type: 'agentMessage', text: '  Hello  ' } });
    emit('item/completed', tool('t-2'));
    emit('item/completed', { threadId: 't/1', itemId: 'i3', item: { id: 'i3', type: 'reasoning', text: '   ' } });
    emit('turn/completed', { threadId: 't/1' });
    await vi.advanceTimersByTimeAsync(299);
    expect(api.calls.filter((c) => c.path.endsWith('/messages'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const posts = api.calls.filter((c) => c.path.endsWith('/messages'));
    expect(posts.map((p) => p.path)).toEqual(['/state/threads/t%2F1/messages', '/state/threads/t-2/messages']);
    expect(posts[0]!.body).toMatchObject({ messages: [{ role: 'assistant', content: 'Hello' }] });
    expect(posts[1]!.body).toMatchObject({ messages: [{ role: 'tool', content: '{"last":1}\nok', tool_name: 'get_quote' }] });
    const [a] = (posts[0]!.body as { messages: Array<{ seq: number; timestamp: string }> }).messages;
    expect(Date.parse(a!.timestamp)).toBe(a!.seq);
    expect(api.calls.some((c) => c.path === '/state/threads')).toBe(true);

    transport.mockReturnValue('cloud');
    const before = api.calls.length;
    emit('item/completed', { threadId: 't/1', itemId: 'i4', item: { id: 'i4', type: 'agentMessage', text: 'cloud' } });
    emit('turn/completed', { threadId: 't/1' });
    await vi.advanceTimersByTimeAsync(300);
    flushTurn();
    expect(api.calls.slice(before).filter((c) => c.path.endsWith('/messages'))).toEqual([]);
  });
});

describe('against the fake backend', () => {
  let fake: FakeBackend;
  let sync: typeof import('../src/agent/cloudSync');
  let sessions: typeof import('../src/agent/sessions');
  let auth: typeof import('../src/account/auth');
  let state: typeof import('../src/agent/cloudState');

  beforeAll(async () => {
    fake = await startFakeBackend({
      agent: {
        threads: [
          { threadId: 'cloud-1', title: 'From the phone', turn_count: 3, mode: 'live', exchange: 'okx', created_at: 1_700_000_000, updated_at: 1_700_000_900 },
          { threadId: 'cloud-empty', turn_count: 0, preview: '', updated_at: 1_700_000_950 },
          { threadId: 'cloud-old', title: 'Old', turn_count: 1, updated_at: 1_600_000_000 },
          { threadId: 'cloud-oldest', title: 'Oldest', turn_count: 1, updated_at: 1_500_000_000 },
        ],
        threadsCap: 3,
      },
    } as never);
    window.__ORBELINE_CONFIG__ = { apiBase: fake.url };
    vi.resetModules();
    sync = await import('../src/agent/cloudSync');
    sessions = await import('../src/agent/sessions');
    auth = await import('../src/account/auth');
    state = await import('../src/agent/cloudState');
  });

  afterAll(async () => {
    delete window.__ORBELINE_CONFIG__;
    await fake.close();
  });

  beforeEach(() => {
    auth.useAuthStore.setState({ session: SIGNED_IN });
    state.cloudStateTiming.retryDelaysMs = [];
  });

  it('pulls the stored list, pushes, renames and deletes through the backend', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await sync.useCloudSync.getState().pullFromCloud();
    expect(sessions.useSessions.getState().sessions.map((s) => [s.id, s.title, s.mode])).toEqual([['s-cloud-1', 'From the phone', 'live'], ['s-cloud-old', 'Old', 'paper']]);
    expect(warn.mock.calls.some((c) => String(c[0]).includes('thread list truncated'))).toBe(true);

    sessions.useSessions.setState({ sessions: [...sessions.useSessions.getState().sessions, session({ id: 's-x', threadId: 'a/b?c', title: 'Mine' })] });
    await sync.useCloudSync.getState().pushThread('a/b?c');
    await sync.useCloudSync.getState().pushRename('cloud-1', 'Renamed');
    await sync.useCloudSync.getState().pushDelete('cloud-old');
    const list = await (await fetch(`${fake.url}/state/threads?limit=10`)).json() as { threads: Array<{ threadId: string; title: string }> };
    expect(list.threads.map((t) => [t.threadId, t.title]).sort()).toEqual([['a/b?c', 'Mine'], ['cloud-1', 'Renamed'], ['cloud-empty', undefined]].sort());
    const paths = fake.requests().filter((r) => r.kind === 'http' && r.method === 'DELETE').map((r) => r.path);
    expect(paths).toEqual(['/state/threads/cloud-old']);
  });

  it('records a failed pull and queues nothing while online', async () => {
    fake.scenario({ routes: [{ method: 'GET', path: '/state/threads', status: 503, body: { error: 'down' } }, { method: 'POST', path: '/state/threads', hang: true }] });
    state.cloudStateTiming.attemptTimeoutMs = 200;
    try {
      await sync.useCloudSync.getState().pullFromCloud();
      expect(sync.useCloudSync.getState()).toMatchObject({ syncing: false });
      sessions.useSessions.setState({ sessions: [session({})] });
      await sync.useCloudSync.getState().pushThread('thread-local');
      expect(sync.useCloudSync.getState().offlineQueueSize).toBe(0);
      // The push gave up on its time limit; its request may reach the fake only after that.
      await vi.waitFor(() => expect(fake.requests().filter((r) => r.kind === 'http' && r.method === 'POST' && r.path === '/state/threads')).toHaveLength(1), WAIT);
    } finally {
      state.cloudStateTiming.attemptTimeoutMs = 12_000;
    }
  });
});

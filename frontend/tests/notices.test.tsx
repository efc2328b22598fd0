// The notices store and its bell against the fake backend's notices and alerts.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { WAIT } from './support/wait';

let backend: FakeBackend;
let n: typeof import('../src/sentinel/notices');
let bell: typeof import('../src/sentinel/NoticesBell');
let toasts: typeof import('../src/core/toast').useToasts;
let liveTarget: typeof import('../src/core/live/targets').liveTarget;

const NOW = Date.now();
const HOUR = 3_600_000;
const notice = (id: string, extra: Record<string, unknown> = {}) => ({
  id, kind: 'account', title: `Notice ${id}`, body: '', tone: 'info', created_at: NOW - HOUR, read_at: null, ...extra,
});
const alert = (id: string, extra: Record<string, unknown> = {}) => ({
  id, kind: 'trade', tone: 'win', title: `Alert ${id}`, body: '', created_at: NOW - HOUR, ...extra,
});

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());

async function fresh(account: Record<string, unknown>, storage: Record<string, string> = {}) {
  await backend.scenario({ account });
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  n = await import('../src/sentinel/notices');
  bell = await import('../src/sentinel/NoticesBell');
  ({ useToasts: toasts } = await import('../src/core/toast'));
  ({ liveTarget } = await import('../src/core/live/targets'));
}

const posts = (path: string) => backend.requests().filter((r) => r.method === 'POST' && r.path === path).map((r) => r.body);
const shown = () => toasts.getState().toasts.map((t) => `${t.tone}:${t.title}`);

describe('notices store', () => {
  it('raises a toast once per device for a new unread urgent notice of the last 7 days', async () => {
    const notices = [
      notice('e1', { tone: 'error', body: 'Card declined' }),
      notice('w1', { tone: 'warn', created_at: NOW - 6 * 24 * HOUR }),
      notice('old', { tone: 'error', created_at: NOW - 8 * 24 * HOUR }),
      notice('read', { tone: 'error', read_at: NOW - HOUR }),
      notice('info', { tone: 'info' }),
    ];
    await fresh({ notices });
    await n.useNoticesStore.getState().fetch();
    expect(shown()).toEqual(['error:Notice e1', 'warn:Notice w1']);
    expect(n.useNoticesStore.getState()).toMatchObject({ loaded: true, unread: 4 });
    await liveTarget('notices')?.fetch();
    expect(shown()).toHaveLength(2);
    // After a restart of the page, the seen set still holds them.
    await fresh({ notices }, { 'orbeline.notices.seen': localStorage.getItem('orbeline.notices.seen') ?? '' });
    await n.useNoticesStore.getState().fetch();
    expect(shown()).toEqual([]);
  });

  it('keeps the last 200 seen ids, and a damaged seen set counts as empty', async () => {
    const many = Array.from({ length: 210 }, (_, i) => notice(`n${i}`, { read_at: NOW }));
    await fresh({ notices: many }, { 'orbeline.notices.seen': '{broken' });
    await n.useNoticesStore.getState().fetch();
    const seen = JSON.parse(localStorage.getItem('orbeline.notices.seen') ?? '[]');
    expect(seen).toHaveLength(200);
    expect(seen[199]).toBe('n209');
  });

  it('counts alerts newer than the seen time, none while open, and opening moves the seen time', async () => {
    await fresh({ alerts: [alert('a1', { created_at: NOW - 3 * HOUR }), alert('a2', { created_at: NOW - HOUR }), alert('a3', { created_at: NOW - 2 * HOUR })] }, {
      'ob.activity.seen_at': String(NOW - 2.5 * HOUR),
    });
    await n.useNoticesStore.getState().fetch();
    expect(n.useNoticesStore.getState().alerts.map((a) => a.id)).toEqual(['a2', 'a3', 'a1']);
    expect(n.useNoticesStore.getState().unseenAlerts).toBe(2);
    n.useNoticesStore.getState().setOpen(true);
    expect(localStorage.getItem('ob.activity.seen_at')).toBe(String(NOW - HOUR));
    localStorage.setItem('ob.activity.seen_at', '0');
    await n.useNoticesStore.getState().fetch();
    expect(n.useNoticesStore.getState().unseenAlerts).toBe(0);
  });

  // name, the time an alert was sent with
  it.each<[string, unknown]>([
    ['far in the future', 1e300],
    ['a day ahead', NOW + 24 * HOUR],
    ['in nanoseconds of the year 2255', 9e18],
    ['text that is no time', 'soon'],
  ])('an alert with a time %s does not hide the alerts that come after it', async (_name, createdAt) => {
    await fresh({ alerts: [alert('odd', { created_at: createdAt })] });
    await n.useNoticesStore.getState().fetch();
    n.useNoticesStore.getState().setOpen(true);
    n.useNoticesStore.getState().setOpen(false);
    await backend.scenario({ account: { alerts: [alert('next', { created_at: NOW + 60_000 }), alert('odd', { created_at: createdAt })] } });
    await n.useNoticesStore.getState().fetch();
    expect(n.useNoticesStore.getState().unseenAlerts).toBe(1);
  });

  it('what one user has seen does not mark the next user\'s alerts seen', async () => {
    await fresh({ alerts: [alert('a', { created_at: NOW - HOUR })] });
    const backendModule = await import('../src/core/backend');
    const { resetUserStores } = await import('../src/core/userChange');
    backendModule.setCurrentUserEmail('a@orbeline.test');
    await n.useNoticesStore.getState().fetch();
    n.useNoticesStore.getState().setOpen(true);
    n.useNoticesStore.getState().setOpen(false);
    // B signs in; B's alert is older than what A last saw.
    backendModule.setCurrentUserEmail('b@orbeline.test');
    resetUserStores();
    await backend.scenario({ account: { alerts: [alert('b', { created_at: NOW - 2 * HOUR })] } });
    await n.useNoticesStore.getState().fetch();
    expect(n.useNoticesStore.getState().unseenAlerts).toBe(1);
    backendModule.setCurrentUserEmail(null);
  });

  it('marks one read, then all; with nothing unread mark-all sends nothing', async () => {
    await fresh({ notices: [notice('a'), notice('b')] });
    await n.useNoticesStore.getState().fetch();
    await n.useNoticesStore.getState().markRead('a');
    expect(n.useNoticesStore.getState().unread).toBe(1);
    await n.useNoticesStore.getState().markAllRead();
    expect(n.useNoticesStore.getState().unread).toBe(0);
    await n.useNoticesStore.getState().markAllRead();
    expect(posts('/me/notices/read')).toEqual([{ ids: ['a'] }, {}]);
  });

  it('keeps its lists when the backend fails', async () => {
    await fresh({ notices: [notice('a')] });
    await n.useNoticesStore.getState().fetch();
    localStorage.setItem('orbeline.backend', 'http://127.0.0.1:9/');
    await n.useNoticesStore.getState().fetch();
    expect(n.useNoticesStore.getState().notices.map((x) => x.id)).toEqual(['a']);
  });
});

describe('the bell', () => {
  it('shows 9+ for 12 unread notices and 3 alerts, 15 in its title', async () => {
    await fresh({ notices: Array.from({ length: 12 }, (_, i) => notice(`n${i}`)), alerts: [alert('a1'), alert('a2'), alert('a3')] });
    render(<bell.NoticesBell />);
    const button = await screen.findByRole('button', { name: '15 new notices' });
    expect(button).toHaveAttribute('title', '15 new notices');
    expect(screen.getByTestId('notices-count')).toHaveTextContent('9+');
    fireEvent.click(button);
    expect(screen.getByRole('dialog', { name: 'Activity' })).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: '12 new notices' })).toBeInTheDocument();
  });

  it('draws entries whose fields are not texts without failing', async () => {
    await fresh({ notices: [notice('x', { title: 42, body: { html: '<b>x</b>' } })], alerts: [alert('y', { body: ['a'], title: 'Alert y' })] });
    render(<bell.NoticesBell />);
    await vi.waitFor(() => expect(n.useNoticesStore.getState().loaded).toBe(true), WAIT);
    act(() => n.useNoticesStore.getState().setOpen(true));
    expect(screen.getByRole('dialog', { name: 'Activity' }).querySelectorAll('li')).toHaveLength(2);
    expect(screen.getByText('Alert y')).toBeInTheDocument();
  });

  it.each([
    [0, 'Activity'],
    [1, '1 new notice'],
  ])('with %i new reads %j', async (count, label) => {
    await fresh({ notices: Array.from({ length: count }, (_, i) => notice(`n${i}`)) });
    render(<bell.NoticesBell />);
    await vi.waitFor(() => expect(n.useNoticesStore.getState().loaded).toBe(true), WAIT);
    expect(screen.getByRole('button', { name: label })).toBeInTheDocument();
  });

  it('lists the newest 30 of both kinds, opens notices, and closes on Escape and outside presses', async () => {
    const journal: unknown[] = [];
    await fresh({
      notices: [
        notice('morning', { meta: { source: 'morning' }, created_at: NOW - 1_000 }),
        notice('journal', { action: 'journal', meta: { week: '2026-12-07', account: 7 }, created_at: NOW - 2_000 }),
        ...Array.from({ length: 20 }, (_, i) => notice(`old${i}`, { created_at: NOW - (10 + i) * HOUR, read_at: NOW })),
      ],
      alerts: Array.from({ length: 20 }, (_, i) => alert(`a${i}`, { created_at: NOW - (i + 1) * 60_000 })),
    });
    bell.setJournalOpener((week, account) => journal.push([week, account]));
    render(<div><bell.NoticesBell /><p>outside</p></div>);
    await vi.waitFor(() => expect(n.useNoticesStore.getState().loaded).toBe(true), WAIT);
    act(() => n.useNoticesStore.getState().setOpen(true));
    const panel = screen.getByRole('dialog', { name: 'Activity' });
    expect(panel.querySelectorAll('li')).toHaveLength(30);
    expect(panel.querySelectorAll('li[data-kind="alert"] button')).toHaveLength(0);
    fireEvent.click(screen.getByText('Notice morning'));
    await vi.waitFor(() => expect(posts('/me/alert-open')).toEqual([{ source: 'morning' }]), WAIT);
    expect(posts('/me/notices/read')).toEqual([{ ids: ['morning'] }]);
    fireEvent.click(screen.getByText('Notice journal'));
    expect(journal).toEqual([['2026-12-07', null]]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('Mark all read')).toBeNull();
    act(() => n.useNoticesStore.getState().setOpen(true));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => n.useNoticesStore.getState().setOpen(true));
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('dialog')).toBeNull();
    bell.setJournalOpener(null);
  });
});

// Desktop notifications and the Sentinel activity notifier: which items notify, with what title,
// body and sound, and the watermark that keeps each item to one notification.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const played = vi.hoisted(() => [] as string[]);
vi.mock('../src/core/sounds', () => ({ playSound: (name: string) => played.push(name) }));

import {
  activityBody, firstSentence, kindOfActivity, newActivity, notify, resetSentinelNotifierForTests, sentinelTitle, soundOf,
  startSentinelNotifier, WATERMARK_KEY,
} from '../src/shell/notifications';
import { useSentinelStore, type SentinelActivityItem } from '../src/sentinel/store';
import { installFakeShell, type FakeShell } from './support/fakeShell';

let shell: FakeShell;
let sent: Array<{ title: string; body: string }>;

beforeEach(() => {
  played.length = 0;
  sent = [];
  shell = installFakeShell({
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|notify': (args) => {
      const options = (args as { options: { title: string; body: string } }).options;
      sent.push({ title: options.title, body: options.body });
      return null;
    },
  });
  useSentinelStore.setState({ sentinel: { exchange: 'BINANCE', state: 'watching', cashMode: 'live' }, activity: [] });
});

afterEach(() => {
  resetSentinelNotifierForTests();
  shell.uninstall();
});

const item = (timestamp: string, extra: Partial<SentinelActivityItem> = {}): SentinelActivityItem =>
  ({ timestamp, title: `at ${timestamp}`, type: 'action', pnlUsd: 1, ...extra });

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 0));
}

describe('kinds and their sounds', () => {
  it.each([
    [{ severity: 'critical', type: 'note' }, 'alert', 'alert'],
    [{ type: 'action', pnlUsd: 0.006 }, 'win', 'profit'],
    [{ type: 'action', pnlUsd: -0.006 }, 'loss', 'loss'],
    [{ type: 'action', pnlUsd: 0.004 }, 'info', null],
    [{ type: 'action' }, 'info', null],
    [{ severity: 'warning', type: 'note' }, 'alert', 'alert'],
    [{ type: 'opportunity' }, 'alert', 'alert'],
    [{ type: 'intervention' }, 'alert', 'alert'],
    [{ type: 'scan' }, null, null],
  ] as const)('%o is %s', (input, kind, sound) => {
    expect(kindOfActivity(input)).toBe(kind);
    expect(kind === null ? null : soundOf(kind)).toBe(sound);
  });

  it('notify plays the sound first and delivers through the shell', async () => {
    await notify({ title: 'T', body: 'B', type: 'loss' });
    await notify({ title: 'T2', body: 'B2', type: 'alert', sound: false });
    expect(played).toEqual(['loss']);
    expect(sent).toEqual([{ title: 'T', body: 'B' }, { title: 'T2', body: 'B2' }]);
  });

  it('a delivery failure is swallowed', async () => {
    shell.handle('plugin:notification|notify', () => {
      throw 'the notification service refused it';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(notify({ title: 'T', body: 'B' })).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[Notifications] Failed to send desktop notification:', expect.anything());
    warn.mockRestore();
  });
});

describe('bodies and titles', () => {
  it.each([
    ['Sold the ETH position early. Trend had flipped twice.', 'Sold the ETH position early.'],
    ['Short.', 'Short.'],
    ['Tiny. Then a much longer sentence follows here!', 'Tiny. Then a much longer sentence follows here!'],
    ['  no sentence end at all but quite a long text ', 'no sentence end at all but quite a long text'],
    ['v1.5 is out: upgrade. Later text.', 'v1.5 is out: upgrade.'],
  ])('first sentence of %j', (detail, want) => {
    expect(firstSentence(detail)).toBe(want);
  });

  it('the body is the title, ". " and the first sentence, at most 180 characters', () => {
    expect(activityBody({ title: 'Closed BTC', detail: 'Took profit at the upper band. More text.' })).toBe('Closed BTC. Took profit at the upper band.');
    expect(activityBody({ title: 'x'.repeat(200) }).length).toBe(180);
  });

  it.each([
    [{ exchange: 'BINANCE', cashMode: 'live' }, 'Didizaza Duvizeze · Binance live'],
    [{ exchange: 'okx', cashMode: 'test' }, 'Didizaza Duvizeze · Okx paper (demo)'],
    [{ exchange: '' }, 'Didizaza Duvizeze'],
    [null, 'Didizaza Duvizeze'],
  ])('title for %o', (sentinel, want) => {
    expect(sentinelTitle(sentinel)).toBe(want);
  });
});

describe('the watermark', () => {
  it('without a watermark the first list only sets it to the newest item', () => {
    expect(newActivity([item('2026-12-14T10:00:00Z'), item('2026-12-14T11:00:00Z')], null))
      .toEqual({ items: [], watermark: '2026-12-14T11:00:00Z' });
  });

  it('twelve new items give the five newest, oldest first', () => {
    const list = Array.from({ length: 12 }, (_, i) => item(`2026-12-14T10:${String(i + 10).padStart(2, '0')}:00Z`)).reverse();
    const batch = newActivity(list, '2026-12-14T10:00:00Z');
    expect(batch.items.map((i) => i.timestamp.slice(11, 16))).toEqual(['10:17', '10:18', '10:19', '10:20', '10:21']);
    expect(batch.watermark).toBe('2026-12-14T10:21:00Z');
  });

  it('mixed timestamp forms are ordered as instants', () => {
    // As text, "…T09:50:00.500+02:00" sorts after "…T08:00:00Z" though it is ten minutes earlier,
    // and "…T07:40:00+00:00" before "…T07:40:00.000Z".
    const list = [item('2026-12-14T09:50:00.500+02:00'), item('2026-12-14T08:00:00Z'), item('2026-12-14T07:45:00.000Z'), item('no time'), item('2026-12-14T07:40:00.000Z')];
    const batch = newActivity(list, '2026-12-14T07:40:00+00:00');
    expect(batch.items.map((i) => i.timestamp)).toEqual(['2026-12-14T07:45:00.000Z', '2026-12-14T09:50:00.500+02:00', '2026-12-14T08:00:00Z']);
    expect(batch.watermark).toBe('2026-12-14T08:00:00Z');
    expect(newActivity(list, batch.watermark).items).toEqual([]);
  });

  it('an unreadable stored watermark reads as none', () => {
    expect(newActivity([item('2026-12-14T10:00:00Z')], 'garbage')).toEqual({ items: [], watermark: '2026-12-14T10:00:00Z' });
  });
});

describe('the notifier', () => {
  it('notifies new items once, with the Sentinel title, and moves the stored watermark', async () => {
    localStorage.setItem(WATERMARK_KEY, '2026-12-14T10:00:00Z');
    startSentinelNotifier();
    startSentinelNotifier();
    const list = [
      item('2026-12-14T10:02:00Z', { title: 'Closed ETH', pnlUsd: -3, detail: 'Stop was hit after the news spike. More.' }),
      item('2026-12-14T10:01:00Z', { title: 'Scanned', type: 'scan' }),
      item('2026-12-14T09:59:00Z', { title: 'Old' }),
    ];
    useSentinelStore.setState({ activity: list });
    await until(() => sent.length >= 1);
    // The same list again, and an equal copy of it, notify nothing more.
    useSentinelStore.setState({ activity: list });
    useSentinelStore.setState({ activity: [...list] });
    await notify({ title: 'marker', body: '', sound: false });
    expect(sent).toEqual([
      { title: 'Didizaza Duvizeze · Binance live', body: 'Closed ETH. Stop was hit after the news spike.' },
      { title: 'marker', body: '' },
    ]);
    expect(played).toEqual(['loss']);
    expect(localStorage.getItem(WATERMARK_KEY)).toBe('2026-12-14T10:02:00Z');
  });

  it('keeps a watermark per user: the next user neither reads nor moves the previous one’s', async () => {
    const { setCurrentUserEmail } = await import('../src/core/backend');
    const { resetUserStores } = await import('../src/core/userChange');
    try {
      setCurrentUserEmail('a@orbeline.test');
      startSentinelNotifier();
      useSentinelStore.setState({ activity: [item('2026-12-14T10:00:00Z')] });
      const markOfA = Object.keys(localStorage).filter((k) => k.startsWith(WATERMARK_KEY));
      expect(markOfA).toHaveLength(1);
      expect(markOfA[0]).not.toBe(WATERMARK_KEY);
      // B signs in: B's first list only sets B's own watermark, though it is newer than A's.
      setCurrentUserEmail('b@orbeline.test');
      resetUserStores();
      useSentinelStore.setState({ sentinel: { exchange: 'okx', state: 'watching' }, activity: [item('2026-12-14T11:00:00Z')] });
      await notify({ title: 'marker', body: '', sound: false });
      expect(sent.map((s) => s.title)).toEqual(['marker']);
      expect(localStorage.getItem(markOfA[0]!)).toBe('2026-12-14T10:00:00Z');
      // A again: A's items after A's own mark notify.
      setCurrentUserEmail('a@orbeline.test');
      resetUserStores();
      useSentinelStore.setState({ sentinel: { exchange: 'BINANCE', state: 'watching', cashMode: 'live' }, activity: [item('2026-12-14T10:30:00Z', { title: 'For A' })] });
      await until(() => sent.length >= 2);
      expect(sent.map((s) => s.body)).toEqual(['', 'For A']);
    } finally {
      setCurrentUserEmail(null);
    }
  });

  it('the first list after installation only sets the watermark', async () => {
    startSentinelNotifier();
    useSentinelStore.setState({ activity: [item('2026-12-14T10:02:00Z')] });
    await notify({ title: 'marker', body: '', sound: false });
    expect(sent.map((s) => s.title)).toEqual(['marker']);
    expect(localStorage.getItem(WATERMARK_KEY)).toBe('2026-12-14T10:02:00Z');
  });
});

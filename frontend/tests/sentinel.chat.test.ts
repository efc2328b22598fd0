// The Sentinel's conversation pieces: pictures re-encoded under the limit or left out, what an
// instruction carries, run reports fetched again while a just-ended run's report is missing, and
// one holdings subscription per account however many views show it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fitPicture, MAX_PICTURE_CHARS, QUALITIES } from '../src/sentinel/chat/pictures';
import { buildInstruction, tellItChips } from '../src/sentinel/chat/TellItBox';
import { newestUndo } from '../src/sentinel/chat/SentinelStream';
import { checkLevelFill } from '../src/sentinel/chat/SentinelNextCheck';
import { reportAsRun } from '../src/sentinel/chat/SentinelEndedView';
import { sentinelFeed } from '../src/sentinel/screen/feed';
import { registerLiveTarget, type SentinelTarget } from '../src/core/live/targets';
import { watchSentinelHoldings } from '../src/core/live/sentinelWatch';
import type { ChatAttachment } from '../src/chat/attachments';

const jpeg = (chars: number) => `data:image/jpeg;base64,${'A'.repeat(chars)}`;

describe('a picture sent to the Sentinel', () => {
  it.each([
    ['fits at the first quality', [100_000], 0.7],
    ['fits at the last quality', [400_000, 250_000, 160_000], 0.4],
  ])('%s', async (_name, sizes, quality) => {
    const asked: number[] = [];
    const url = await fitPicture(async (q) => {
      asked.push(q);
      return jpeg(sizes[asked.length - 1]!);
    });
    expect(url!.length).toBeLessThan(MAX_PICTURE_CHARS);
    expect(asked.at(-1)).toBe(quality);
  });

  it('is left out when it never fits, cannot be read or the encoder fails', async () => {
    expect(await fitPicture(async () => jpeg(5_000_000))).toBeNull();
    expect(await fitPicture(async () => null)).toBeNull();
    expect(await fitPicture(async () => { throw new Error('tainted'); })).toBeNull();
    expect(await fitPicture(async () => 'data:image/png;base64,AA')).toBeNull();
    expect(QUALITIES).toEqual([0.7, 0.55, 0.4]);
  });

  it('leaves the rest of the instruction whole: two pictures at most, three text files, others named', async () => {
    const file = (name: string, type: string, extra: Partial<ChatAttachment> = {}): ChatAttachment => ({ id: 1, name, size: 1, type, loading: false, ...extra });
    const files = [
      file('a.png', 'image/png', { dataUrl: 'data:image/png;base64,big' }),
      file('b.png', 'image/png', { dataUrl: 'data:image/png;base64,never' }),
      file('c.png', 'image/png', { dataUrl: 'data:image/png;base64,third' }),
      ...['1', '2', '3', '4'].map((n) => file(`${n}.txt`, 'text/plain', { textContent: n })),
      file('x.zip', 'application/zip', { readError: 'binary' }),
    ];
    const encoders = (src: string) => async () => (src.endsWith('never') ? jpeg(MAX_PICTURE_CHARS * 2) : jpeg(10));
    const sent = await buildInstruction('  look  ', files, encoders);
    expect(sent.images).toEqual([jpeg(10)]);
    expect(sent.files.map((f) => f.name)).toEqual(['1.txt', '2.txt', '3.txt']);
    expect(sent.text).toBe('look [x.zip: this kind of file cannot be read]');
  });

  it('offers chips by account kind and mode', () => {
    expect(tellItChips('coins', false, true).map((c) => c.key)).toContain('sentinel.plan_chip_no_target');
    expect(tellItChips('coins', false, false).map((c) => c.key)).toContain('sentinel.plan_chip_target');
    expect(tellItChips('forex', true, false).map((c) => c.text)).toEqual([
      'Tell me when EURUSD goes above 1.10', 'Watch the major currency pairs', 'Tell me about gold every hour', 'What have you set up for me?', 'How is it going?',
    ]);
    expect(tellItChips('stocks', false, false).at(-1)!.text).toBe('How is it going?');
  });
});

describe('small rules of the conversation', () => {
  const plan = (at: number, undoAt?: string, text = 'change') => ({ kind: 'plan' as const, coin: '', amount: null, at, undoAt, detail: { type: 'said' as const, text, by: 'user' } });
  it('offers Undo only on the newest change, never after an undo', () => {
    expect(newestUndo([plan(1, 'a'), plan(10, 'b')])).toBe('b');
    expect(newestUndo([plan(1, 'a'), plan(10, undefined, 'Undo')])).toBeNull();
    expect(newestUndo([plan(1, 'a'), plan(3)])).toBe('a');
    expect(newestUndo([])).toBeNull();
  });

  it.each([[0, 100], [1.5, 50], [3, 4], [9, 4]])('a level %s percent away fills %s', (dist, fill) => expect(checkLevelFill(dist)).toBe(fill));

  it('reads an ended run from its report', () => {
    const { record, activity } = reportAsRun({
      exchange: 'binance', startedAt: '2026-01-01T00:00:00Z', endedAt: '2026-01-01T01:00:00Z', watchOnly: true,
      stream: { told: [{ at: '2026-01-01T00:10:00Z', text: 'hi' }], replies: [], kept: [], notes: [{ timestamp: '2026-01-01T00:20:00Z', title: 'note' }, { title: 'no time' }] },
    });
    expect([record.permissions?.watchOnly, record.endedAt, activity.length]).toEqual([true, '2026-01-01T01:00:00Z', 1]);
    expect(reportAsRun({ stream: 'bad' }).activity).toEqual([]);
  });

  it('lists the buy a run made and the user kept at turn-off', () => {
    const kept = { symbol: 'BTC/USDT', entry: 90_000, qty: 0.0025, price: 90_000, openedAt: Date.parse('2026-01-01T00:05:00Z') };
    const { record, activity } = reportAsRun({ exchange: 'binance', startedAt: '2026-01-01T00:00:00Z', endedAt: '2026-01-01T01:00:00Z', closed: [], open: [kept], stream: { notes: [] } });
    expect(sentinelFeed(record, activity, 50).map((e) => [e.kind, e.coin])).toContainEqual([expect.any(String), 'BTC']);
  });
});

describe('run reports of a thread', () => {
  let answers: unknown[][];
  let asked: number;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    answers = [];
    asked = 0;
  });
  afterEach(() => vi.useRealTimers());

  async function load() {
    const store = await import('../src/sentinel/store');
    store.useSentinelStore.setState({
      fetchReports: async () => {
        asked += 1;
        return answers.shift() ?? [];
      },
    });
    return import('../src/sentinel/chat/reports');
  }

  it('repeats after 2.5, 6 and 15 s until the just-ended run is reported, and an empty answer keeps the cache', async () => {
    const reports = await load();
    const now = Date.parse('2026-02-01T12:00:00Z');
    const old = { endedAt: '2026-02-01T10:00:00Z' };
    const fresh = { endedAt: '2026-02-01T11:59:30Z' };
    answers = [[old], [], [fresh, old]];
    const shown: unknown[][] = [];
    const stop = reports.followReports('t/1', now, (list) => shown.push(list));
    await vi.advanceTimersByTimeAsync(0);
    expect([asked, shown]).toEqual([1, [[old]]]);
    await vi.advanceTimersByTimeAsync(2_500);
    expect([asked, shown.length, reports.cachedReports('t/1')]).toEqual([2, 1, [old]]);
    await vi.advanceTimersByTimeAsync(3_500);
    expect([asked, shown.at(-1)]).toEqual([3, [fresh, old]]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(asked).toBe(3);
    stop();
  });

  it('repeats all three times when the newest report is old, and not at all when it is fresh', async () => {
    const reports = await load();
    const now = Date.parse('2026-02-01T12:00:00Z');
    answers = [[{ endedAt: '2026-02-01T09:00:00Z' }]];
    const stop = reports.followReports('t-2', now, () => undefined);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked).toBe(4);
    stop();
    asked = 0;
    answers = [[{ endedAt: '2026-02-01T11:59:00Z' }]];
    const again = reports.followReports('t-3', now, () => undefined);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked).toBe(1);
    again();
  });

  it('an answer that arrives after a change of user fills nothing and is not asked again', async () => {
    const reports = await load();
    const { resetUserStores } = await import('../src/core/userChange');
    const now = Date.parse('2026-02-01T12:00:00Z');
    // The user changes while the first request is on its way.
    answers = [[{ endedAt: '2026-02-01T09:00:00Z' }]];
    const shown: unknown[][] = [];
    const stop = reports.followReports('t-4', now, (list) => shown.push(list));
    resetUserStores();
    await vi.advanceTimersByTimeAsync(30_000);
    expect([asked, shown, reports.cachedReports('t-4')]).toEqual([1, [], undefined]);
    stop();
  });
});

describe('holdings refresh', () => {
  it('keeps one subscription per account for the screen and the conversation view, and stops with the last', async () => {
    vi.useFakeTimers();
    const fetched: string[] = [];
    const target: SentinelTarget = {
      applyStatus: () => undefined,
      fetchStatus: () => undefined,
      addActivity: () => undefined,
      fetchHoldings: async (exchange) => {
        fetched.push(exchange);
      },
      current: () => null,
      onChange: () => () => undefined,
    };
    const unregister = registerLiveTarget('sentinel', target);
    const screen = watchSentinelHoldings('Binance');
    const chat = watchSentinelHoldings('binance');
    const other = watchSentinelHoldings('binance#2');
    await vi.advanceTimersByTimeAsync(0);
    expect(fetched.sort()).toEqual(['binance', 'binance#2']);
    screen();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fetched.filter((e) => e === 'binance')).toHaveLength(2);
    chat();
    fetched.length = 0;
    await vi.advanceTimersByTimeAsync(10_000);
    // The other account's view keeps only its own alive.
    expect(fetched).toEqual(['binance#2', 'binance#2']);
    other();
    unregister();
    vi.useRealTimers();
  });
});

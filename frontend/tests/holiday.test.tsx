import { act, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  FESTIVE_OFF_KEY, HAT_DATA_URL, flakeBudget, inHolidaySeason, seasonYear, snowLevelAt, snowflakes, swapIconLinks,
  useHolidayLook, useHolidayLookActive, useSnowLevel, visibleFlakeCount,
} from '../src/shell/holiday';
import { Logo } from '../src/shell/layout/Logo';

afterEach(() => {
  vi.useRealTimers();
  useHolidayLook.setState({ enabled: true });
});

describe('the holiday season', () => {
  it.each([
    ['2026-11-30T23:59', false, null],
    ['2026-12-01T00:00', true, 2026],
    ['2026-12-31T23:00', true, 2026],
    ['2027-01-06T23:59', true, 2026],
    ['2027-01-07T00:00', false, null],
    ['2027-07-15T12:00', false, null],
  ])('%s in season: %s (season of %s)', (when, inSeason, year) => {
    const date = new Date(when);
    expect(inHolidaySeason(date)).toBe(inSeason);
    if (year !== null) expect(seasonYear(date)).toBe(year);
  });

  it('a look switched off stays off for that season only', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-20T10:00'));
    useHolidayLook.getState().setEnabled(false);
    expect(localStorage.getItem(FESTIVE_OFF_KEY)).toBe('2026');
    expect(useHolidayLook.getState().enabled).toBe(false);

    // What a load reads: the stored year against the current season.
    const enabledAt = async (when: string) => {
      vi.setSystemTime(new Date(when));
      vi.resetModules();
      const fresh = await import('../src/shell/holiday/season');
      return fresh.useHolidayLook.getState().enabled;
    };
    return (async () => {
      expect(await enabledAt('2027-01-03T10:00')).toBe(false);
      expect(await enabledAt('2027-12-02T10:00')).toBe(true);
      useHolidayLook.getState().setEnabled(true);
      expect(localStorage.getItem(FESTIVE_OFF_KEY)).toBeNull();
    })();
  });

  it('the active look needs both the season and the setting', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date('2026-12-24T10:00'));
    const { result } = renderHook(() => useHolidayLookActive());
    expect(result.current).toBe(true);
    act(() => useHolidayLook.getState().setEnabled(false));
    expect(result.current).toBe(false);
    act(() => useHolidayLook.getState().setEnabled(true));
    // The hourly check ends the look once the season is over.
    vi.setSystemTime(new Date('2027-01-06T23:30'));
    act(() => vi.advanceTimersByTime(3_600_000));
    expect(result.current).toBe(false);
  });

  it('the logo wears the hat only while the look is active, unless forced', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-24T10:00'));
    const hats = (hat?: boolean) => {
      const view = render(<Logo hat={hat} />);
      const count = [...view.container.querySelectorAll('img')].filter((img) => img.getAttribute('src') === HAT_DATA_URL).length;
      view.unmount();
      return count;
    };
    expect([hats(), hats(false), hats(true)]).toEqual([1, 0, 1]);
    vi.setSystemTime(new Date('2027-03-01T10:00'));
    expect([hats(), hats(true)]).toEqual([0, 1]);
  });
});

describe('snowflakes', () => {
  it('are the same list for the same arguments, within their ranges', () => {
    expect(snowflakes(1, 7)).toEqual(snowflakes(1, 7));
    expect(snowflakes(26)).toEqual(snowflakes(26, 7));
    expect(snowflakes(5, 0)).toEqual(snowflakes(5, 1));
    expect(snowflakes(5, 2)).not.toEqual(snowflakes(5, 1));
    for (const f of snowflakes(200, 12345)) {
      expect(f.left).toBeGreaterThanOrEqual(0);
      expect(f.left).toBeLessThan(100);
      expect(f.size).toBeGreaterThanOrEqual(1.8);
      expect(f.size).toBeLessThan(4);
      expect(f.duration).toBeGreaterThanOrEqual(7);
      expect(f.duration).toBeLessThan(16);
      expect(f.delay).toBeLessThanOrEqual(0);
      expect(f.delay).toBeGreaterThan(-f.duration);
      expect(Math.abs(f.drift)).toBeLessThanOrEqual(18);
      expect(f.opacity).toBeGreaterThanOrEqual(0.55);
      expect(f.opacity).toBeLessThan(0.95);
    }
  });

  it('take their draws in order from the generator', () => {
    // First draw of seed 1: (1 * 1664525 + 1013904223) mod 2^32 = 1015568748.
    const first = 1015568748 / 2 ** 32;
    expect(snowflakes(1, 1)[0]?.duration).toBeCloseTo(7 + 9 * first, 12);
    expect(snowflakes(1, -1)).toEqual(snowflakes(1, 2 ** 32 - 1));
  });

  it.each([
    [26, 4, 13], [26, 2, 13], [25, 4, 13], [26, 8, 26], [26, null, 13], [26, 0, 13], [1, 1, 1],
  ])('a budget of %i on %s cores gives %i flakes', (count, cores, expected) => {
    expect(flakeBudget(count, cores)).toBe(expected);
  });

  it.each([
    [26, 0, 8], [26, -3, 8], [26, 1, 26], [26, 5, 26], [26, 0.5, 17], [1, 0, 1], [3, 0, 1], [26, Number.NaN, 8],
  ])('%i flakes at level %s show %i', (total, level, shown) => {
    expect(visibleFlakeCount(total, level)).toBe(shown);
  });
});

describe('the snow level', () => {
  it('rises as 1 - e^(-t/240)', () => {
    expect(snowLevelAt(0)).toBe(0);
    expect(snowLevelAt(-5)).toBe(0);
    expect(snowLevelAt(240)).toBeCloseTo(1 - Math.exp(-1), 12);
  });

  it('restarts when the conversation changes, keeps going when one is opened from none', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date('2026-12-24T10:00:00'));
    const { result, rerender } = renderHook(({ k, on }) => useSnowLevel(k, on), {
      initialProps: { k: null as string | null, on: true },
    });
    expect(result.current).toBe(0);
    act(() => vi.advanceTimersByTime(240_000));
    expect(result.current).toBeCloseTo(1 - Math.exp(-1), 3);
    rerender({ k: 'a', on: true });
    expect(result.current).toBeCloseTo(1 - Math.exp(-1), 3);
    act(() => vi.advanceTimersByTime(60_000));
    rerender({ k: 'b', on: true });
    act(() => vi.advanceTimersByTime(15_000));
    expect(result.current).toBeCloseTo(snowLevelAt(15), 3);
    rerender({ k: 'b', on: false });
    expect(result.current).toBe(0);
  });
});

describe('the page icon', () => {
  it('is replaced by one new link and put back afterwards', () => {
    document.head.innerHTML = '<link rel="icon" href="/favicon.ico"><link rel="apple-touch-icon" href="/icon.png"><link rel="stylesheet" href="/a.css">';
    const restore = swapIconLinks('data:image/png;base64,AAAA');
    const icons = () => [...document.head.querySelectorAll('link[rel*="icon"]')].map((l) => l.getAttribute('href'));
    expect(icons()).toEqual(['data:image/png;base64,AAAA']);
    expect(document.head.querySelector('link[rel="stylesheet"]')).not.toBeNull();
    restore();
    expect(icons()).toEqual(['/favicon.ico', '/icon.png']);
  });
});

describe('the Sentinel tell-it box in the season', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    Reflect.deleteProperty(window, 'matchMedia');
  });

  it.each([
    // Flakes shown at level 0 (30 %): the box's own 30 and the composer's 48, both halved on 4 cores.
    ['in season on 8 cores', '2026-12-20T10:00', 8, false, [9, 15], true],
    ['in season on 4 cores', '2026-12-20T10:00', 4, false, [5, 8], true],
    ['in season with reduced motion: frost, no snow', '2026-12-20T10:00', 8, true, [], true],
    ['out of season', '2027-02-01T10:00', 8, false, [], false],
  ])('%s', async (_name, when, cores, reduced, flakes, frost) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(when));
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(cores);
    Object.defineProperty(window, 'matchMedia', {
      configurable: true,
      value: () => ({ matches: reduced, addEventListener: () => undefined, removeEventListener: () => undefined }),
    });
    const { TellItBox } = await import('../src/sentinel/chat/TellItBox');
    const view = render(<TellItBox exchange="binance" watch />);
    const box = view.getByTestId('sentinel-tell-it');
    expect([...box.querySelectorAll('[data-snow]')].map((e) => Number(e.getAttribute('data-snow')))).toEqual(flakes);
    const chips = [...box.querySelectorAll('button')].filter((b) => b.textContent === 'How is it going?');
    expect(chips[0]!.classList.contains('ob-chip-frost')).toBe(frost);
    view.unmount();
  });
});

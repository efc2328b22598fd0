// An idle window rests: the holiday snow falls while someone works in the window and stands still a
// minute after the last input, falling again at the next one.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { AWAKE_AFTER_INPUT_MS, usePageAwake, useRestingMark } from '../src/shell/holiday';

describe('usePageAwake', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['pointermove', () => new PointerEvent('pointermove')],
    ['keydown', () => new KeyboardEvent('keydown', { key: 'a' })],
    ['wheel', () => new WheelEvent('wheel')],
  ])('rests after a minute without input and wakes on %s', (_name, input) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result } = renderHook(() => usePageAwake());
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(AWAKE_AFTER_INPUT_MS - 1));
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(false);
    act(() => void window.dispatchEvent(input()));
    expect(result.current).toBe(true);
    // Input keeps it awake: the minute counts from the last one.
    act(() => vi.advanceTimersByTime(AWAKE_AFTER_INPUT_MS / 2));
    act(() => void window.dispatchEvent(input()));
    act(() => vi.advanceTimersByTime(AWAKE_AFTER_INPUT_MS - 1));
    expect(result.current).toBe(true);
  });
});

describe('useRestingMark', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.documentElement.removeAttribute('data-resting');
  });

  it('marks the page resting a minute after the last input, so endless decorations pause, and unmarks it at the next', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { unmount } = renderHook(() => useRestingMark());
    expect(document.documentElement.hasAttribute('data-resting')).toBe(false);
    act(() => vi.advanceTimersByTime(AWAKE_AFTER_INPUT_MS));
    expect(document.documentElement.hasAttribute('data-resting')).toBe(true);
    act(() => void window.dispatchEvent(new PointerEvent('pointermove')));
    expect(document.documentElement.hasAttribute('data-resting')).toBe(false);
    act(() => vi.advanceTimersByTime(AWAKE_AFTER_INPUT_MS));
    unmount();
    expect(document.documentElement.hasAttribute('data-resting')).toBe(false);
  });

  it('the style sheet pauses the pulsing dots and glows of a resting page, never the busy spinners', () => {
    const css = readFileSync(resolve(__dirname, '../src/styles/animations.css'), 'utf8');
    const rule = /:root\[data-resting\]\s*:is\(([^)]*)\)\s*\{[^}]*animation-play-state:\s*paused/.exec(css);
    expect(rule).not.toBeNull();
    const paused = rule![1]!.split(',').map((s) => s.trim());
    expect(paused).toEqual(expect.arrayContaining(['.vorn-live-dot', '.vorn-god-pulse', '.vorn-feedback-pulse']));
    expect(paused).not.toContain('.vorn-busy-spin');
  });
});

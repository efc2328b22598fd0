// An idle window rests: the holiday snow falls while someone works in the window and stands still a
// minute after the last input, falling again at the next one.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AWAKE_AFTER_INPUT_MS, usePageAwake } from '../src/shell/holiday';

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

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hideSplash } from '../src/core/splash';

describe('hideSplash', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="vorn-splash"></div><div id="root"></div>';
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('fades the splash and removes it 300 ms later, acting only once', () => {
    const splash = document.getElementById('vorn-splash') as HTMLElement;
    expect(hideSplash()).toBe(true);
    expect(splash).toHaveClass('hidden');
    expect(hideSplash()).toBe(false);
    vi.advanceTimersByTime(299);
    expect(splash.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(splash.isConnected).toBe(false);
    expect(hideSplash()).toBe(false);
  });

  it('leaves a splash alone that its own script already hid', () => {
    const splash = document.getElementById('vorn-splash') as HTMLElement;
    splash.classList.add('hidden');
    expect(hideSplash()).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(splash.isConnected).toBe(true);
  });
});

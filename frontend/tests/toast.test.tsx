import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as sounds from '../src/core/sounds';
import { toast, Toaster, useToasts } from '../src/core/toast';

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-06-01T10:00:00Z'));
  });
  afterEach(() => {
    act(() => useToasts.setState({ toasts: [] }));
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('three raised in the same millisecond all show and each closes 4 s after its own push', () => {
    render(<Toaster />);
    act(() => {
      toast.success('Saved');
      toast.warn('Careful', 'Check the limit');
      toast.error('Failed');
    });
    expect(document.querySelectorAll('[data-tone]')).toHaveLength(3);
    const ids = useToasts.getState().toasts.map((t) => t.id);
    expect(new Set(ids).size).toBe(3);

    act(() => vi.advanceTimersByTime(2_000));
    act(() => toast.info('Later'));
    act(() => vi.advanceTimersByTime(1_999));
    expect(useToasts.getState().toasts).toHaveLength(4);
    act(() => vi.advanceTimersByTime(1));
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(['Later']);
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('closing by hand leaves the others, and the closed one\'s timer changes nothing', () => {
    render(<Toaster />);
    act(() => {
      toast.info('First');
      toast.info('Second');
    });
    const first = screen.getByText('First').closest('[role]') as HTMLElement;
    act(() => within(first).getByRole('button', { name: 'Dismiss' }).click());
    expect(screen.queryByText('First')).toBeNull();
    act(() => vi.advanceTimersByTime(1_000));
    act(() => toast.info('Third'));
    act(() => vi.advanceTimersByTime(3_000));
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(['Third']);
  });

  it('plays the tone\'s sound softly, and a toast without a body shows only its title', () => {
    const play = vi.spyOn(sounds, 'playSound');
    render(<Toaster />);
    act(() => {
      toast.success('a');
      toast.warn('b');
      toast.error('c', 'details');
      toast.info('d');
    });
    expect(play.mock.calls).toEqual([
      ['notify', { soft: true }],
      ['alert', { soft: true }],
      ['error', { soft: true }],
      ['notify', { soft: true }],
    ]);
    const plain = screen.getByText('a').closest('[role]') as HTMLElement;
    expect(plain.textContent).toBe('a✕');
    expect(screen.getByText('details')).toBeInTheDocument();
  });

  it('shows outside text as text', () => {
    render(<Toaster />);
    act(() => toast.error('<img src=x onerror=alert(1)>'));
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
  });
});

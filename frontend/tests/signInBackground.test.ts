// The sign-in screen's background clock: its endless animations are drawn a few times a second at the
// point of their own timelines, the slow glows once a second, and not at all while the window is
// hidden, unfocused or resting; the entrance animations are left to the style sheet. (Coming to rest
// without input is in signInScreenRest.test.tsx.)
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKGROUND_STEP_MS, runBackgroundClock } from '../src/shell/signin/backgroundClock';
import { FakeCSSAnimation, FakeKeyframeEffect } from './support/fakeAnimations';

const FEED_STEP = BACKGROUND_STEP_MS['vorn-feed-scroll'] ?? Number.NaN;

let focused = true;
let root: HTMLElement;
let animations: FakeCSSAnimation[];

function setVisibility(state: DocumentVisibilityState): void {
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state);
  document.dispatchEvent(new Event('visibilitychange'));
}

function animation(name: string, startAt = 0): FakeCSSAnimation {
  const el = document.createElement('div');
  root.appendChild(el);
  const a = new FakeCSSAnimation(name, el, startAt);
  animations.push(a);
  return a;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('CSSAnimation', FakeCSSAnimation);
  vi.stubGlobal('KeyframeEffect', FakeKeyframeEffect);
  focused = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  root = document.createElement('section');
  document.body.appendChild(root);
  animations = [];
  root.getAnimations = () => animations as unknown as Animation[];
});

afterEach(() => {
  root.remove();
  document.documentElement.removeAttribute('data-resting');
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the sign-in background clock', () => {
  it('draws each animation at its own rate, where its timeline stands', () => {
    const feed = animation('vorn-feed-scroll', 400);
    const aurora = animation('vorn-aurora', 7000);
    const entrance = animation('vorn-welcome-rise');
    const stop = runBackgroundClock(root);
    expect(feed.playState).toBe('paused');
    expect(aurora.playState).toBe('paused');
    expect(entrance.playState).toBe('running');

    vi.advanceTimersByTime(3000);
    // About eight frames a second for the feed, one for the glow; each at its start plus the time gone.
    expect(feed.drawn.length).toBeGreaterThanOrEqual(3000 / FEED_STEP - 1);
    expect(feed.drawn.length).toBeLessThanOrEqual(3000 / FEED_STEP);
    expect(aurora.drawn.length).toBeGreaterThanOrEqual(2);
    expect(aurora.drawn.length).toBeLessThanOrEqual(3);
    expect(feed.currentTime).toBeGreaterThan(400 + 3000 - 2 * FEED_STEP);
    expect(feed.currentTime).toBeLessThanOrEqual(400 + 3000);
    expect(aurora.currentTime).toBeGreaterThanOrEqual(7000 + 2000);
    expect(entrance.drawn).toEqual([]);

    stop();
    expect(feed.playState).toBe('running');
    const drawn = feed.drawn.length;
    vi.advanceTimersByTime(1000);
    expect(feed.drawn.length).toBe(drawn);
  });

  it.each([
    ['unfocused', () => { focused = false; window.dispatchEvent(new Event('blur')); }, () => { focused = true; window.dispatchEvent(new Event('focus')); }],
    ['resting', () => document.documentElement.setAttribute('data-resting', ''), () => document.documentElement.removeAttribute('data-resting')],
    ['hidden', () => setVisibility('hidden'), () => setVisibility('visible')],
  ])('stands still while %s and goes on from where it stood', async (_name, leave, back) => {
    const feed = animation('vorn-feed-scroll');
    const stop = runBackgroundClock(root);
    vi.advanceTimersByTime(1000);
    leave();
    await Promise.resolve(); // the attribute's observer
    vi.advanceTimersByTime(FEED_STEP);
    const stood = feed.currentTime;
    const drawn = feed.drawn.length;
    vi.advanceTimersByTime(60000);
    expect(feed.drawn.length).toBe(drawn);
    back();
    await Promise.resolve();
    vi.advanceTimersByTime(1000);
    expect(feed.currentTime).toBeGreaterThan(stood);
    expect(feed.currentTime).toBeLessThanOrEqual(stood + 1000);
    stop();
  });

  it('holds the feed under the pointer, as the style sheet does', () => {
    const feed = animation('vorn-feed-scroll');
    const dot = animation('vorn-pulse');
    const target = feed.effect.target as Element;
    const matches = target.matches.bind(target);
    let over = true;
    vi.spyOn(target, 'matches').mockImplementation((s: string) => (s === ':hover' ? over : matches(s)));
    const stop = runBackgroundClock(root);
    vi.advanceTimersByTime(2000);
    expect(feed.currentTime).toBe(0);
    expect(dot.currentTime).toBeGreaterThan(1500);
    over = false;
    vi.advanceTimersByTime(1000);
    expect(feed.currentTime).toBeGreaterThan(500);
    stop();
  });

  it('takes on an animation that appears later', () => {
    const stop = runBackgroundClock(root);
    vi.advanceTimersByTime(500);
    const late = animation('vorn-grad-shift', 100);
    vi.advanceTimersByTime(1000);
    expect(late.playState).toBe('paused');
    expect(late.currentTime).toBeGreaterThan(100 + 500);
    stop();
  });
});

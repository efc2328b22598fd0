// The sign-in screen waiting for a person: its background moves when the screen is seen or touched,
// slows to a stop a few seconds after the last input and then draws nothing, and the next input sets
// it going again from where it stood. The page's animations are stand-ins (happy-dom runs no CSS), one
// per animated element of the real screen, named as the style sheet names their keyframes.
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { SignInScreen } from '../src/shell/signin';
import { BACKGROUND_AWAKE_MS, BACKGROUND_STEP_MS } from '../src/shell/signin/backgroundClock';
import { FakeCSSAnimation, FakeKeyframeEffect } from './support/fakeAnimations';

const KEYFRAMES: ReadonlyArray<readonly [string, string]> = [
  ['.vorn-aurora', 'vorn-aurora'],
  ['.vorn-welcome-orb', 'vorn-welcome-float'],
  ['.vorn-feed-scroll', 'vorn-feed-scroll'],
  ['.vorn-live-dot', 'vorn-pulse'],
  ['.vorn-grad-text', 'vorn-grad-shift'],
  ['.vorn-welcome-rise', 'vorn-welcome-rise'],
];

let made: Map<Element, FakeCSSAnimation>;

function animationsUnder(this: Element): FakeCSSAnimation[] {
  const out: FakeCSSAnimation[] = [];
  for (const [selector, name] of KEYFRAMES) {
    for (const el of this.querySelectorAll(selector)) {
      let a = made.get(el);
      if (!a) {
        a = new FakeCSSAnimation(name, el);
        made.set(el, a);
      }
      out.push(a);
    }
  }
  return out;
}

const named = (name: string) => [...made.values()].filter((a) => a.animationName === name);
const feed = () => named('vorn-feed-scroll')[0] as FakeCSSAnimation;
const draws = () => [...made.values()].reduce((n, a) => n + a.drawn.length, 0);
const FEED_STEP = BACKGROUND_STEP_MS['vorn-feed-scroll'] ?? Number.NaN;

function showScreen(): void {
  render(<SignInScreen />);
  expect(screen.getByTestId('sign-in-screen')).toBeInTheDocument();
}

// Past the awake time, at rest and drawing nothing more.
function untilResting(): void {
  act(() => vi.advanceTimersByTime(BACKGROUND_AWAKE_MS + FEED_STEP));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('CSSAnimation', FakeCSSAnimation);
  vi.stubGlobal('KeyframeEffect', FakeKeyframeEffect);
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  made = new Map();
  Object.defineProperty(Element.prototype, 'getAnimations', { configurable: true, value: animationsUnder });
  useAuthStore.setState({ busy: false, error: null });
});

afterEach(() => {
  delete (Element.prototype as { getAnimations?: unknown }).getAnimations;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the sign-in screen waiting for a person', () => {
  it('moves its background when seen, slows to a stop without input and then draws nothing', () => {
    showScreen();
    act(() => vi.advanceTimersByTime(2000));
    for (const [, name] of KEYFRAMES.slice(0, 5)) {
      for (const a of named(name)) expect(a.drawn.length, name).toBeGreaterThan(0);
    }
    // The entrances stay with the style sheet.
    for (const a of named('vorn-welcome-rise')) expect(a.drawn).toEqual([]);
    const moving = feed().drawn.length;
    expect(moving).toBeGreaterThanOrEqual(2000 / FEED_STEP - 1);

    untilResting();
    const steps = feed().drawn.map((t, i, all) => t - (all[i - 1] ?? 0)).slice(moving);
    // Full steps first, then shorter ones as it slows: no sudden halt.
    expect(Math.max(...steps)).toBeCloseTo(FEED_STEP, 5);
    expect(steps.at(-2)).toBeLessThan(FEED_STEP / 2);

    const atRest = draws();
    act(() => vi.advanceTimersByTime(10 * 60_000));
    expect(draws()).toBe(atRest);
  });

  it.each([
    ['a pointer move', () => document.body.dispatchEvent(new PointerEvent('pointermove', { bubbles: true }))],
    ['a press', () => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))],
    ['a key', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }))],
    ['the wheel', () => document.body.dispatchEvent(new WheelEvent('wheel', { deltaY: 40, bubbles: true }))],
  ])('%s sets it going again from where it stood, until it rests again', (_name, touch) => {
    showScreen();
    untilResting();
    const stood = feed().currentTime;
    const atRest = draws();
    act(() => vi.advanceTimersByTime(60_000));
    expect(draws()).toBe(atRest);

    act(touch);
    act(() => vi.advanceTimersByTime(3000));
    expect(feed().currentTime).toBeGreaterThan(stood);
    expect(feed().currentTime).toBeLessThan(stood + 3000);
    expect(named('vorn-pulse')[0]?.drawn.length).toBeGreaterThan(0);

    untilResting();
    const again = draws();
    act(() => vi.advanceTimersByTime(60_000));
    expect(draws()).toBe(again);
  });

  it('stands still under a covering screen and starts afresh once uncovered', async () => {
    const cover = document.createElement('div');
    cover.setAttribute('data-covered', 'true');
    document.body.appendChild(cover);
    render(<SignInScreen />, { container: cover });
    act(() => vi.advanceTimersByTime(BACKGROUND_AWAKE_MS));
    expect(draws()).toBe(0);

    // Uncovered long after it appeared: seen only now, so it moves now.
    await act(async () => {
      cover.removeAttribute('data-covered');
      await Promise.resolve(); // the attribute's observer
    });
    act(() => vi.advanceTimersByTime(BACKGROUND_AWAKE_MS / 2));
    const halfway = feed().drawn.length;
    expect(halfway).toBeGreaterThan(0);
    act(() => vi.advanceTimersByTime(1000));
    expect(feed().drawn.length).toBeGreaterThan(halfway);
    cover.remove();
  });
});

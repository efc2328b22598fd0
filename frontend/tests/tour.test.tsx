import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import type { BridgeConnection } from '../src/core/bridge/types';
import { useUiIntents } from '../src/core/intents';
import { useOpenModals } from '../src/core/window/modals';
import { PENDING_TOUR_KEY, TOUR_COMPLETED_KEY } from '../src/shell/signin';
import { OnboardingTour, TOUR_AUTOSTARTED_KEY, TOUR_STEPS, placeCard, useTour } from '../src/shell/tour';

describe('where the card goes', () => {
  const VW = 1400;
  const VH = 900;
  const rect = (top: number, left: number, width: number, height: number) => ({ top, left, width, height });
  it.each([
    ['bottom, below the target', 'bottom', rect(10, 600, 100, 30), { kind: 'anchored', top: 56, left: 470 }],
    ['bottom, kept on screen', 'bottom', rect(850, 1350, 40, 40), { kind: 'anchored', top: 660, left: 1020 }],
    ['bottom, hidden target at the top left', 'bottom', rect(0, 0, 0, 0), { kind: 'anchored', top: 16, left: 16 }],
    ['top, above the target', 'top', rect(500, 600, 100, 30), { kind: 'anchored', bottom: 416, left: 470 }],
    ['right of the target', 'right', rect(100, 0, 400, 700), { kind: 'anchored', top: 140, left: 416 }],
    ['right, not above 60', 'right', rect(0, 0, 400, 700), { kind: 'anchored', top: 60, left: 416 }],
    ['right, kept on screen', 'right', rect(800, 1200, 150, 50), { kind: 'anchored', top: 660, left: 1020 }],
    ['left of the target', 'left', rect(100, 900, 500, 700), { kind: 'anchored', top: 140, left: 524 }],
    ['left, not beyond the edge', 'left', rect(100, 200, 500, 700), { kind: 'anchored', top: 140, left: 16 }],
    ['no target', 'bottom', null, { kind: 'centred' }],
  ] as const)('%s', (_name, placement, target, expected) => {
    expect(placeCard(placement, target, VW, VH)).toEqual(expected);
  });
});

function account(exchange: string): BridgeConnection {
  return { exchange, testnet: true };
}

const SESSION = { email: 'ada@example.com', name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 };

describe('the tour', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useTour.setState({ shown: false, step: 0 });
    useUiIntents.setState({ requestedModal: null });
    useAuthStore.setState({ session: null });
  });
  afterEach(() => {
    vi.useRealTimers();
    sessionStorage.clear();
    document.body.innerHTML = '';
  });

  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const step = () => screen.queryByTestId('tour')?.getAttribute('data-tour-step') ?? null;
  const requestStart = () => act(() => {
    window.dispatchEvent(new Event('vorn:start-tour'));
  });

  it('walks the five steps, back and forward, and finishing is remembered', () => {
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    requestStart();
    expect(step()).toBe('1');
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    const titles: string[] = [];
    for (let i = 0; i < TOUR_STEPS.length; i += 1) {
      titles.push(screen.getByRole('heading').textContent ?? '');
      if (i < TOUR_STEPS.length - 1) act(() => screen.getByRole('button', { name: 'Next' }).click());
    }
    expect(titles).toEqual([
      'AI Quantitative Co-Pilot', 'Live Terminal Dashboard', 'Connected Accounts & Mode', 'Emergency Kill Switch', 'Risk Limits & Safety Caps',
    ]);
    act(() => screen.getByRole('button', { name: 'Back' }).click());
    expect(step()).toBe('4');
    act(() => screen.getByRole('button', { name: 'Next' }).click());
    expect(localStorage.getItem(TOUR_COMPLETED_KEY)).toBeNull();
    act(() => screen.getByRole('button', { name: 'Finish' }).click());
    expect(step()).toBeNull();
    expect(localStorage.getItem(TOUR_COMPLETED_KEY)).toBe('true');
    // A request is still obeyed after completion.
    requestStart();
    expect(step()).toBe('1');
  });

  it.each(['Skip tutorial', 'Skip tour'])('"%s" ends and remembers the tour', (name) => {
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    requestStart();
    act(() => screen.getByRole('button', { name }).click());
    expect(step()).toBeNull();
    expect(localStorage.getItem(TOUR_COMPLETED_KEY)).toBe('true');
  });

  it('frames the marked target, and centres the card when there is none', () => {
    const target = document.createElement('div');
    target.setAttribute('data-tour', 'agent-chat');
    target.getBoundingClientRect = () => ({ top: 50, left: 0, width: 400, height: 600, bottom: 650, right: 400, x: 0, y: 50, toJSON: () => ({}) });
    document.body.appendChild(target);
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    requestStart();
    const frame = screen.getByTestId('tour-highlight');
    expect([frame.style.top, frame.style.left, frame.style.width, frame.style.height]).toEqual(['46px', '-4px', '408px', '608px']);
    expect(screen.getByRole('dialog').style.left).toBe('416px');
    act(() => screen.getByRole('button', { name: 'Next' }).click());
    expect(screen.queryByTestId('tour-highlight')).toBeNull();
    expect(screen.getByRole('dialog').style.transform).toBe('translate(-50%, -50%)');
  });

  it('a request while the settings are open starts about half a second after they close', () => {
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    act(() => useUiIntents.setState({ requestedModal: 'settings' }));
    requestStart();
    expect(step()).toBeNull();
    expect(sessionStorage.getItem(PENDING_TOUR_KEY)).toBe('true');
    advance(10_000);
    expect(step()).toBeNull();
    act(() => useUiIntents.setState({ requestedModal: null }));
    advance(449);
    expect(step()).toBeNull();
    advance(1);
    expect(step()).toBe('1');
    expect(sessionStorage.getItem(PENDING_TOUR_KEY)).toBeNull();
  });

  it('a deferred start waits again when a dialog opens during the half second', () => {
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    sessionStorage.setItem(PENDING_TOUR_KEY, 'true');
    act(() => useOpenModals.getState().opened());
    advance(3_000);
    act(() => useOpenModals.getState().closed());
    advance(200);
    act(() => useOpenModals.getState().opened());
    advance(300);
    expect(step()).toBeNull();
    act(() => useOpenModals.getState().closed());
    advance(450);
    expect(step()).toBe('1');
  });

  it('a deferred start is dropped once the tour was completed', () => {
    localStorage.setItem(TOUR_COMPLETED_KEY, 'true');
    sessionStorage.setItem(PENDING_TOUR_KEY, 'true');
    render(<OnboardingTour loaded connected={[account('binance')]} />);
    advance(5_000);
    expect(step()).toBeNull();
  });

  it('starts by itself once, 2.5 s after a signed-in user is seen without accounts', () => {
    useAuthStore.setState({ session: SESSION });
    const view = render(<OnboardingTour loaded connected={[]} />);
    advance(2_499);
    expect(step()).toBeNull();
    advance(1);
    expect(step()).toBe('1');
    expect(localStorage.getItem(TOUR_AUTOSTARTED_KEY)).toBe('true');
    // Closed by a reload: after a restart it does not start by itself again.
    view.unmount();
    useTour.setState({ shown: false, step: 0 });
    render(<OnboardingTour loaded connected={[]} />);
    advance(10_000);
    expect(step()).toBeNull();
  });

  it.each([
    ['an account connected within the 2.5 s', true, true],
    ['a list not loaded yet', false, false],
  ])('no automatic start with %s', (_name, loaded, connectLater) => {
    useAuthStore.setState({ session: SESSION });
    const view = render(<OnboardingTour loaded={loaded} connected={[]} />);
    advance(1_000);
    if (connectLater) view.rerender(<OnboardingTour loaded={loaded} connected={[account('okx')]} />);
    advance(10_000);
    expect(step()).toBeNull();
    expect(localStorage.getItem(TOUR_AUTOSTARTED_KEY)).toBeNull();
  });

  // The risk welcome's "Got it, continue" asks for the tour half a second after it closes, while the
  // automatic start's 2.5 s may still be running.
  it.each([
    ['skipped before the automatic start was due', 'Skip tutorial', null],
    ['on its third step when the automatic start was due', 'Next', '3'],
  ])('a tour asked for and %s is left as the user left it', (_name, press, expected) => {
    useAuthStore.setState({ session: SESSION });
    render(<OnboardingTour loaded connected={[]} />);
    advance(1_000);
    requestStart();
    expect(step()).toBe('1');
    act(() => screen.getByRole('button', { name: press }).click());
    if (press === 'Next') act(() => screen.getByRole('button', { name: press }).click());
    advance(10_000);
    expect(step()).toBe(expected);
  });

  // The user presses a control just as the tour is due. The release lands on what is on top then
  // (the tour's layer, once it is open), and the click goes to the element both the press and the
  // release were on: with the tour opened in between, not the control.
  describe('a press in progress when the tour is due', () => {
    const press = (control: Element) => act(() => {
      fireEvent.pointerDown(control, { pointerId: 1 });
    });
    const release = (control: Element, how: 'pointerUp' | 'pointerCancel') => act(() => {
      const under = screen.queryByTestId('tour') ?? control;
      fireEvent[how](under, { pointerId: 1 });
      if (how === 'pointerUp') fireEvent.click(under === control ? control : document.body);
    });

    it.each([
      ['released: the click reaches the control, then the tour opens', 'pointerUp', null, 1, '1'],
      ['cancelled (a touch that scrolls): the tour opens after it', 'pointerCancel', null, 0, '1'],
      ['released on a control that opens the settings: the tour waits for them to close', 'pointerUp', 'settings', 1, null],
    ] as const)('%s', (_name, how, opens, clicks, shownAfter) => {
      useAuthStore.setState({ session: SESSION });
      let clicked = 0;
      const onClick = () => {
        clicked += 1;
        if (opens) useUiIntents.setState({ requestedModal: opens });
      };
      render(
        <>
          <button type="button" onClick={onClick}>Markets</button>
          <OnboardingTour loaded connected={[]} />
        </>,
      );
      const control = screen.getByRole('button', { name: 'Markets' });
      advance(2_400);
      press(control);
      // The automatic start is due while the control is held.
      advance(600);
      expect(localStorage.getItem(TOUR_AUTOSTARTED_KEY)).toBe('true');
      expect(step()).toBeNull();
      release(control, how);
      expect(clicked).toBe(clicks);
      advance(0);
      expect(step()).toBe(shownAfter);
      if (opens) {
        advance(5_000);
        expect(step()).toBeNull();
        act(() => useUiIntents.setState({ requestedModal: null }));
        advance(450);
        expect(step()).toBe('1');
      }
    });

    it('a request made while two fingers are down waits for the last one', () => {
      render(<OnboardingTour loaded connected={[account('binance')]} />);
      act(() => {
        fireEvent.pointerDown(document.body, { pointerId: 7 });
        fireEvent.pointerDown(document.body, { pointerId: 8 });
      });
      requestStart();
      act(() => {
        fireEvent.pointerUp(document.body, { pointerId: 7 });
      });
      advance(1_000);
      expect(step()).toBeNull();
      act(() => {
        fireEvent.pointerUp(document.body, { pointerId: 8 });
      });
      advance(0);
      expect(step()).toBe('1');
    });
  });

  it('no automatic start while signed out', () => {
    render(<OnboardingTour loaded connected={[]} />);
    advance(10_000);
    expect(step()).toBeNull();
  });
});

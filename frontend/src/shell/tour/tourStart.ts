// When the tour starts: on request (deferred while a dialog is open), or by itself once for a
// signed-in user without any connected account.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';
import { useUiIntents } from '../../core/intents';
import { readStorage, writeStorage } from '../../core/storage';
import { isAnyDialogOpen, useOpenModals } from '../../core/window/modals';
import { PENDING_TOUR_KEY, TOUR_COMPLETED_KEY, readSession, removeSession, tourCompleted, writeSession } from '../signin/riskWelcome';

export const TOUR_AUTOSTARTED_KEY = 'vorn:tour-autostarted';
export const START_TOUR_EVENT = 'vorn:start-tour';

export const tourTiming = {
  pendingPollMs: 1_000,
  pendingSettleMs: 450,
  autoStartMs: 2_500,
};

export interface TourState {
  shown: boolean;
  step: number;
  start(): void;
  next(stepCount: number): void;
  back(): void;
  end(): void;
}

export const useTour = create<TourState>()((set, get) => ({
  shown: false,
  step: 0,
  start() {
    removeSession(PENDING_TOUR_KEY);
    set({ shown: true, step: 0 });
  },
  next(stepCount) {
    const { step } = get();
    if (step + 1 >= stepCount) get().end();
    else set({ step: step + 1 });
  },
  back() {
    set((s) => ({ step: Math.max(0, s.step - 1) }));
  },
  end() {
    writeStorage(TOUR_COMPLETED_KEY, 'true');
    set({ shown: false, step: 0 });
  },
}));

function dialogOpen(): boolean {
  return isAnyDialogOpen(useUiIntents.getState().requestedModal);
}

function pending(): boolean {
  return readSession(PENDING_TOUR_KEY) === 'true';
}

/**
 * "vorn:start-tour" starts the tour, or defers it until no dialog is open. A start never comes
 * under a press in progress: opened then, the tour would take the press's release, and the control
 * pressed would never get its click. It waits until every pointer is up and the click that follows
 * the release has been handled (the next task).
 */
export function useTourRequests(): void {
  useEffect(() => {
    const pressed = new Set<number>();
    let due: (() => void) | null = null;
    let afterRelease: ReturnType<typeof setTimeout> | null = null;
    const whenNoPress = (go: () => void) => {
      if (pressed.size > 0 || afterRelease !== null) {
        due = go;
        return;
      }
      due = null;
      go();
    };
    const released = () => {
      if (pressed.size > 0 || afterRelease !== null) return;
      afterRelease = setTimeout(() => {
        afterRelease = null;
        if (pressed.size > 0) return;
        const go = due;
        due = null;
        go?.();
      }, 0);
    };
    const onDown = (event: PointerEvent) => {
      pressed.add(event.pointerId);
    };
    const onUp = (event: PointerEvent) => {
      pressed.delete(event.pointerId);
      released();
    };
    // A release outside the window may never reach it.
    const onBlur = () => {
      pressed.clear();
      released();
    };

    const onStart = () => whenNoPress(() => {
      if (dialogOpen()) writeSession(PENDING_TOUR_KEY, 'true');
      else useTour.getState().start();
    });

    let waiting: ReturnType<typeof setTimeout> | null = null;
    const ready = () => pending() && !tourCompleted() && !dialogOpen() && !useTour.getState().shown;
    const test = () => {
      if (waiting !== null || !ready()) return;
      waiting = setTimeout(() => {
        waiting = null;
        if (ready()) {
          whenNoPress(() => {
            if (ready()) useTour.getState().start();
          });
        }
      }, tourTiming.pendingSettleMs);
    };

    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('pointerup', onUp, true);
    window.addEventListener('pointercancel', onUp, true);
    window.addEventListener('blur', onBlur);
    window.addEventListener(START_TOUR_EVENT, onStart);
    const stopIntents = useUiIntents.subscribe(test);
    const stopModals = useOpenModals.subscribe(test);
    const poll = setInterval(test, tourTiming.pendingPollMs);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('pointerup', onUp, true);
      window.removeEventListener('pointercancel', onUp, true);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener(START_TOUR_EVENT, onStart);
      stopIntents();
      stopModals();
      clearInterval(poll);
      if (waiting !== null) clearTimeout(waiting);
      if (afterRelease !== null) clearTimeout(afterRelease);
    };
  }, []);
}

/** Starts the tour once by itself for a signed-in user whose loaded account list is empty. */
export function useTourAutoStart(signedIn: boolean, loaded: boolean, accountCount: number): void {
  const count = useRef(accountCount);
  count.current = accountCount;
  useEffect(() => {
    if (!signedIn || !loaded || accountCount > 0) return undefined;
    if (tourCompleted() || readStorage(TOUR_AUTOSTARTED_KEY) === 'true') return undefined;
    const timer = setTimeout(() => {
      // The user may have been through the tour meanwhile, asked for by the risk welcome.
      if (count.current > 0 || tourCompleted()) return;
      writeStorage(TOUR_AUTOSTARTED_KEY, 'true');
      window.dispatchEvent(new Event(START_TOUR_EVENT));
    }, tourTiming.autoStartMs);
    return () => clearTimeout(timer);
  }, [signedIn, loaded, accountCount]);
}

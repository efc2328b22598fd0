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

/** "vorn:start-tour" starts the tour, or defers it until no dialog is open. */
export function useTourRequests(): void {
  useEffect(() => {
    const onStart = () => {
      if (dialogOpen()) writeSession(PENDING_TOUR_KEY, 'true');
      else useTour.getState().start();
    };
    window.addEventListener(START_TOUR_EVENT, onStart);
    return () => window.removeEventListener(START_TOUR_EVENT, onStart);
  }, []);

  useEffect(() => {
    let waiting: ReturnType<typeof setTimeout> | null = null;
    const ready = () => pending() && !tourCompleted() && !dialogOpen() && !useTour.getState().shown;
    const test = () => {
      if (waiting !== null || !ready()) return;
      waiting = setTimeout(() => {
        waiting = null;
        if (ready()) useTour.getState().start();
      }, tourTiming.pendingSettleMs);
    };
    const stopIntents = useUiIntents.subscribe(test);
    const stopModals = useOpenModals.subscribe(test);
    const poll = setInterval(test, tourTiming.pendingPollMs);
    return () => {
      stopIntents();
      stopModals();
      clearInterval(poll);
      if (waiting !== null) clearTimeout(waiting);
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

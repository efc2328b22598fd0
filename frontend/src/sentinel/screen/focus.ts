// The panel area's Sentinel focus: when the full screen opens by itself, when it is shown, and what
// the panels do while it is.
import { useEffect, useRef } from 'react';
import { useSessions } from '../../agent/sessions';
import { usePanels } from '../../shell/layout/panels';
import { isActive, isSentinelSessionActive, runKey } from '../record';
import { useSentinelStore } from '../store';
import { storedMinimizedRun, useSentinelScreen } from './screenStore';

export interface SentinelStage {
  /** Minimises the open chart workstation. */
  minimise(): void;
  /** Opens the chart workstation over the screen on an account, as the user's own opening. */
  openByUser(exchange: string, accountId?: string): void;
}

let stage: SentinelStage | null = null;

/** The chart workstation registers itself: the focus minimises it while shown, "Chart" opens it. */
export function registerSentinelStage(next: SentinelStage | null): void {
  stage = next;
}

export function sentinelStage(): SentinelStage | null {
  return stage;
}

/** Whether the Sentinel's screen is shown, with the focus rules applied. */
export function useSentinelFocus(): boolean {
  const record = useSentinelStore((s) => s.sentinel);
  const open = useSentinelScreen((s) => s.open);
  const minimizedRun = useSentinelScreen((s) => s.minimizedRun);
  const sessions = useSessions((s) => s.sessions);
  const currentId = useSessions((s) => s.currentId);
  const armed = isActive(record);
  const key = armed ? runKey(record) : '';
  const current = sessions.find((s) => s.id === currentId) ?? null;
  const inItsConversation = armed && isSentinelSessionActive(current, record, sessions);
  const shown = armed && open && inItsConversation;

  // A run without the screen closes it; a new run opens it once conversations are there.
  useEffect(() => {
    if (!armed) {
      if (useSentinelScreen.getState().open) useSentinelScreen.getState().close();
      return;
    }
    // The stored mark too: this store may have been filled before the user was known.
    if (!useSentinelScreen.getState().open && key !== minimizedRun && key !== storedMinimizedRun() && sessions.length > 0) {
      useSentinelScreen.setState({ open: true });
    }
  }, [armed, key, minimizedRun, sessions.length]);

  // Coming back to its conversation brings the screen back.
  const wasIn = useRef(inItsConversation);
  useEffect(() => {
    if (inItsConversation && !wasIn.current && !useSentinelScreen.getState().open) useSentinelScreen.getState().reopen();
    wasIn.current = inItsConversation;
  }, [inItsConversation]);

  useEffect(() => {
    useSentinelScreen.getState().setShown(shown);
    if (!shown) return;
    try {
      stage?.minimise();
    } catch {
      // the stage stays as it is
    }
    const panels = usePanels.getState();
    panels.show('agent');
    const visible = usePanels.getState().visible;
    if (!visible.account && !visible.market) panels.show('account');
  }, [shown]);

  useEffect(() => () => useSentinelScreen.getState().setShown(false), []);

  return shown;
}

// The panel area's Sentinel focus: when the full screen opens by itself, when it is shown, and what
// the panels do while it is.
import { useEffect, useRef } from 'react';
import { useSessions } from '../../agent/sessions';
import { usePanels } from '../../shell/layout/panels';
import { isActive, isSentinelSessionActive, runKey } from '../record';
import { useSentinelStore } from '../store';
import { useSentinelScreen } from './screenStore';

let minimiseStage: (() => void) | null = null;

/** The chart workstation registers how it is minimised; the focus minimises it while shown. */
export function registerStageMinimiser(minimise: (() => void) | null): void {
  minimiseStage = minimise;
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
    if (!useSentinelScreen.getState().open && key !== minimizedRun && sessions.length > 0) {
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
      minimiseStage?.();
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

// The market stage's auto-close: an agent-opened, unpinned stage settles 15 s after the agent's last
// chart activity once `idle` holds (no turn running, pointer not over it).
import { useMarketStage } from './marketStage';

export const AUTO_CLOSE_MS = 15_000;

/** Starts the timer; returns its stop. `onRestart` hears each restart (for the shrinking bar). */
export function autoCloseTimer(idle: () => boolean, onRestart?: (startedAt: number | null) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const eligible = () => {
    const s = useMarketStage.getState();
    return s.open && s.by === 'agent' && !s.pinned;
  };
  const arm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (!eligible()) {
      onRestart?.(null);
      return;
    }
    onRestart?.(Date.now());
    timer = setTimeout(() => {
      timer = null;
      if (!eligible()) return;
      if (!idle()) {
        // The full period starts over once idle (the turn ended, the pointer left).
        timer = setTimeout(function wait() {
          timer = idle() ? null : setTimeout(wait, 500);
          if (timer === null) arm();
        }, 500);
        return;
      }
      useMarketStage.getState().settle();
    }, AUTO_CLOSE_MS);
  };
  const unsubscribe = useMarketStage.subscribe((s, prev) => {
    if (s.activity !== prev.activity || s.open !== prev.open || s.pinned !== prev.pinned || s.by !== prev.by) arm();
  });
  arm();
  return () => {
    unsubscribe();
    if (timer !== null) clearTimeout(timer);
  };
}

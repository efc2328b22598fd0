// Agent actions waiting for the user's approval arrive one event each. The interface shows one at a
// time; the others wait here in arrival order (one per id) and the next is shown once the shown one
// is answered.
import { useUiIntents, type PendingApproval } from '../../core/intents';
import { registerUserReset } from '../../core/userChange';

let waiting: PendingApproval[] = [];

export function queuedApprovals(): readonly PendingApproval[] {
  return waiting;
}

/** A `ui-action-approval` row: shown now when nothing is, else queued (a repeated id is kept once). */
export function enqueueApproval(row: unknown): void {
  if (typeof row !== 'object' || row === null) return;
  const r = row as Record<string, unknown>;
  if (r.id === undefined || r.id === null) return;
  const approval: PendingApproval = { id: String(r.id), action_type: String(r.action_type ?? ''), payload: r.payload ?? null };
  const shown = useUiIntents.getState().pendingApproval;
  if (shown === null) {
    useUiIntents.getState().setPendingApproval(approval);
    return;
  }
  if (shown.id === approval.id || waiting.some((a) => a.id === approval.id)) return;
  waiting = [...waiting, approval];
}

/** Moves the next waiting row up whenever the shown one is answered. Returns its remover. */
export function followApprovals(): () => void {
  return useUiIntents.subscribe((state, previous) => {
    if (state.pendingApproval !== null || previous.pendingApproval === null || waiting.length === 0) return;
    const [next, ...rest] = waiting;
    waiting = rest;
    if (next) useUiIntents.getState().setPendingApproval(next);
  });
}

export function resetApprovals(): void {
  waiting = [];
}

// The queue empties first: clearing the shown approval while others wait would move the next one up.
registerUserReset('waiting', resetApprovals);
registerUserReset('useUiIntents', () => useUiIntents.setState({ pendingApproval: null }));

// What Auto Mode needs of the approval gate and the agent client: a run that ends declines what
// waits for the user, and while a run is live every order is asked about, so its trade limit judges
// it even under auto-approve (orders within the limits are then approved as the settings say).
import { appServerClient } from '../agent/appServerClient';
import { useApprovalGate } from '../agent/approvalGate';
import { activeAutoRuns, useAutoRunStore } from './runStore';

export function declineQueuedApprovals(): void {
  try {
    useApprovalGate.getState().declineAll();
  } catch (err) {
    console.warn('[insomnia] declining queued approvals failed:', err);
  }
}

/** Whether a run of this window is live: its thread must ask before each order. */
export function liveRunHoldsApprovals(): boolean {
  return activeAutoRuns(useAutoRunStore.getState().runs).some((run) => run.runner !== 'server');
}

let held: (() => void) | null = null;

/** Threads and turns ask before their tools act while a run is live ("on-request"). */
export function holdApprovalsWhileRunsLive(): void {
  held ??= appServerClient.holdApprovals(liveRunHoldsApprovals);
}

// What Auto Mode needs of the approval gate: a run that ends declines what waits for the user.
import { useApprovalGate } from '../agent/approvalGate';

export function declineQueuedApprovals(): void {
  try {
    useApprovalGate.getState().declineAll();
  } catch (err) {
    console.warn('[insomnia] declining queued approvals failed:', err);
  }
}

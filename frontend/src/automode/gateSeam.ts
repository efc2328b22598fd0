// What Auto Mode needs of the approval gate. The gate's queue may not be there yet; without it
// there is nothing queued to decline.
import { useApprovalGate } from '../agent/approvalGate';

export function declineQueuedApprovals(): void {
  const gate = useApprovalGate.getState() as unknown as { declineAll?: () => void };
  try {
    gate.declineAll?.();
  } catch (err) {
    console.warn('[insomnia] declining queued approvals failed:', err);
  }
}

// Opening the Sentinel arm dialog from outside its header control (the agent's arm block, the
// Auto Mode card). Trading on its own stays the user's decision: this only opens the dialog.
import { useSentinelStore } from './store';

export interface ArmRequest {
  exchange?: string;
  directive?: string;
}

export function openArmModal(request: ArmRequest = {}): void {
  const directive = typeof request.directive === 'string' && request.directive.trim() ? request.directive : undefined;
  useSentinelStore.getState().openArmModal(directive);
}

// The Sentinel arm dialog, where the user confirms what the agent proposed. Until it arrives
// nothing is armed.

export interface ArmRequest {
  exchange?: string;
  directive?: string;
}

export function openArmModal(_request: ArmRequest): void {}

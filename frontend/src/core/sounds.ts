// Every component plays its sounds through `playSound`. The synthesiser and the sound settings are
// not built yet; until then a call plays nothing, and callers (toasts) are already wired to it.

export type SoundName =
  | 'tap' | 'send' | 'reply' | 'notify' | 'dismiss' | 'error' | 'approvalNeeded' | 'approved'
  | 'declined' | 'orderFilled' | 'rejected' | 'profit' | 'loss' | 'connected' | 'disconnected'
  | 'sentinelArmed' | 'sentinelDisarmed' | 'sentinelPaused' | 'sentinelResumed' | 'scan' | 'alert'
  | 'autoStart' | 'autoStop' | 'killSwitchHalt' | 'killSwitchFlatten' | 'killSwitchOff'
  | 'micStart' | 'micStop';

export interface PlayFlags {
  /** Play even with sounds or button clicks turned off. */
  force?: boolean;
  /** Drop it when another sound started just before. */
  soft?: boolean;
}

export function playSound(_name: SoundName, _flags: PlayFlags = {}): void {
  // never throws
}

// The table of sounds: each a level and a few notes for the synthesiser.

export type Voice = 'glass' | 'sub' | 'pad' | 'thump' | 'tick';

export interface Note {
  /** Start, seconds from the beginning of the sound. */
  t: number;
  /** Frequency in Hz (default by voice). */
  f?: number;
  /** Length in seconds (tick and thump have fixed lengths). */
  d?: number;
  g?: number;
  v?: Voice;
  /** false: a glass note starts without its click. */
  tick?: boolean;
}

export interface Recipe {
  level: number;
  notes: readonly Note[];
}

export const SOUND_NAMES = [
  'tap', 'send', 'reply', 'notify', 'dismiss', 'error', 'approvalNeeded', 'approved', 'declined',
  'orderFilled', 'rejected', 'profit', 'loss', 'connected', 'disconnected', 'sentinelArmed',
  'sentinelDisarmed', 'sentinelPaused', 'sentinelResumed', 'scan', 'alert', 'autoStart', 'autoStop',
  'killSwitchHalt', 'killSwitchFlatten', 'killSwitchOff', 'micStart', 'micStop',
] as const;

export type SoundName = (typeof SOUND_NAMES)[number];

// Note helpers: glass (n), sub, pad, thump, tick.
const n = (t: number, f: number, d: number, g?: number, tick?: false): Note =>
  ({ t, f, d, ...(g === undefined ? {} : { g }), ...(tick === undefined ? {} : { tick }) });
const sub = (t: number, f: number, d: number, g: number): Note => ({ t, f, d, g, v: 'sub' });
const pad = (t: number, f: number, d: number, g: number): Note => ({ t, f, d, g, v: 'pad' });
const thump = (t: number, g?: number): Note => ({ t, v: 'thump', ...(g === undefined ? {} : { g }) });
const tick = (t: number, g: number): Note => ({ t, v: 'tick', g });

export const RECIPES: Readonly<Record<SoundName, Recipe>> = {
  tap: { level: 0.34, notes: [tick(0, 0.9), n(0, 1174.66, 0.045, 0.35, false)] },
  send: { level: 0.42, notes: [n(0, 587.33, 0.14)] },
  reply: { level: 0.46, notes: [n(0, 1174.66, 0.32, 0.8), sub(0, 293.66, 0.3, 0.3)] },
  notify: { level: 0.42, notes: [n(0, 880, 0.12, 0.8), n(0.1, 1174.66, 0.28, 0.8)] },
  dismiss: { level: 0.32, notes: [n(0, 1174.66, 0.08, 0.7), n(0.07, 880, 0.12, 0.6)] },
  error: { level: 0.5, notes: [n(0, 622.25, 0.1), n(0, 587.33, 0.1, undefined, false), n(0.12, 440, 0.26, 0.9)] },
  approvalNeeded: { level: 0.58, notes: [n(0, 880, 0.16), n(0.13, 1174.66, 0.42), pad(0.13, 1174.66, 0.5, 0.25)] },
  approved: { level: 0.56, notes: [n(0, 587.33, 0.14), n(0.11, 880, 0.3), sub(0, 293.66, 0.25, 0.35)] },
  declined: { level: 0.48, notes: [n(0, 880, 0.13), n(0.11, 587.33, 0.28)] },
  orderFilled: { level: 0.58, notes: [n(0, 587.33, 0.1), n(0.09, 880, 0.1), n(0.2, 880, 0.3, 0.85), sub(0.2, 293.66, 0.3, 0.3)] },
  rejected: {
    level: 0.6,
    notes: [n(0, 622.25, 0.12), n(0, 587.33, 0.12, undefined, false), n(0.14, 440, 0.32, 0.9), sub(0.14, 220, 0.3, 0.4)],
  },
  profit: {
    level: 0.62,
    notes: [n(0, 587.33, 0.12), n(0.1, 880, 0.14), n(0.2, 1174.66, 0.45), n(0.2, 1760, 0.3, 0.25, false), pad(0.2, 1174.66, 0.55, 0.2)],
  },
  loss: { level: 0.52, notes: [n(0, 880, 0.16), n(0.14, 698.46, 0.18), n(0.3, 587.33, 0.42), sub(0.3, 293.66, 0.4, 0.35)] },
  connected: { level: 0.52, notes: [n(0, 587.33, 0.12), n(0.1, 739.99, 0.12), n(0.2, 880, 0.4)] },
  disconnected: { level: 0.48, notes: [n(0, 880, 0.12), n(0.1, 739.99, 0.12), n(0.2, 587.33, 0.4)] },
  sentinelArmed: {
    level: 0.58,
    notes: [
      n(0, 587.33, 0.12), n(0.11, 880, 0.12), n(0.22, 1174.66, 0.5), pad(0.22, 1174.66, 1.3, 0.3),
      pad(0.3, 880, 1.2, 0.2), sub(0.22, 293.66, 0.8, 0.3),
    ],
  },
  sentinelDisarmed: { level: 0.52, notes: [n(0, 1174.66, 0.12), n(0.11, 880, 0.12), n(0.22, 587.33, 0.45), sub(0.22, 293.66, 0.5, 0.35)] },
  sentinelPaused: { level: 0.44, notes: [n(0, 880, 0.12), n(0.11, 739.99, 0.3)] },
  sentinelResumed: { level: 0.44, notes: [n(0, 739.99, 0.12), n(0.11, 880, 0.3)] },
  scan: { level: 0.2, notes: [tick(0, 0.5), n(0, 1174.66, 0.06, 0.3, false)] },
  alert: { level: 0.62, notes: [n(0, 1174.66, 0.12), n(0.16, 1174.66, 0.12), n(0.32, 880, 0.3), sub(0.32, 440, 0.3, 0.3)] },
  autoStart: { level: 0.52, notes: [n(0, 880, 0.12), n(0.11, 1174.66, 0.35), pad(0.11, 1174.66, 0.7, 0.25)] },
  autoStop: { level: 0.48, notes: [n(0, 1174.66, 0.12), n(0.11, 880, 0.35)] },
  killSwitchHalt: { level: 0.74, notes: [n(0, 1174.66, 0.12), n(0.14, 880, 0.12), n(0.28, 587.33, 0.4), thump(0.28)] },
  killSwitchFlatten: {
    level: 0.8,
    notes: [n(0, 1174.66, 0.12), n(0.14, 880, 0.12), n(0.28, 587.33, 0.4), thump(0.28), thump(0.46, 0.8), sub(0.28, 146.83, 0.6, 0.4)],
  },
  killSwitchOff: { level: 0.54, notes: [n(0, 440, 0.14), n(0.12, 587.33, 0.14), n(0.24, 880, 0.4), sub(0.24, 293.66, 0.4, 0.3)] },
  micStart: { level: 0.4, notes: [n(0, 587.33, 0.09), n(0.085, 880, 0.14)] },
  micStop: { level: 0.4, notes: [n(0, 880, 0.09), n(0.085, 587.33, 0.15)] },
};

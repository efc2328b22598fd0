// The sound settings, kept in browser storage. The player reads them on every sound; the audio graph
// follows `volume` by subscribing to this store.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../storage';

export const SOUNDS_STORAGE_KEY = 'vorn:sounds';

export interface SoundSettings {
  enabled: boolean;
  uiClicks: boolean;
  /** 0 to 1. */
  volume: number;
}

export const DEFAULT_SOUND_SETTINGS: Readonly<SoundSettings> = Object.freeze({
  enabled: true,
  uiClicks: true,
  volume: 0.8,
});

export interface SoundsState extends SoundSettings {
  setEnabled(enabled: boolean): void;
  setUiClicks(uiClicks: boolean): void;
  setVolume(volume: number): void;
}

/** Each field is taken on its own; a wrong or missing one keeps its default. */
export function loadSoundSettings(): SoundSettings {
  const settings: SoundSettings = { ...DEFAULT_SOUND_SETTINGS };
  const raw = readStorage(SOUNDS_STORAGE_KEY);
  if (raw === null) return settings;
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return settings;
  }
  if (typeof stored !== 'object' || stored === null) return settings;
  const { enabled, uiClicks, volume } = stored as Record<string, unknown>;
  if (typeof enabled === 'boolean') settings.enabled = enabled;
  if (typeof uiClicks === 'boolean') settings.uiClicks = uiClicks;
  if (typeof volume === 'number' && volume >= 0 && volume <= 1) settings.volume = volume;
  return settings;
}

export function clampVolume(volume: number): number {
  if (Number.isNaN(volume)) return 0;
  return Math.min(1, Math.max(0, volume));
}

export const useSounds = create<SoundsState>()((set, get) => {
  function save(change: Partial<SoundSettings>): void {
    set(change);
    const { enabled, uiClicks, volume } = get();
    // A failed save keeps the values in memory.
    writeStorage(SOUNDS_STORAGE_KEY, JSON.stringify({ enabled, uiClicks, volume }));
  }
  return {
    ...loadSoundSettings(),
    setEnabled: (enabled) => save({ enabled }),
    setUiClicks: (uiClicks) => save({ uiClicks }),
    setVolume: (volume) => save({ volume: clampVolume(volume) }),
  };
});

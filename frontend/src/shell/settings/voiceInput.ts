// Whether the message box offers speech input: the user's own choice, kept in browser storage, and
// the backend's offer, asked on the App root's tick.
import { create } from 'zustand';
import { apiGet, apiUrl, isObject, send } from '../../core/bridge/http';
import { isDesktop } from '../../core/shellBridge';
import { readStorage, writeStorage } from '../../core/storage';

export const VOICE_ENABLED_KEY = 'orbeline.voice.enabled';
export const VOICE_DISCLOSED_KEY = 'orbeline.voice.disclosed';

export interface VoiceInputState {
  localEnabled: boolean;
  serverEnabled: boolean;
  /** localEnabled and serverEnabled: what the dictation controls read. */
  enabled: boolean;
  disclosed: boolean;
  setEnabled(on: boolean): void;
  markDisclosed(): void;
  syncServerStatus(): Promise<void>;
}

function initialLocal(): boolean {
  const stored = readStorage(VOICE_ENABLED_KEY);
  return stored === null ? true : stored === '1';
}

async function fetchFeatures(): Promise<unknown> {
  if (isDesktop()) return apiGet('/features');
  const reply = await send(apiUrl('/features'));
  return reply.ok ? JSON.parse(reply.text) : null;
}

/** The speech-input entry of a /features answer, or null when the answer names none. */
export function voiceFeature(answer: unknown): { enabled?: unknown } | null {
  if (!isObject(answer) || answer.ok !== true || !isObject(answer.features)) return null;
  const { voice_transcription: transcription, voice_input: input } = answer.features;
  if (isObject(transcription)) return transcription;
  if (isObject(input)) return input;
  return null;
}

export const useVoiceInput = create<VoiceInputState>()((set, get) => ({
  localEnabled: initialLocal(),
  serverEnabled: false,
  enabled: false,
  disclosed: readStorage(VOICE_DISCLOSED_KEY) === '1',

  setEnabled(on) {
    writeStorage(VOICE_ENABLED_KEY, on ? '1' : '0');
    set({ localEnabled: on, enabled: on && get().serverEnabled });
  },

  markDisclosed() {
    writeStorage(VOICE_DISCLOSED_KEY, '1');
    set({ disclosed: true });
  },

  async syncServerStatus() {
    let entry: { enabled?: unknown } | null;
    try {
      entry = voiceFeature(await fetchFeatures());
    } catch {
      return;
    }
    if (!entry) return;
    const serverEnabled = Boolean(entry.enabled);
    set({ serverEnabled, enabled: get().localEnabled && serverEnabled });
  },
}));

/** Microphone capture and a media recorder: what dictation needs of the web view. */
export function speechInputSupported(): boolean {
  if (typeof navigator === 'undefined' || typeof window === 'undefined') return false;
  const media = navigator.mediaDevices as MediaDevices | undefined;
  return typeof media?.getUserMedia === 'function' && typeof (window as { MediaRecorder?: unknown }).MediaRecorder === 'function';
}

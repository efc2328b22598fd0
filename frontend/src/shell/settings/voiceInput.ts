// Whether the message box offers speech input: the user's own choice, kept in browser storage, and
// the backend's offer, asked on the App root's tick. Both belong to the signed-in user: the choice
// and the consent to the notice are stored under keys of that user, and the offer is asked again
// for the next user.
import { create } from 'zustand';
import { useAuthStore } from '../../account/auth';
import { userHash } from '../../core/backend';
import { apiGet, apiUrl, isObject, send } from '../../core/bridge/http';
import { isDesktop } from '../../core/shellBridge';
import { readRecord } from '../../core/schema';
import { readStorage, writeStorage } from '../../core/storage';
import { z } from '../../core/zod';
import { registerUserReset, sameUser, userTag } from '../../core/userChange';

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

/** The key of the signed-in user (the bare key while nobody is), as the session names them. */
function keyOf(key: string): string {
  const email = useAuthStore.getState().session?.email;
  return email ? `${key}.${userHash(email)}` : key;
}

/** The signed-in user's stored choice and consent. */
function storedChoices(): { localEnabled: boolean; disclosed: boolean } {
  const stored = readStorage(keyOf(VOICE_ENABLED_KEY));
  return { localEnabled: stored === null ? true : stored === '1', disclosed: readStorage(keyOf(VOICE_DISCLOSED_KEY)) === '1' };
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

const voiceFlagSchema = z.object({ enabled: z.boolean() });

export const useVoiceInput = create<VoiceInputState>()((set, get) => ({
  ...storedChoices(),
  serverEnabled: false,
  enabled: false,

  setEnabled(on) {
    writeStorage(keyOf(VOICE_ENABLED_KEY), on ? '1' : '0');
    set({ localEnabled: on, enabled: on && get().serverEnabled });
  },

  markDisclosed() {
    writeStorage(keyOf(VOICE_DISCLOSED_KEY), '1');
    set({ disclosed: true });
  },

  async syncServerStatus() {
    const tag = userTag();
    let entry: { enabled?: unknown } | null;
    try {
      entry = voiceFeature(await fetchFeatures());
    } catch {
      return;
    }
    // An offer asked for the previous user is not this user's.
    if (!entry || !sameUser(tag)) return;
    // A flag that is no boolean ("false" is not off, nor on) is refused and changes nothing.
    const offer = readRecord(entry, voiceFlagSchema, 'dictation flag');
    if (!offer) return;
    set({ serverEnabled: offer.enabled, enabled: get().localEnabled && offer.enabled });
  },
}));

// The next user's own choice and consent; the backend's offer is asked again for them.
function readForUser(): void {
  useVoiceInput.setState({ ...storedChoices(), serverEnabled: false, enabled: false });
}
registerUserReset('useVoiceInput', readForUser);
// The page learns who is signed in after this module loaded (a session kept from the last start).
useAuthStore.subscribe((state, previous) => {
  if (state.session?.email !== previous.session?.email) useVoiceInput.setState(storedChoices());
});

/** Microphone capture and a media recorder: what dictation needs of the web view. */
export function speechInputSupported(): boolean {
  if (typeof navigator === 'undefined' || typeof window === 'undefined') return false;
  const media = navigator.mediaDevices as MediaDevices | undefined;
  return typeof media?.getUserMedia === 'function' && typeof (window as { MediaRecorder?: unknown }).MediaRecorder === 'function';
}

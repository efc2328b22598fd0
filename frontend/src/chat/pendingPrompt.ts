// A text, and optionally a picture, that other screens hand to the chat composer; the composer takes
// them and clears them. Nothing is sent until the user sends it.
import { create } from 'zustand';
import { registerStoreReset } from '../core/userChange';

export interface PrefillImage {
  name: string;
  dataUrl: string;
}

export interface PendingPromptState {
  pending: string | null;
  pendingImage: PrefillImage | null;
  setPending(text: string | null, image?: PrefillImage | null): void;
  /** The text, cleared. */
  consume(): string | null;
  /** The picture, cleared. */
  consumeImage(): PrefillImage | null;
}

export const usePendingPrompt = create<PendingPromptState>()((set, get) => ({
  pending: null,
  pendingImage: null,
  setPending: (pending, image) => set({ pending, ...(image !== undefined ? { pendingImage: image } : {}) }),
  consume() {
    const text = get().pending;
    if (text !== null) set({ pending: null });
    return text;
  },
  consumeImage() {
    const image = get().pendingImage;
    if (image !== null) set({ pendingImage: null });
    return image;
  },
}));

/** The same store under the name the chat's writers use. */
export const usePromptPrefill = usePendingPrompt;

// A prompt queued by the previous user is never sent for the next one.
registerStoreReset('usePendingPrompt', usePendingPrompt);

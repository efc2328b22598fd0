// A text other screens hand to the chat composer; the composer takes it and clears it. Nothing is
// sent until the user sends it.
import { create } from 'zustand';
import { registerStoreReset } from '../core/userChange';

export interface PendingPromptState {
  pending: string | null;
  setPending(text: string | null): void;
}

export const usePendingPrompt = create<PendingPromptState>()((set) => ({
  pending: null,
  setPending: (pending) => set({ pending }),
}));

// A prompt queued by the previous user is never sent for the next one.
registerStoreReset('usePendingPrompt', usePendingPrompt);

// A text other screens hand to the chat composer; the composer takes it and clears it. Nothing is
// sent until the user sends it.
import { create } from 'zustand';

export interface PendingPromptState {
  pending: string | null;
  setPending(text: string | null): void;
}

export const usePendingPrompt = create<PendingPromptState>()((set) => ({
  pending: null,
  setPending: (pending) => set({ pending }),
}));

// Messages that never left because their conversation was closed on the way: each waits here for
// the composer of the conversation it was written in, which takes it back into its text.
import { create } from 'zustand';
import { registerStoreReset } from '../core/userChange';

export interface UnsentDraftsState {
  /** By conversation id ('' for the chat without a conversation). */
  drafts: Record<string, string>;
  put(conversation: string | null, text: string): void;
  /** The conversation's text, cleared; null when none waits. */
  take(conversation: string | null): string | null;
}

export const useUnsentDrafts = create<UnsentDraftsState>()((set, get) => ({
  drafts: {},
  put(conversation, text) {
    const key = conversation ?? '';
    const before = get().drafts[key];
    set({ drafts: { ...get().drafts, [key]: before ? `${before}\n\n${text}` : text } });
  },
  take(conversation) {
    const key = conversation ?? '';
    const text = get().drafts[key];
    if (text === undefined) return null;
    const rest = { ...get().drafts };
    delete rest[key];
    set({ drafts: rest });
    return text;
  },
}));

// The previous user's words are never put in the next user's composer.
registerStoreReset('useUnsentDrafts', useUnsentDrafts);

// Whether the command palette is open. Tiny on purpose: the App root's shortcuts toggle it from the
// first screen, while the palette itself loads with the chat.
import { create } from 'zustand';

export interface CommandPaletteState {
  isOpen: boolean;
  open(): void;
  close(): void;
  toggle(): void;
}

// Holds no user data: only whether a panel is open.
export const useCommandPalette = create<CommandPaletteState>()((set, get) => ({
  isOpen: false,
  open: () => set({ isOpen: true }),
  close: () => set({ isOpen: false }),
  toggle: () => set({ isOpen: !get().isOpen }),
}));

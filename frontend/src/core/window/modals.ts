import { useEffect } from 'react';
import { create } from 'zustand';

interface OpenModalsState {
  openModals: number;
  opened(): void;
  closed(): void;
}

/** How many dialogs are open; the guided tour waits for none. */
export const useOpenModals = create<OpenModalsState>()((set) => ({
  openModals: 0,
  opened: () => set((s) => ({ openModals: s.openModals + 1 })),
  closed: () => set((s) => ({ openModals: Math.max(0, s.openModals - 1) })),
}));

/** Counts the calling dialog as open while `open` is true and it is mounted. */
export function useModalRegistration(open: boolean): void {
  useEffect(() => {
    if (!open) return undefined;
    const { opened, closed } = useOpenModals.getState();
    opened();
    return closed;
  }, [open]);
}

export function isAnyDialogOpen(requestedModal?: string | null): boolean {
  if (requestedModal) return true;
  if (useOpenModals.getState().openModals > 0) return true;
  return typeof document !== 'undefined' && document.querySelector('[role="dialog"]') !== null;
}

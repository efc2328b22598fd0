import { useEffect, useRef, type RefObject } from 'react';
import { create } from 'zustand';
import { isComposingKey } from '../composition';
import { useAuthStore } from '../../account/auth';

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

// ---------------------------------------------------------------------------------------------
// The dialog stack: keys and focus belong to the top dialog only.

/** Confirm dialogs are drawn above every other dialog, so they are on top whenever open. */
export type DialogLayer = 'dialog' | 'confirm';

interface StackEntry {
  id: number;
  layer: DialogLayer;
  panel: HTMLElement | null;
}

interface DialogStackState {
  /** Open dialogs, the top one last. */
  entries: StackEntry[];
}

export const useDialogStack = create<DialogStackState>()(() => ({ entries: [] }));

function ordered(entries: StackEntry[]): StackEntry[] {
  const rank = (e: StackEntry) => (e.layer === 'confirm' ? 1 : 0);
  return [...entries].sort((a, b) => rank(a) - rank(b) || a.id - b.id);
}

export function topDialog(): StackEntry | null {
  return useDialogStack.getState().entries.at(-1) ?? null;
}

/** Whether a control at `element` can be reached now: no dialog is open, or it is in the top one. */
export function reachableUnderDialogs(entries: StackEntry[], element: Element | null): boolean {
  const top = entries.at(-1);
  return !top || (top.panel !== null && element !== null && top.panel.contains(element));
}

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])',
].join(', ');

export function focusables(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[hidden], [inert]'));
}

/**
 * The control a dialog starts on: one marked `data-autofocus` (the safe answer of a dangerous
 * question), else the first control of its body (`data-dialog-body`), else its first control.
 */
export function initialFocusOf(panel: HTMLElement): HTMLElement | null {
  const marked = panel.querySelector<HTMLElement>('[data-autofocus]');
  if (marked) return marked;
  const body = panel.querySelector<HTMLElement>('[data-dialog-body]');
  return (body && focusables(body)[0]) ?? focusables(panel)[0] ?? null;
}

let nextDialogId = 1;

function signedInUser(): string | null {
  const session = useAuthStore.getState().session;
  return session ? (session.email ?? '') : null;
}

/**
 * What every dialog does while open: it joins the stack; Escape closes it only while it is the top
 * dialog; it takes the focus and keeps Tab inside; and it closes when the signed-in user changes
 * (sign-out included), since what it shows or edits belongs to that user.
 */
export function useDialog(open: boolean, onClose: () => void, panel: RefObject<HTMLElement | null>, layer: DialogLayer = 'dialog'): void {
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (!open) return undefined;
    const entry: StackEntry = { id: nextDialogId++, layer, panel: panel.current };
    useDialogStack.setState((s) => ({ entries: ordered([...s.entries, entry]) }));
    const isTop = () => topDialog()?.id === entry.id;

    const element = panel.current;
    if (element && !element.contains(document.activeElement)) initialFocusOf(element)?.focus();

    const onKey = (event: KeyboardEvent) => {
      if (!isTop() || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        // The input method's, while a field of the dialog composes.
        if (isComposingKey(event)) return;
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== 'Tab' || !element) return;
      const list = focusables(element);
      if (list.length === 0) {
        event.preventDefault();
        return;
      }
      const first = list[0]!;
      const last = list[list.length - 1]!;
      const active = document.activeElement;
      const inside = active instanceof Node && element.contains(active);
      if (event.shiftKey ? !inside || active === first : !inside || active === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    window.addEventListener('keydown', onKey);

    // Opened while nobody was signed in (a session still being restored at start, say), a dialog
    // holds nothing of a user's: a sign-in leaves it open.
    const user = signedInUser();
    const unsubscribe = useAuthStore.subscribe(() => {
      if (user !== null && signedInUser() !== user) close.current();
    });

    return () => {
      window.removeEventListener('keydown', onKey);
      unsubscribe();
      useDialogStack.setState((s) => ({ entries: s.entries.filter((e) => e.id !== entry.id) }));
    };
  }, [open, layer, panel]);
}

// The current credential failure of the account the user is looking at, and the state of the form
// that takes new credentials. Quiet periods keep a stale failure of the old credentials from
// bringing the prompt straight back after an update.
import { create } from 'zustand';
import { registerStoreReset } from '../core/userChange';

export interface AuthFailure {
  exchange: string;
  accountId?: string | null;
  accountName?: string | null;
  server?: string | null;
  login?: string | null;
  isMt5?: boolean;
  testnet?: boolean;
  /** The translated text. */
  message: string;
  /** The raw failure text. */
  rawError?: string | null;
}

export const CLEAR_QUIET_MS = 15_000;
export const UPDATE_QUIET_MS = 25_000;

export interface CredentialReentryState {
  activeAuthError: AuthFailure | null;
  updateModalOpen: boolean;
  targetUpdateAccount: AuthFailure | null;
  suppressedUntil: number;
  /** The failure the user set aside; its repeats stay hidden until another failure or none is reported. */
  dismissedAuthError: AuthFailure | null;
  setAuthError(failure: AuthFailure | null): void;
  dismissAuthError(): void;
  clearAuthError(): void;
  suppressAuthErrors(ms?: number): void;
  openUpdateModal(failure?: AuthFailure | null): void;
  closeUpdateModal(): void;
}

function same(a: AuthFailure, b: AuthFailure): boolean {
  return a.exchange === b.exchange && (a.accountId ?? null) === (b.accountId ?? null) &&
    Boolean(a.testnet) === Boolean(b.testnet) && a.message === b.message;
}

export const useCredentialReentry = create<CredentialReentryState>()((set, get) => ({
  activeAuthError: null,
  updateModalOpen: false,
  targetUpdateAccount: null,
  suppressedUntil: 0,
  dismissedAuthError: null,

  setAuthError(failure) {
    const state = get();
    if (Date.now() < state.suppressedUntil) return;
    if (failure === null && state.dismissedAuthError !== null) set({ dismissedAuthError: null });
    if (failure !== null && state.dismissedAuthError !== null) {
      if (same(failure, state.dismissedAuthError)) return;
      set({ dismissedAuthError: null });
    }
    const current = state.activeAuthError;
    if (failure === null && current === null) return;
    if (failure !== null && current !== null && same(failure, current)) return;
    set({ activeAuthError: failure });
  },

  dismissAuthError() {
    const shown = get().activeAuthError;
    if (shown) set({ activeAuthError: null, dismissedAuthError: shown });
  },

  clearAuthError() {
    set({ activeAuthError: null, suppressedUntil: Date.now() + CLEAR_QUIET_MS });
  },

  suppressAuthErrors(ms = UPDATE_QUIET_MS) {
    set({ activeAuthError: null, updateModalOpen: false, targetUpdateAccount: null, suppressedUntil: Date.now() + ms });
  },

  openUpdateModal(failure) {
    set({ updateModalOpen: true, targetUpdateAccount: failure ?? get().activeAuthError });
  },

  closeUpdateModal() {
    set({ updateModalOpen: false, targetUpdateAccount: null });
  },
}));

registerStoreReset('useCredentialReentry', useCredentialReentry);

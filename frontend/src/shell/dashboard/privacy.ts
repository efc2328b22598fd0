// Privacy mode: every amount of the dashboard reads "****" while balances are hidden.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../../core/storage';

export const PRIVACY_KEY = 'vorn_privacy_hide_balances';
export const MASK = '****';

export interface PrivacyState {
  hideBalances: boolean;
  toggleHideBalances(): void;
  mask(value: string, mask?: string): string;
}

export const usePrivacy = create<PrivacyState>()((set, get) => ({
  hideBalances: readStorage(PRIVACY_KEY) === 'true',
  toggleHideBalances() {
    const next = !get().hideBalances;
    writeStorage(PRIVACY_KEY, next ? 'true' : 'false');
    set({ hideBalances: next });
  },
  mask: (value, mask = MASK) => (get().hideBalances ? mask : value),
}));

// Requests from one part of the interface to another, and the agent action waiting for the user's
// approval. Each request is taken and cleared by its consumer.
import { create } from 'zustand';

export type RequestedModal = 'settings' | 'exchanges' | 'account' | 'kill_switch' | 'help';
export type PromptMode = 'default' | 'plan';

export interface PendingApproval {
  id: string;
  action_type: string;
  payload: unknown;
}

export interface UiIntentsState {
  requestedModal: RequestedModal | null;
  requestedPromptMode: PromptMode | null;
  requestedExchangeSwitch: string | null;
  pendingApproval: PendingApproval | null;
  currentPromptMode: PromptMode;
  setRequestedModal(modal: RequestedModal | null): void;
  setRequestedPromptMode(mode: PromptMode | null): void;
  setRequestedExchangeSwitch(venue: string | null): void;
  setPendingApproval(approval: PendingApproval | null): void;
  setCurrentPromptMode(mode: PromptMode): void;
}

export const useUiIntents = create<UiIntentsState>()((set) => ({
  requestedModal: null,
  requestedPromptMode: null,
  requestedExchangeSwitch: null,
  pendingApproval: null,
  currentPromptMode: 'default',
  setRequestedModal: (requestedModal) => set({ requestedModal }),
  setRequestedPromptMode: (requestedPromptMode) => set({ requestedPromptMode }),
  setRequestedExchangeSwitch: (requestedExchangeSwitch) => set({ requestedExchangeSwitch }),
  setPendingApproval: (pendingApproval) => set({ pendingApproval }),
  setCurrentPromptMode: (currentPromptMode) => set({ currentPromptMode }),
}));

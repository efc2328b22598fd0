// The welcome screen and the history dialog in the chat's places for them.
import { lazy, Suspense, createElement } from 'react';
import { registerChatView } from '../chatAdapters';
import { WelcomeScreen } from './WelcomeScreen';

const ChatHistoryModal = lazy(() => import('./ChatHistoryModal').then((m) => ({ default: m.ChatHistoryModal })));

/** The history dialog's code loads when it first opens. */
function HistoryHost({ open, onClose }: { open: boolean; onClose(): void }) {
  if (!open) return null;
  return createElement(Suspense, { fallback: null }, createElement(ChatHistoryModal, { open, onClose }));
}

export function registerWelcome(): void {
  registerChatView('welcome', WelcomeScreen);
  registerChatView('history', HistoryHost);
}

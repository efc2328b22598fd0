// Whether the Sentinel's full screen is open, shown, or minimised for a run. The minimised run
// survives restarts; the rest lives with the page.
import { create } from 'zustand';
import { switchSessionWithAccountCheck, useSessions } from '../../agent/sessions';
import { userScopedKey } from '../../core/backend';
import { readStorage, removeStorage, writeStorage } from '../../core/storage';
import { registerStoreReset } from '../../core/userChange';
import { isSentinelSessionActive, runKey, type SentinelRecord } from '../record';

export const MINIMIZED_RUN_KEY = 'ob.sentinel.minimizedRun';

export interface SentinelScreenState {
  open: boolean;
  shown: boolean;
  minimizedRun: string | null;
  openView(record: SentinelRecord): Promise<void>;
  reopen(): void;
  minimize(record: SentinelRecord | null): void;
  close(): void;
  setShown(shown: boolean): void;
}

/** The signed-in user's mark: another user on this desktop has marks of their own. */
export function storedMinimizedRun(): string | null {
  return readStorage(userScopedKey(MINIMIZED_RUN_KEY));
}

function saveMinimized(key: string | null): void {
  if (key) writeStorage(userScopedKey(MINIMIZED_RUN_KEY), key);
  else removeStorage(userScopedKey(MINIMIZED_RUN_KEY));
}

/** The conversation the Sentinel reports into, if one is listed. */
export function sentinelConversationId(record: SentinelRecord): string | null {
  const { sessions } = useSessions.getState();
  return sessions.find((s) => isSentinelSessionActive(s, record, sessions))?.id ?? null;
}

export const useSentinelScreen = create<SentinelScreenState>()((set) => ({
  open: false,
  shown: false,
  minimizedRun: storedMinimizedRun(),

  async openView(record) {
    const { currentId } = useSessions.getState();
    const target = sentinelConversationId(record);
    if (target && target !== currentId) {
      const switched = await switchSessionWithAccountCheck(target);
      if (!switched) return;
    }
    saveMinimized(null);
    set({ minimizedRun: null, open: true });
  },
  reopen() {
    saveMinimized(null);
    set({ minimizedRun: null, open: true });
  },
  minimize(record) {
    const key = record ? runKey(record) : null;
    saveMinimized(key);
    set({ minimizedRun: key, open: false });
  },
  close: () => set({ open: false }),
  setShown: (shown) => set({ shown }),
}));

/** The panel area's name for the same store. */
export const useSentinelView = useSentinelScreen;

// Which run the user minimised is theirs: the next user starts from their own mark.
registerStoreReset('useSentinelScreen', useSentinelScreen, () => {
  useSentinelScreen.setState({ minimizedRun: storedMinimizedRun() });
});

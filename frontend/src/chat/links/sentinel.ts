// The armed Sentinel as the chat reads it: whether the open conversation is the one it reports into.
import { useSessions } from '../../agent/sessions';
import { isSentinelSessionActive } from '../../sentinel/record';
import { useSentinelStore } from '../../sentinel/store';
import { newestHasStream, subscribeReports } from '../../sentinel/chat/reports';
import type { SentinelAdapter } from '../chatAdapters';

export const sentinelChat: SentinelAdapter = {
  isSessionActive: (session) => isSentinelSessionActive(session, useSentinelStore.getState().sentinel, useSessions.getState().sessions),
  endedWithStream: newestHasStream,
  subscribe(listener) {
    const sentinel = useSentinelStore.subscribe(listener);
    const sessions = useSessions.subscribe(listener);
    const reports = subscribeReports(listener);
    return () => {
      sentinel();
      sessions();
      reports();
    };
  },
};

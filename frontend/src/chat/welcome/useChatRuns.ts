// Every Auto Mode run the chat knows, following the run area once it registers.
import { useSyncExternalStore } from 'react';
import { runs, subscribeAdapters, type ChatRun } from '../chatAdapters';

export function useChatRuns(): readonly ChatRun[] {
  return useSyncExternalStore(
    (listener) => {
      const offRuns = runs().subscribe(listener);
      const offAdapters = subscribeAdapters(listener);
      return () => {
        offRuns();
        offAdapters();
      };
    },
    () => runs().runs(),
  );
}

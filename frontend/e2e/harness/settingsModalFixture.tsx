// The settings modal over an empty window, with the real stores against the fake backend (browser
// path). Hooks on window.harnessSettings set the accounts and the trading scope.
import { useState } from 'react';
import { cloudStateTiming } from '../../src/agent/cloudState';
import { useExchanges, type ExchangeConnection } from '../../src/exchanges/connections';
import { Toaster } from '../../src/core/toast';
import { useTradingState, type TradingState } from '../../src/core/tradingState';
import { ConfirmDialog } from '../../src/core/window/confirm';
import { SettingsGearButton, SettingsModal, switchSettingsTab, useVoiceInput } from '../../src/shell/settings';

declare global {
  interface Window {
    harnessSettings: {
      connect(list: ExchangeConnection[]): void;
      state(patch: Partial<TradingState>): void;
      tab(id: string): void;
      syncVoice(): Promise<void>;
    };
  }
}

// The accounts are the test's, never read from the backend.
useExchanges.setState({ loaded: true });

// A failed cloud request fails at once here: the tests show the failure, not the retries.
cloudStateTiming.retryDelaysMs = [];

window.harnessSettings = {
  connect: (list) => useExchanges.setState({ connected: list, loaded: true }),
  state: (patch) => useTradingState.setState(patch),
  tab: (id) => switchSettingsTab(id),
  syncVoice: () => useVoiceInput.getState().syncServerStatus(),
};

function SettingsModalFixture() {
  const [open, setOpen] = useState(true);
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <header className="flex h-11 items-center gap-2 border-b border-line bg-bg-2 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <span className="flex-1" />
        <button type="button" id="open-settings" className="rounded border border-line px-2 py-1 text-xs" onClick={() => setOpen(true)}>Open settings</button>
        <SettingsGearButton onOpen={() => setOpen(true)} />
      </header>
      <SettingsModal open={open} onClose={() => setOpen(false)} />
      <ConfirmDialog />
      <Toaster />
    </div>
  );
}

export const settingsModalFixtures = {
  'settings-modal': SettingsModalFixture,
};

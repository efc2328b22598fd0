// The header's risk controls, the confirm dialog, the context menu, the split pane, the alert
// settings and the sound settings, for the browser tests. Hooks on window.harnessRisk drive them.
import { useState } from 'react';
import type { BridgeConnection } from '../../src/core/bridge/types';
import { GodStateChip, KillSwitchControl } from '../../src/core/killSwitch';
import { RECIPES, renderSound, SOUND_NAMES, SoundSettings } from '../../src/core/sounds';
import { Toaster } from '../../src/core/toast';
import { useTradingState, type TradingState } from '../../src/core/tradingState';
import { confirmDialog, ConfirmDialog, type ConfirmOptions } from '../../src/core/window/confirm';
import { ContextMenu } from '../../src/core/window/ContextMenu';
import { PanelErrorBoundary } from '../../src/core/window/PanelErrorBoundary';
import { SplitPane } from '../../src/core/window/SplitPane';
import { useExchanges, type ConnectedAccount } from '../../src/exchanges/connections';
import { AlertChannelSettings, ReminderSettings, TradingViewSettings } from '../../src/shell/settings';

declare global {
  interface Window {
    harnessRisk: {
      connect(list: BridgeConnection[]): void;
      state(patch: Partial<TradingState>): void;
      confirm(message: string, options?: ConfirmOptions): Promise<boolean>;
      /** Every sound through an OfflineAudioContext: name → [peak, length in samples]. */
      renderAll(): Promise<Record<string, [number, number]>>;
    };
  }
}

window.harnessRisk = {
  // Through the connections store, as in the program: the kill controls follow it.
  connect: (list) => useExchanges.setState({ connected: list as ConnectedAccount[] }),
  state: (patch) => useTradingState.setState(patch),
  confirm: (message, options) => confirmDialog(message, options),
  async renderAll() {
    const out: Record<string, [number, number]> = {};
    for (const name of SOUND_NAMES) {
      const samples = renderSound(RECIPES[name], 44_100);
      const ctx = new OfflineAudioContext(1, samples.length, 44_100);
      const buffer = ctx.createBuffer(1, samples.length, 44_100);
      buffer.copyToChannel(samples, 0);
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(ctx.destination);
      source.start();
      const rendered = (await ctx.startRendering()).getChannelData(0);
      let peak = 0;
      for (const v of rendered) peak = Math.max(peak, Math.abs(v));
      out[name] = [peak, rendered.length];
    }
    return out;
  },
};

function RiskHeader() {
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <header id="header" className="flex h-11 items-center gap-2 border-b border-line bg-bg-2 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <span className="flex-1" />
        <GodStateChip />
        <div data-tour="kill-switch"><KillSwitchControl /></div>
      </header>
      <div className="p-4">
        <textarea id="composer" aria-label="composer" className="h-24 w-96 rounded border border-line bg-bg-2 p-2" defaultValue="hello brave world" />
      </div>
      <ConfirmDialog />
      <ContextMenu />
      <Toaster />
    </div>
  );
}

function Broken(): never {
  throw new Error('quotes feed returned nothing');
}

function SplitFixture() {
  const [broken, setBroken] = useState(false);
  return (
    <div className="flex h-full flex-col bg-bg-1 text-fg-1">
      <div className="p-2">
        <button type="button" className="rounded border border-line px-2 py-1 text-xs" onClick={() => setBroken(true)}>Break markets</button>
      </div>
      <div className="min-h-0 flex-1">
        <SplitPane id="harness" defaultSizes={[2, 1, 1]} minPx={220}>
          <div className="h-full bg-bg-2 p-3 text-sm">Agent</div>
          <div className="h-full bg-bg-2 p-3 text-sm">Account</div>
          <div className="h-full bg-bg-2 text-sm">
            <PanelErrorBoundary name="Markets">{broken ? <Broken /> : <div className="p-3">Markets</div>}</PanelErrorBoundary>
          </div>
        </SplitPane>
      </div>
    </div>
  );
}

function SettingsFixture({ panel }: { panel: string | null }) {
  return (
    <div className="h-full overflow-auto bg-bg-1 p-6 text-fg-1">
      <div className="mx-auto flex max-w-xl flex-col gap-4">
        {panel === 'tradingview' ? <TradingViewSettings /> : null}
        {panel === 'alerts' ? (
          <>
            <ReminderSettings />
            <AlertChannelSettings />
          </>
        ) : null}
        {panel === 'sounds' ? <SoundSettings /> : null}
      </div>
      <ConfirmDialog />
    </div>
  );
}

export const riskFixtures = {
  risk: RiskHeader,
  split: SplitFixture,
  settings: () => <SettingsFixture panel={new URLSearchParams(location.search).get('panel')} />,
};

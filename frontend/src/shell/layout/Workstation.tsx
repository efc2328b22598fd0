// The workstation: what the App root mounts once someone is signed in. It is a chunk of its own,
// loaded after the first screen is painted, so the gate, the sign-in screen and the language
// chooser start without it. The frame comes first among the root's children, the overlays after
// the gate and the chooser; the App root places both.
import { useEffect, useState } from 'react';
import { useCommandPalette } from '../../core/commandPalette';
import { useUiIntents } from '../../core/intents';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { usePendingPrompt } from '../../chat/pendingPrompt';
import { ExchangesModalHost } from '../../exchanges/ExchangesModalHost';
import { useExchanges } from '../../exchanges/connections';
import { ReconnectPrompt } from '../../exchanges/ReconnectPrompt';
import { UpdateCredentialsModal } from '../../exchanges/UpdateCredentialsModal';
import { RiskWelcome } from '../signin/RiskWelcome';
import { OnboardingTour } from '../tour';
import { SwitchCard } from '../root/SwitchCard';
import { StatusBar } from '../status/StatusBar';
import { Header } from './Header';
import { MobileTabs, type MobileTab } from './MobileTabs';
import { PanelArea } from './PanelArea';
import { usePanels } from './panels';
import { AccountDialog, HelpCentreDialog, SettingsDialog } from './slots';

/** The header, then the mobile tabs or the panel area with the status bar. */
export function WorkstationFrame({ isMobile }: { isMobile: boolean }) {
  const [activeTab, setActiveTab] = useState<MobileTab>('agent');
  const setRequestedModal = useUiIntents((s) => s.setRequestedModal);

  // A prompt handed to the composer, or the command palette (drawn over the composer), brings the
  // agent into view: Ctrl+K with the agent panel hidden would otherwise open nothing visible.
  const pendingPrompt = usePendingPrompt((s) => s.pending);
  const paletteOpen = useCommandPalette((s) => s.isOpen);
  useEffect(() => {
    if (pendingPrompt === null && !paletteOpen) return;
    setActiveTab('agent');
    usePanels.getState().show('agent');
  }, [pendingPrompt, paletteOpen]);

  return (
    <>
      <Header isMobile={isMobile} />
      {isMobile ? (
        <MobileTabs activeTab={activeTab} onSelectTab={setActiveTab} onOpenSettings={() => setRequestedModal('settings')} />
      ) : (
        <>
          <PanelArea />
          <StatusBar />
        </>
      )}
    </>
  );
}

/** The risk welcome, the tour, the requested dialogs and the credential prompts. */
export function WorkstationOverlays() {
  const requestedModal = useUiIntents((s) => s.requestedModal);
  const setRequestedModal = useUiIntents((s) => s.setRequestedModal);
  const connected = useExchanges((s) => s.connected);
  const accountsLoaded = useExchanges((s) => s.loaded);
  const closeModal = () => setRequestedModal(null);
  return (
    <>
      <PanelErrorBoundary name="RiskWelcome"><RiskWelcome connected={connected} /></PanelErrorBoundary>
      <PanelErrorBoundary name="OnboardingTour"><OnboardingTour loaded={accountsLoaded} connected={connected} /></PanelErrorBoundary>
      <PanelErrorBoundary name="SwitchCard"><SwitchCard /></PanelErrorBoundary>
      <SettingsDialog open={requestedModal === 'settings'} onClose={closeModal} />
      <ExchangesModalHost open={requestedModal === 'exchanges'} onClose={closeModal} />
      <AccountDialog open={requestedModal === 'account'} onClose={closeModal} />
      <HelpCentreDialog open={requestedModal === 'help'} onClose={closeModal} />
      <PanelErrorBoundary name="ReconnectPrompt"><ReconnectPrompt /></PanelErrorBoundary>
      <UpdateCredentialsModal />
    </>
  );
}

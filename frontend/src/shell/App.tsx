// The App root: every screen hangs from here. It restores the trading state and sign-in, runs the
// periodic polls, listens to the shell, owns the window's keys and lays out the frame.
import { lazy, Suspense, useEffect, useState } from 'react';
import { bindAuth, firstSessionAnswer, useAuthStore } from '../account/auth';
import { recordEquitySnapshot } from '../core/bridge/portfolio';
import { openUrl } from '../core/bridge/http';
import { installAttentionTracking, registerAttentionProvider } from '../core/activity';
import { loadAllDictionaries } from '../core/i18n/dictionaries';
import { useI18n } from '../core/i18n/store';
import { useCommandPalette } from '../core/commandPalette';
import { useUiIntents, applyUiAction } from '../core/intents';
import { godStateShortcut, toggleKillSwitchShortcut } from '../core/killSwitch';
import { connectLiveSocket, isLiveSocketHealthy } from '../core/live';
import { callTarget } from '../core/live/targets';
import { listen, isDesktop } from '../core/shellBridge';
import { afterFirstPaint, hideSplash } from '../core/splash';
import { Toaster } from '../core/toast';
import { markUserScopeKnown, useTradingState } from '../core/tradingState';
import { ConfirmDialog } from '../core/window/confirm';
import { ContextMenu } from '../core/window/ContextMenu';
import { useApprovalGate } from '../agent/approvalGate';
import { useExchanges } from '../exchanges/connections';
import { MarketOverlays, marketsAttention } from '../markets/MarketOverlays';
import { Gate, useGateScreen } from './gate/Gate';
import { useHolidayIcon, useRestingMark } from './holiday';
import { useVoiceInput } from './settings/voiceInput';
import { LanguageChooser } from './signin/LanguageChooser';
import { Logo } from './layout/Logo';
import { startOnlineCheck } from './gate/online';
import { enqueueApproval, followApprovals } from './root/approvals';
import { installKeyGuard, installOutsideLinks, installShortcuts, matchShortcut, type Shortcut } from './root/keys';
import { ActiveAccountSync } from './root/ActiveAccountSync';
import { followJournalLink, isMobileWidth, restoreTradingConfig } from './root/startup';
import { startSentinelTick, startStatusTick } from './root/ticks';
import { checkForUpdate, startUpdateTimer } from './update';

// The workstation and the agent engine are chunks of their own: loaded once the first screen is
// painted, and mounted at sign-in.
const loadWorkstation = () => import('./layout/Workstation');
const loadAgent = () => import('./root/agentServices');
// The notifier follows the Sentinel's store, which comes with it.
const startSentinelNotifier = () => {
  import('./notifications').then((m) => m.startSentinelNotifier()).catch(() => undefined);
};
const WorkstationFrame = lazy(() => loadWorkstation().then((m) => ({ default: m.WorkstationFrame })));
const MarketStageHost = lazy(() => import('../charts/stage/MarketStageHost').then((m) => ({ default: m.MarketStageHost })));
const WorkstationOverlays = lazy(() => loadWorkstation().then((m) => ({ default: m.WorkstationOverlays })));

export const EQUITY_SNAPSHOT_MS = 300_000;

function quietly(run: () => unknown): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // background work keeps the last state
  }
}

/** Focuses the chat composer: the first text area inside a flex column. */
function focusComposer(): void {
  document.querySelector<HTMLTextAreaElement>('.flex-col textarea')?.focus();
}

export interface SignedInDeps {
  healthCheck(): unknown;
  fetchSentinel(): unknown;
  connectLive(): () => void;
  liveHealthy(): boolean;
  prewarmAgent(): unknown;
  warmConnection(): unknown;
  wireCloudSync(): unknown;
}

const SIGNED_IN_DEPS: SignedInDeps = {
  healthCheck: () => useExchanges.getState().healthCheck(),
  fetchSentinel: () => callTarget('sentinel', (s) => s.fetchStatus()),
  connectLive: connectLiveSocket,
  liveHealthy: isLiveSocketHealthy,
  prewarmAgent: () => loadAgent().then((m) => m.prewarmCloudAgent()),
  warmConnection: () => loadAgent().then((m) => m.warmConnection()),
  wireCloudSync: () => loadAgent().then((m) => m.wireCloudSync()),
};

/** What runs while someone is signed in; the returned function ends it at sign-out. */
export function startSignedInServices(deps: SignedInDeps = SIGNED_IN_DEPS): () => void {
  quietly(deps.wireCloudSync);
  quietly(deps.healthCheck);
  quietly(deps.fetchSentinel);
  quietly(deps.prewarmAgent);
  quietly(deps.warmConnection);
  const disconnect = deps.connectLive();
  const stopSentinel = startSentinelTick(deps.fetchSentinel, deps.liveHealthy);
  return () => {
    stopSentinel();
    disconnect();
  };
}

export const SHORTCUTS: readonly Shortcut[] = [
  { key: 'k', ctrl: true, shift: true, inTextFields: true, run: () => void toggleKillSwitchShortcut() },
  { key: '/', ctrl: true, inTextFields: false, run: focusComposer },
  { key: 'k', ctrl: true, inTextFields: true, run: () => useCommandPalette.getState().toggle() },
  { key: 'p', ctrl: true, shift: true, inTextFields: true, run: () => useCommandPalette.getState().toggle() },
];

const GOD_STATE: readonly Shortcut[] = [{ key: 'g', ctrl: true, shift: true, inTextFields: true, run: () => void godStateShortcut() }];

export function App() {
  const [isMobile, setIsMobile] = useState(() => isMobileWidth(window.innerWidth));
  const signedIn = useAuthStore((s) => s.session !== null);
  const chosen = useI18n((s) => s.chosen);
  const gateShown = useGateScreen() !== null;

  useEffect(() => followJournalLink(), []);

  useEffect(() => {
    const onResize = () => setIsMobile(isMobileWidth(window.innerWidth));
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useHolidayIcon('/icon.png');
  useRestingMark();

  // The pending prompt's effect belongs to the workstation, which shows the agent it brings forward.

  useEffect(() => installKeyGuard(), []);

  useEffect(() => {
    hideSplash();
    return afterFirstPaint(() => {
      void loadAllDictionaries();
      void loadWorkstation();
      void loadAgent();
    });
  }, []);

  useEffect(() => installOutsideLinks(openUrl), []);

  useEffect(() => {
    void checkForUpdate();
    return startUpdateTimer();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const hit = matchShortcut(GOD_STATE, e);
      if (!hit) return;
      e.preventDefault();
      hit.run();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    const trading = useTradingState.getState();
    // The kill switch is first refreshed once sign-in is bound (below).
    quietly(() => trading.refreshGodMode());
    quietly(() => useApprovalGate.getState().loadConfig());
    void restoreTradingConfig();
    quietly(() => recordEquitySnapshot());
    const stopTick = startStatusTick({
      refreshKillSwitch: () => useTradingState.getState().refreshKillSwitch(),
      refreshGodMode: () => useTradingState.getState().refreshGodMode(),
      syncVoice: () => useVoiceInput.getState().syncServerStatus(),
      liveHealthy: isLiveSocketHealthy,
    });
    const equity = setInterval(() => quietly(() => recordEquitySnapshot()), EQUITY_SNAPSHOT_MS);
    return () => {
      stopTick();
      clearInterval(equity);
    };
  }, []);

  useEffect(() => {
    let alive = true;
    let unbind: Array<() => void> = [];
    bindAuth()
      .then((stops) => {
        if (!alive) {
          for (const stop of stops) stop();
          return;
        }
        unbind = stops;
        void firstSessionAnswer().then(() => {
          if (!alive) return;
          markUserScopeKnown();
          quietly(() => useTradingState.getState().refreshKillSwitch());
          // The profile's run history, once the signed-in user's state.db is the one open.
          quietly(() => import('../automode/startup').then((m) => m.startAutoMode()));
        });
        quietly(() => useVoiceInput.getState().syncServerStatus());
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      for (const stop of unbind) stop();
    };
  }, []);

  useEffect(() => startOnlineCheck(), []);

  useEffect(() => {
    if (!isDesktop()) {
      startSentinelNotifier();
      return undefined;
    }
    const stopFollowing = followApprovals();
    let alive = true;
    const unlisteners: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((un) => (alive ? unlisteners.push(un) : un())).catch(() => undefined);
    keep(
      listen('ui-action', (payload) => {
        const p = (payload ?? {}) as { type?: unknown; value?: unknown };
        applyUiAction(p.type, p.value);
      }),
    );
    keep(listen('ui-action-approval', (payload) => enqueueApproval(payload)));
    startSentinelNotifier();
    return () => {
      alive = false;
      stopFollowing();
      for (const un of unlisteners) un();
    };
  }, []);

  // /live and the ticks start once the stores they feed (the workstation's and the agent's chunks) are
  // loaded: a message for a store not loaded yet would be dropped.
  useEffect(() => {
    if (!signedIn) return undefined;
    let alive = true;
    let stop: (() => void) | undefined;
    void Promise.all([loadWorkstation(), loadAgent()])
      .catch(() => undefined)
      .then(() => {
        if (alive) stop = startSignedInServices();
      });
    return () => {
      alive = false;
      stop?.();
    };
  }, [signedIn]);

  useEffect(() => {
    if (!signedIn) return undefined;
    const onFocus = () => quietly(() => useExchanges.getState().healthCheck());
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [signedIn]);

  useEffect(() => installShortcuts(SHORTCUTS), []);

  useEffect(() => {
    installAttentionTracking(() => useAuthStore.getState().session !== null);
    return registerAttentionProvider(() => {
      const modal = useUiIntents.getState().requestedModal;
      if (modal === 'settings') return 'settings';
      if (modal === 'exchanges') return 'connections';
      if (modal === 'help') return 'support';
      return marketsAttention();
    });
  }, []);

  useEffect(() => {
    const exchanges = () => useUiIntents.getState().setRequestedModal('exchanges');
    const settings = () => useUiIntents.getState().setRequestedModal('settings');
    document.addEventListener('vorn:open-exchanges', exchanges);
    document.addEventListener('vorn:open-settings', settings);
    return () => {
      document.removeEventListener('vorn:open-exchanges', exchanges);
      document.removeEventListener('vorn:open-settings', settings);
    };
  }, []);

  // A screen fully covered by another keeps its animations paused: nobody sees them, and each frame
  // of one would repaint the window.
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-bg-1 text-fg-1 select-none" style={{ height: '100dvh' }}>
      {signedIn && (
        <div className="contents" data-covered={gateShown || !chosen || undefined}>
          <Suspense fallback={null}>
            <WorkstationFrame isMobile={isMobile} />
          </Suspense>
        </div>
      )}
      {signedIn && (
        <Suspense fallback={null}>
          <MarketStageHost />
        </Suspense>
      )}
      <ActiveAccountSync />
      {signedIn && <MarketOverlays />}
      <Toaster />
      <ConfirmDialog />
      <ContextMenu />
      <div className="contents" data-covered={!chosen || undefined}>
        <Gate />
      </div>
      <LanguageChooser logo={<Logo size={28} />} />
      {signedIn && (
        <Suspense fallback={null}>
          <WorkstationOverlays />
        </Suspense>
      )}
    </div>
  );
}

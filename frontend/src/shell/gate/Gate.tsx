// The full-window layer above the workstation: loading until the sign-in state is known, offline
// while the probe fails, the sign-in screen (desktop) while nobody is signed in.
import { LoaderCircle, WifiOff } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { useAuthStore } from '../../account/auth';
import { useModelStore } from '../../account/models';
import { callTargetWhenReady, type LiveTargetName, type LiveTargets } from '../../core/live/targets';
import { siteBase } from '../../core/endpoints';
import { useI18n } from '../../core/i18n/store';
import { isDesktop } from '../../core/shellBridge';
import { useTradingState } from '../../core/tradingState';
import { WindowDragStrip } from '../../core/window/WindowControls';
import { Logo } from '../layout/Logo';
import { SignInScreen as SignIn } from '../signin/SignInScreen';
import { useOnline } from './online';

export type GateScreen = 'loading' | 'offline' | 'signin' | null;

/** First match wins: unknown sign-in state, offline, signed in, desktop, browser. */
export function gateScreen(input: { initialized: boolean; online: boolean; signedIn: boolean; desktop: boolean }): GateScreen {
  if (!input.initialized) return 'loading';
  if (!input.online) return 'offline';
  if (input.signedIn) return null;
  return input.desktop ? 'signin' : 'loading';
}

/** The product site's sign-in page, coming back to this page (without its query). */
export function browserSignInUrl(here: string, site: string = siteBase): string {
  const url = new URL(here);
  const back = `${url.origin}${url.pathname}${url.hash}`;
  return `${site.replace(/\/+$/, '')}/login?redirect=${encodeURIComponent(back)}`;
}

/** Page navigation without a history entry, replaceable in tests. */
export const gateNavigation = {
  replace(url: string): void {
    window.location.replace(url);
  },
};

export function GateCard({ icon, title, subtitle, children }: { icon?: ReactNode; title: string; subtitle?: string; children?: ReactNode }) {
  return (
    <div className="fixed inset-0 layer-gate flex items-center justify-center bg-black/80 p-4 backdrop-blur-xl" data-testid="gate-card">
      <div className="vorn-gate-in w-full max-w-[448px] rounded-2xl border border-line bg-bg-1 p-8 text-center text-fg-1 shadow-2xl">
        {icon && <div className="mb-4 flex justify-center">{icon}</div>}
        <h2 className="text-xl font-semibold">{title}</h2>
        {subtitle && <p className="mt-1 text-sm text-fg-3">{subtitle}</p>}
        {children}
      </div>
    </div>
  );
}

export function LoadingScreen() {
  return (
    <div className="fixed inset-0 layer-gate flex flex-col items-center justify-center gap-4 bg-bg-1" data-testid="gate-loading">
      <WindowDragStrip />
      <Logo size={32} />
      <LoaderCircle size={22} aria-hidden className="animate-spin text-accent" />
    </div>
  );
}

export function OfflineScreen() {
  const t = useI18n((s) => s.t);
  const tips = [
    t('gate.tip_wifi', 'Check your Wi-Fi or mobile data'),
    t('gate.tip_router', 'Make sure your router is online'),
    t('gate.tip_vpn', 'Try disabling a VPN if you have one'),
  ];
  return (
    <div data-testid="gate-offline">
      <WindowDragStrip />
      <GateCard
        icon={
          <span className="flex h-20 w-20 items-center justify-center rounded-full bg-amber-500/15 text-amber-400">
            <WifiOff size={34} aria-hidden />
          </span>
        }
        title={t('gate.no_internet_title', 'No Internet Connection')}
        subtitle={t('gate.no_internet_subtitle', 'Orbeline needs a connection to operate')}
      >
        <ul className="mt-6 space-y-2 text-left text-sm text-fg-2">
          {tips.map((tip) => (
            <li key={tip} className="flex items-center gap-2">
              <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-amber-400" aria-hidden />
              {tip}
            </li>
          ))}
        </ul>
        <div className="mt-6 border-t border-line pt-5">
          <div className="mb-2 flex justify-center gap-1.5" aria-hidden>
            {[0, 0.2, 0.4].map((delay) => (
              <span key={delay} className="h-1.5 w-1.5 animate-pulse rounded-full bg-amber-400" style={{ animationDelay: `${delay}s` }} />
            ))}
          </div>
          <p className="text-xs text-fg-3">{t('gate.resume_when_online', "Will resume automatically when you're back online.")}</p>
        </div>
      </GateCard>
    </div>
  );
}

/** The gate's screen now, or null when it shows nothing. */
export function useGateScreen(): GateScreen {
  const online = useOnline((s) => s.online);
  const signedIn = useAuthStore((s) => s.session !== null);
  const initialized = useAuthStore((s) => s.initialized);
  return gateScreen({ initialized, online, signedIn, desktop: isDesktop() });
}

export function Gate() {
  const session = useAuthStore((s) => s.session);
  const initialized = useAuthStore((s) => s.initialized);
  const unreachable = useAuthStore((s) => s.unreachable);
  const desktop = isDesktop();

  // Each new session record (sign-in and every refresh) reloads the risk settings and the accounts;
  // a user the page has not shown yet also gets the rest of their data, which the user change
  // emptied: approval settings, emergency controls, notices and model pins.
  const lastSession = useRef(session);
  const lastUser = useRef<string | null>(null);
  // Stores in the workstation's chunk take their call once they load; a call still waiting when
  // the user changes is dropped.
  const waiting = useRef(new Map<LiveTargetName, () => void>());
  useEffect(() => {
    const pending = waiting.current;
    const dropWaiting = () => {
      for (const drop of pending.values()) drop();
      pending.clear();
    };
    const whenReady = <K extends LiveTargetName>(name: K, call: (target: LiveTargets[K]) => unknown) => {
      if (pending.has(name)) return;
      pending.set(name, callTargetWhenReady(name, (target) => {
        pending.delete(name);
        return call(target);
      }));
    };
    if (session === null || session === lastSession.current) {
      lastSession.current = session;
      if (session === null) {
        lastUser.current = null;
        dropWaiting();
        return;
      }
    }
    lastSession.current = session;
    const newUser = session.email !== lastUser.current;
    if (newUser) dropWaiting();
    whenReady('riskSettings', (target) => target.load());
    whenReady('connections', (target) => target.refresh());
    if (!newUser) return;
    lastUser.current = session.email;
    whenReady('approvalGate', (target) => target.loadConfig());
    whenReady('notices', (target) => target.fetch());
    void useModelStore.getState().fetchModels().catch(() => undefined);
    const trading = useTradingState.getState();
    void trading.refreshKillSwitch().catch(() => undefined);
    void trading.refreshGodMode().catch(() => undefined);
  }, [session]);

  useEffect(() => {
    if (desktop || !initialized || session !== null || unreachable) return;
    gateNavigation.replace(browserSignInUrl(window.location.href));
  }, [desktop, initialized, session, unreachable]);

  const screen = useGateScreen();
  if (screen === 'loading') return <LoadingScreen />;
  if (screen === 'offline') return <OfflineScreen />;
  if (screen === 'signin') return <SignIn logo={<Logo size={28} />} />;
  return null;
}

// Self-update: asks the shell's updater for a newer signed release, installs it on request and
// restarts into it. In a plain browser there is no updater and every operation does nothing.
import { create } from 'zustand';
import { useI18n } from '../../core/i18n/store';
import { invoke, isDesktop } from '../../core/shellBridge';
import { playSound } from '../../core/sounds';

export type UpdateState = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

/** The step the user asked for that failed: shown with a retry, unlike a background check. */
export type FailedStep = 'install' | 'restart' | null;

export interface UpdaterState {
  state: UpdateState;
  version: string | null;
  releaseNotes: string | null;
  error: string | null;
  failedStep: FailedStep;
  setState(state: UpdateState): void;
  setAvailable(version: string, notes: string): void;
  setError(message: string, step?: FailedStep): void;
  reset(): void;
}

export const useUpdater = create<UpdaterState>()((set) => ({
  state: 'idle',
  version: null,
  releaseNotes: null,
  error: null,
  failedStep: null,
  setState: (state) => set({ state, failedStep: null }),
  setAvailable: (version, releaseNotes) => set({ state: 'available', version, releaseNotes, failedStep: null }),
  setError: (error, failedStep = null) => set({ state: 'error', error, failedStep }),
  reset: () => set({ state: 'idle', version: null, releaseNotes: null, error: null, failedStep: null }),
}));

/** What the shell's check returns for a newer release. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export const UPDATE_CHECK_PERIOD_MS = 21_600_000;

// The handle stays out of the store: it is the shell's resource, not something to render.
let pending: UpdateHandle | null = null;

function asHandle(value: unknown): UpdateHandle | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Partial<UpdateHandle>;
  if (typeof v.rid !== 'number' || typeof v.version !== 'string') return null;
  return {
    rid: v.rid,
    currentVersion: typeof v.currentVersion === 'string' ? v.currentVersion : '',
    version: v.version,
    date: typeof v.date === 'string' ? v.date : null,
    body: typeof v.body === 'string' ? v.body : null,
    rawJson: v.rawJson ?? null,
  };
}

/** Each check makes a new handle in the shell; the one it replaces is freed there. */
function keepPending(next: UpdateHandle | null): void {
  const dropped = pending;
  pending = next;
  if (dropped && dropped.rid !== next?.rid) {
    invoke('plugin:resources|close', { rid: dropped.rid }).catch(() => {});
  }
}

function failureText(reason: unknown, key: string, fallback: string): string {
  const message = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : '';
  return message.trim() ? message : useI18n.getState().t(key, fallback);
}

export async function checkForUpdate(): Promise<void> {
  if (!isDesktop()) return;
  const store = useUpdater.getState();
  // An update being installed (or installed, awaiting the restart) is never replaced.
  if (store.state === 'downloading' || store.state === 'ready') return;
  store.setState('checking');
  try {
    const found = await invoke('plugin:updater|check', {});
    if (found === null || found === undefined) {
      keepPending(null);
      useUpdater.getState().reset();
      return;
    }
    const handle = asHandle(found);
    if (!handle) {
      useUpdater.getState().setError(failureText(null, 'update.check_failed', 'Update check failed'));
      return;
    }
    keepPending(handle);
    useUpdater.getState().setAvailable(handle.version, handle.body ?? '');
    playSound('notify');
  } catch (reason) {
    useUpdater.getState().setError(failureText(reason, 'update.check_failed', 'Update check failed'));
  }
}

/** Checks every `periodMs`; the returned function stops it. */
export function startUpdateTimer(periodMs: number = UPDATE_CHECK_PERIOD_MS): () => void {
  if (!isDesktop()) return () => {};
  const timer = setInterval(() => void checkForUpdate(), periodMs);
  return () => clearInterval(timer);
}

/** Restarts into the installed version; a failure leaves "error" with its message. */
export async function restartApp(): Promise<void> {
  if (!isDesktop()) return;
  try {
    await invoke('plugin:process|restart');
  } catch (reason) {
    useUpdater.getState().setError(failureText(reason, 'update.install_failed', 'Update install failed'), 'restart');
  }
}

/** Tries the failed step again. */
export function retryUpdate(): Promise<void> {
  return useUpdater.getState().failedStep === 'restart' ? restartApp() : installUpdate();
}

export async function installUpdate(): Promise<void> {
  if (!isDesktop()) return;
  const update = pending;
  const store = useUpdater.getState();
  // A second press while it runs, or after it is installed, must not install it again.
  if (!update || store.state === 'downloading' || store.state === 'ready') return;
  store.setState('downloading');
  try {
    // The shell's progress messages are not shown, so no progress channel is passed.
    await invoke('plugin:updater|download_and_install', { rid: update.rid });
    if (pending === update) pending = null;
  } catch (reason) {
    useUpdater.getState().setError(failureText(reason, 'update.install_failed', 'Update install failed'), 'install');
    return;
  }
  useUpdater.getState().setState('ready');
  await restartApp();
}

/** Forgets the offered update and the store's state; for tests. */
export function resetUpdaterForTests(): void {
  pending = null;
  useUpdater.getState().reset();
}

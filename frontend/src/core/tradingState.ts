// The trading scope (active account, paper flag, leverage) and the emergency controls (kill switch,
// per-account stops, God State), kept in step between the shell, the backend and the agent.
import { create } from 'zustand';
import {
  fetchGodModeFromCloud, fetchKillSwitchFromCloud, pushGodModeToCloud, pushKillSwitchToCloud,
  type CloudKillSwitch, type KillActions, type KillMode,
} from './bridge/cloudState';
import { userScopedKey } from './backend';
import {
  activateGodMode as bridgeActivateGodMode, deactivateGodMode as bridgeDeactivateGodMode,
  killSwitchStatus, setActiveExchange as bridgeSetActiveExchange, setKillSwitch as bridgeSetKillSwitch,
  setPaperMode as bridgeSetPaperMode,
} from './bridge';
import { storedPaperMode } from './bridge/account';
import { bindBridgeStores, bridgeConnections } from './bridge/sources';
import type { BridgeConnection, KillSwitchState } from './bridge/types';
import { useI18n } from './i18n/store';
import { isDesktop } from './shellBridge';
import { playSound } from './sounds';
import { readStorage, removeStorage, writeStorage } from './storage';
import { withTimeout } from './timeout';
import { toast } from './toast';
import { registerUserReset, sameUser, userTag, type UserTag } from './userChange';

export type { KillActions, KillMode } from './bridge/cloudState';

export const ACTIVE_EXCHANGE_KEY = 'orbeline_active_exchange';
export const ACTIVE_ACCOUNT_KEY = 'orbeline_active_account_id';
/** Stops the backend has not taken yet, per user, so a reload neither forgets nor releases them. */
export const UNSYNCED_STOPS_KEY = 'orbeline.killswitch.unsynced';
/** A shell call that hangs must not hold an emergency control. */
export const LOCAL_CALL_TIMEOUT_MS = 10_000;

export interface StopEntry {
  reason: string;
  setAt: number;
  mode: KillMode;
  actions: KillActions | null;
  /** The backend has not taken this stop yet; it is pushed again on refresh. */
  unsynced?: boolean;
}

export interface GodModeView {
  active: boolean;
  expires_at_ms: number | null;
  reason: string;
}

export interface TradingState {
  paperMode: boolean;
  leverageCap: number;
  allowShort: boolean;
  activeExchange: string;
  activeExchangeAccountId: string;
  killSwitchOn: boolean;
  /**
   * Whether the switch was read, from the shell or the backend, since this user's session began and
   * at the last refresh. A switch never read is not off: nothing automatic goes ahead meanwhile.
   */
  killSwitchKnown: boolean;
  killSwitchReason: string | null;
  killSwitchSetAt: number | null;
  killSwitchMode: KillMode;
  killSwitchActions: KillActions | null;
  killSwitchSyncError: string | null;
  /** Why the switch is on again although the user released it here (a newer stop won). */
  killSwitchNotice: string | null;
  stoppedExchanges: Record<string, StopEntry>;
  godMode: GodModeView;
  godModeError: string | null;

  syncPaperMode(): void;
  setPaperMode(paperMode: boolean): void;
  setLeverageConfig(leverageCap: number, allowShort: boolean): void;
  setActiveExchange(exchange: string | null | undefined, accountId?: string | null, paper?: boolean): void;
  stopExchange(stopKey: string, reason?: string, mode?: KillMode): Promise<void>;
  stopExchanges(stopKeys: readonly string[], reason?: string, mode?: KillMode): Promise<void>;
  resumeExchange(stopKey: string): Promise<void>;
  setKillSwitch(active: boolean, reason?: string | null, mode?: KillMode): Promise<void>;
  refreshKillSwitch(): Promise<void>;
  mirrorKillSwitchToCloud(): Promise<void>;
  refreshGodMode(): Promise<void>;
  activateGodMode(minutes: number): Promise<boolean>;
  deactivateGodMode(): Promise<boolean>;
}

// ---------------------------------------------------------------------------------------------
// Scope keys

const MODE_WORDS = new Set(['paper', 'testnet', 'demo', 'live']);
const NOT_ACCOUNTS = new Set(['default', 'live', 'paper', 'testnet', 'demo']);

export interface ClientScope {
  exchange: string;
  mode?: 'paper' | 'live';
  accountId?: string;
}

export function parseClientScopeKey(key: string | null | undefined): ClientScope {
  const text = (key ?? '').trim().toLowerCase();
  if (text === '') return { exchange: '' };
  const parts = text.split(/[:#]/).map((p) => p.trim()).filter((p) => p !== '');
  const [exchange = '', ...rest] = parts;
  const scope: ClientScope = { exchange };
  for (const part of rest) {
    if (scope.mode === undefined && MODE_WORDS.has(part)) {
      scope.mode = part === 'live' ? 'live' : 'paper';
    } else if (scope.accountId === undefined && part !== 'default') {
      scope.accountId = part;
    }
  }
  return scope;
}

function countingAccount(id: string | null | undefined): string | undefined {
  const text = (id ?? '').trim().toLowerCase();
  return text !== '' && !NOT_ACCOUNTS.has(text) ? text : undefined;
}

export function buildClientAccountStopKey(exchange: string, testnet: boolean | null | undefined, accountId?: string | null): string {
  const venue = exchange.split(/[:#]/)[0]!.trim().toLowerCase();
  const mode = testnet ? 'testnet' : 'live';
  const account = countingAccount(accountId);
  return account ? `${venue}#${mode}#${account}` : `${venue}#${mode}`;
}

export function findStoppedExchangeEntry(
  stopped: Readonly<Record<string, StopEntry>> | null | undefined,
  exchangeKey: string | null | undefined,
  paperMode: boolean,
  accountId?: string | null,
): { key: string; entry: StopEntry } | null {
  if (!stopped || !exchangeKey) return null;
  const wanted = parseClientScopeKey(exchangeKey);
  if (!wanted.exchange) return null;
  const mode = wanted.mode ?? (paperMode ? 'paper' : 'live');
  const account = countingAccount(accountId || wanted.accountId);
  const entries = Object.entries(stopped).map(([key, entry]) => ({ key, entry, scope: parseClientScopeKey(key) }));
  const sameVenue = entries.filter((e) => e.scope.exchange === wanted.exchange);
  const pick = (test: (s: ClientScope) => boolean) => {
    const found = sameVenue.find((e) => test(e.scope));
    return found ? { key: found.key, entry: found.entry } : null;
  };
  return (
    (account ? pick((s) => s.accountId === account && (s.mode === undefined || s.mode === mode)) : null) ??
    pick((s) => s.accountId === undefined && s.mode === mode) ??
    pick((s) => s.accountId === undefined && s.mode === undefined)
  );
}

export function deriveIsDemoMode(exchange: string | null | undefined, accountId?: string | null): boolean | null {
  if (!exchange) return null;
  const venue = exchange.toLowerCase();
  const connections = bridgeConnections().filter((c) => (c.exchange ?? '').toLowerCase() === venue);
  if (accountId) {
    const match = connections.find((c: BridgeConnection) =>
      c.accountId === accountId || c.exchangeKey === accountId || c.accountName === accountId);
    if (match) return Boolean(match.testnet);
  }
  if (connections.length === 0) return null;
  const testnet = connections.filter((c) => Boolean(c.testnet)).length;
  if (testnet === connections.length) return true;
  if (testnet === 0) return false;
  return Boolean(connections[0]!.testnet);
}

// ---------------------------------------------------------------------------------------------
// Texts

const t = (key: string, fallback: string, vars?: Record<string, string | number>) => useI18n.getState().t(key, fallback, vars);
const defaultReason = () => t('killswitch.manual_stop', 'Manual stop');
const stopLocalText = () => t('killswitch.sync_err_stop_local', 'Could not reach the server; the stop is only local on this device');
const stopPendingText = () => t(
  'killswitch.sync_err_stop_pending',
  'Could not reach the server and nothing on this device took the stop: trading is not stopped yet. Retrying.',
);
const resumeText = () => t('killswitch.sync_err_resume', 'Could not reach the server; trading may still be halted on the server');
const stoppedAgainText = (reason: string) => t(
  'killswitch.stopped_again',
  'Trading was stopped again after your resume, which never reached the server, so it was not sent: {reason}',
  { reason },
);
const godOnFailedText = () => t(
  'god.save_failed_on',
  'God State was not turned on because the server did not accept it. It lasts at most 60 minutes. Try again.',
);
const godOffFailedText = () => t(
  'god.save_failed_off',
  'God State could not be turned off because the server could not be reached. It ends by itself when its time runs out. Try again.',
);
const godLocalOffFailedText = () => t(
  'god.local_off_failed',
  'God State is off on the server but could not be turned off on this device. Try again.',
);

function offline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

// ---------------------------------------------------------------------------------------------
// Stops the backend has not taken, kept per user

interface UnsyncedStops {
  global: { reason: string; setAt: number; mode: KillMode; localTook: boolean } | null;
  accounts: Record<string, { reason: string; setAt: number; mode: KillMode }>;
}

function readUnsynced(): UnsyncedStops {
  const empty: UnsyncedStops = { global: null, accounts: {} };
  const text = readStorage(userScopedKey(UNSYNCED_STOPS_KEY));
  if (!text) return empty;
  try {
    const parsed = JSON.parse(text) as Partial<UnsyncedStops>;
    const global = parsed.global && typeof parsed.global === 'object' ? parsed.global : null;
    const accounts = parsed.accounts && typeof parsed.accounts === 'object' ? parsed.accounts : {};
    return { global, accounts };
  } catch {
    return empty;
  }
}

function updateUnsynced(change: (stops: UnsyncedStops) => void): void {
  const stops = readUnsynced();
  change(stops);
  writeStorage(userScopedKey(UNSYNCED_STOPS_KEY), JSON.stringify(stops));
}

/** A backend stop without a time cannot be shown to be older than the resume, so it counts as newer. */
function stoppedSince(setAtMs: number | null | undefined, since: number): boolean {
  return typeof setAtMs !== 'number' || !Number.isFinite(setAtMs) || setAtMs >= since;
}

function modeOf(value: unknown): KillMode {
  return value === 'flatten' ? 'flatten' : 'cancel';
}

// ---------------------------------------------------------------------------------------------
// Store

let inFlight = 0;
/**
 * Stops kept unsynced are stored per user: until the signed-in user is known, a refresh would read
 * the wrong store, miss such a stop and release the shell's local switch.
 */
let userScopeKnown = false;
/** When the user released the switch while the backend could not be reached; null otherwise. */
let unsyncedResumeAt: number | null = null;
/** The paper flag the shell last took; null until it took one. */
let paperFlagSent: boolean | null = null;
/** Scope changes reach the shell one at a time, in the order they were made. */
let scopeQueue: Promise<void> = Promise.resolve();

function enqueueScope(work: () => Promise<void>): Promise<void> {
  const next = scopeQueue.then(work, work);
  scopeQueue = next.catch(() => undefined);
  return next;
}

// An operation counts for the user it started for; a user change starts the count again.
const begin = (): UserTag => {
  inFlight += 1;
  return userTag();
};
const end = (tag: UserTag) => {
  if (sameUser(tag)) inFlight = Math.max(0, inFlight - 1);
};

function localCall<T>(promise: Promise<T>, what: string): Promise<T> {
  return withTimeout(promise, LOCAL_CALL_TIMEOUT_MS, what);
}

const INITIAL_GOD: GodModeView = {
  active: false,
  expires_at_ms: null,
  reason: '[god_mode].enabled is not true in ~/.orbeline/config.toml (persistent opt-in is the first of three gates)',
};

/** The emergency controls and God State as a page starts, and as each new user finds them. */
const INITIAL_CONTROLS: Pick<
  TradingState,
  'killSwitchOn' | 'killSwitchKnown' | 'killSwitchReason' | 'killSwitchSetAt' | 'killSwitchMode' | 'killSwitchActions' | 'killSwitchSyncError' | 'killSwitchNotice' | 'stoppedExchanges' | 'godMode' | 'godModeError'
> = {
  killSwitchOn: false,
  killSwitchKnown: false,
  killSwitchReason: null,
  killSwitchSetAt: null,
  killSwitchMode: 'cancel',
  killSwitchActions: null,
  killSwitchSyncError: null,
  killSwitchNotice: null,
  stoppedExchanges: {},
  godMode: INITIAL_GOD,
  godModeError: null,
};

// The agent engine is a later chunk than this store: it is loaded when the agent must follow a change.
async function refreshAgentTools(): Promise<void> {
  const { appServerClient } = await import('../agent/appServerClient');
  await appServerClient.refreshMcpServers();
}

export const useTradingState = create<TradingState>()((set, get) => {
  async function sendPaperFlag(flag: boolean, refreshAgent: boolean, tag: string): Promise<void> {
    try {
      await bridgeSetPaperMode(flag);
      paperFlagSent = flag;
      if (refreshAgent) await refreshAgentTools();
    } catch (err) {
      console.error(`[tradingState] ${tag} failed:`, err);
    }
  }

  function toastNotSynced(title: string, body: string): void {
    if (!offline()) toast.error(title, body);
  }

  function markAccountStop(key: string, patch: Partial<StopEntry>): void {
    const current = get().stoppedExchanges[key];
    if (!current) return;
    set({ stoppedExchanges: { ...get().stoppedExchanges, [key]: { ...current, ...patch } } });
  }

  /** Pushes a per-account stop; true when the backend took it. */
  async function pushAccountStop(key: string, entry: { reason: string; mode: KillMode }, tag: UserTag): Promise<boolean> {
    if (!sameUser(tag)) return false;
    const reply = await pushKillSwitchToCloud(true, entry.reason, entry.mode, key);
    // The answer belongs to the user who set the stop; another user's store and storage stay untouched.
    if (!sameUser(tag)) return false;
    // Resumed while the answer was on its way: the resume wins, and no stop is kept for a reload.
    if (!get().stoppedExchanges[key]) return true;
    if (!reply) {
      markAccountStop(key, { unsynced: true });
      updateUnsynced((s) => {
        s.accounts[key] = { reason: entry.reason, setAt: get().stoppedExchanges[key]?.setAt ?? Date.now(), mode: entry.mode };
      });
      return false;
    }
    markAccountStop(key, { unsynced: false, ...(reply.actions ? { actions: reply.actions } : {}) });
    updateUnsynced((s) => {
      delete s.accounts[key];
    });
    return true;
  }

  /** A stop kept from an earlier page (or an earlier failure) that this store does not show yet. */
  function restoreUnsynced(): UnsyncedStops {
    const stops = readUnsynced();
    const state = get();
    if (stops.global && !state.killSwitchOn) {
      set({
        killSwitchOn: true,
        killSwitchReason: stops.global.reason,
        killSwitchSetAt: stops.global.setAt,
        killSwitchMode: modeOf(stops.global.mode),
        killSwitchSyncError: stops.global.localTook ? stopLocalText() : stopPendingText(),
      });
    } else if (stops.global && state.killSwitchSyncError === null) {
      set({ killSwitchSyncError: stops.global.localTook ? stopLocalText() : stopPendingText() });
    }
    const stopped = { ...get().stoppedExchanges };
    let changed = false;
    for (const [key, entry] of Object.entries(stops.accounts)) {
      if (stopped[key]?.unsynced) continue;
      stopped[key] = { reason: entry.reason, setAt: entry.setAt, mode: modeOf(entry.mode), actions: stopped[key]?.actions ?? null, unsynced: true };
      changed = true;
    }
    if (changed) set({ stoppedExchanges: stopped });
    return stops;
  }

  async function stopMany(stopKeys: readonly string[], reason?: string, mode: KillMode = 'cancel'): Promise<void> {
    const keys = [...new Set(stopKeys.filter((k) => k !== ''))];
    if (keys.length === 0) return;
    const r = reason || defaultReason();
    const tag = begin();
    try {
      playSound(mode === 'flatten' ? 'killSwitchFlatten' : 'killSwitchHalt');
      const now = Date.now();
      const stopped = { ...get().stoppedExchanges };
      for (const key of keys) stopped[key] = { reason: r, setAt: now, mode, actions: null };
      set({ stoppedExchanges: stopped });
      const results = await Promise.all(keys.map((key) => pushAccountStop(key, { reason: r, mode }, tag)));
      if (results.includes(false) && sameUser(tag)) toastNotSynced(t('killswitch.stop_not_synced', 'Stop not synced'), stopPendingText());
    } finally {
      end(tag);
    }
  }

  return {
    paperMode: true,
    leverageCap: 1,
    allowShort: false,
    activeExchange: (readStorage(ACTIVE_EXCHANGE_KEY) ?? '').toLowerCase(),
    activeExchangeAccountId: readStorage(ACTIVE_ACCOUNT_KEY) ?? '',
    ...INITIAL_CONTROLS,

    syncPaperMode() {
      const { activeExchange, activeExchangeAccountId } = get();
      const flag = deriveIsDemoMode(activeExchange, activeExchangeAccountId);
      if (flag === null) return;
      set({ paperMode: flag });
      void enqueueScope(async () => {
        // Compared when its turn comes, against what the shell actually took.
        if (flag === paperFlagSent) return;
        await sendPaperFlag(flag, true, 'syncPaperMode persist');
      });
    },

    setPaperMode(paperMode) {
      set({ paperMode });
      void enqueueScope(() => sendPaperFlag(paperMode, true, 'set_paper_mode'));
    },

    setLeverageConfig(leverageCap, allowShort) {
      set({ leverageCap, allowShort });
    },

    setActiveExchange(exchange, accountId, paper) {
      const venue = (exchange ?? '').toLowerCase();
      const account = accountId ?? '';
      if (venue !== '') {
        writeStorage(ACTIVE_EXCHANGE_KEY, venue);
        writeStorage(ACTIVE_ACCOUNT_KEY, account);
      } else {
        removeStorage(ACTIVE_EXCHANGE_KEY);
        removeStorage(ACTIVE_ACCOUNT_KEY);
      }
      const flag = paper ?? deriveIsDemoMode(venue, account) ?? get().paperMode;
      set({ activeExchange: venue, activeExchangeAccountId: account, paperMode: flag });
      void enqueueScope(async () => {
        try {
          await bridgeSetActiveExchange(venue, account);
          await bridgeSetPaperMode(flag);
          paperFlagSent = flag;
          await refreshAgentTools();
        } catch (err) {
          console.error('[tradingState] set_active_exchange failed:', err);
        }
      });
    },

    stopExchange(stopKey, reason, mode = 'cancel') {
      return stopMany([stopKey], reason, mode);
    },

    stopExchanges(stopKeys, reason, mode = 'cancel') {
      return stopMany(stopKeys, reason, mode);
    },

    async resumeExchange(stopKey) {
      const tag = begin();
      try {
        playSound('killSwitchOff');
        const target = parseClientScopeKey(stopKey);
        const stopped = { ...get().stoppedExchanges };
        const removed = [stopKey];
        delete stopped[stopKey];
        for (const key of Object.keys(stopped)) {
          const scope = parseClientScopeKey(key);
          if (scope.exchange !== target.exchange) continue;
          const goes = target.accountId !== undefined
            ? scope.accountId === target.accountId
            : target.mode !== undefined
              ? scope.accountId === undefined && scope.mode === target.mode
              : true;
          if (goes) {
            delete stopped[key];
            removed.push(key);
          }
        }
        set({ stoppedExchanges: stopped });
        updateUnsynced((s) => {
          for (const key of removed) delete s.accounts[key];
        });
        await pushKillSwitchToCloud(false, '', 'cancel', stopKey);
      } finally {
        end(tag);
      }
    },

    async setKillSwitch(active, reason, mode = 'cancel') {
      const r = active ? reason || defaultReason() : null;
      const tag = begin();
      try {
        playSound(active ? (mode === 'flatten' ? 'killSwitchFlatten' : 'killSwitchHalt') : 'killSwitchOff');
        const now = Date.now();
        set({
          killSwitchOn: active,
          killSwitchReason: r,
          killSwitchSetAt: active ? now : null,
          killSwitchMode: active ? mode : 'cancel',
          killSwitchActions: null,
          killSwitchSyncError: null,
          killSwitchNotice: null,
          ...(active ? {} : { stoppedExchanges: {} }),
        });
        unsyncedResumeAt = null;
        if (!active) updateUnsynced((s) => {
          s.global = null;
          s.accounts = {};
        });

        let localTook = false;
        try {
          // Read by the one kill-switch reader: an answer it cannot read is no answer.
          const local = await localCall(bridgeSetKillSwitch(active, reason), 'risk_set_kill_switch');
          localTook = true;
          if (!sameUser(tag)) return;
          set({
            killSwitchOn: local.active,
            killSwitchKnown: true,
            killSwitchReason: local.reason || (local.active ? defaultReason() : null),
            killSwitchSetAt: local.active ? (local.set_at_ms ?? get().killSwitchSetAt ?? now) : null,
          });
        } catch {
          // the backend's copy below is what counts then
        }

        if (!sameUser(tag)) return;
        const reply = await pushKillSwitchToCloud(active, r ?? '', mode);
        if (!sameUser(tag)) return;
        if (reply) {
          if (active) updateUnsynced((s) => {
            s.global = null;
          });
          set({ killSwitchKnown: true, ...(reply.actions ? { killSwitchActions: reply.actions } : {}) });
          return;
        }
        if (active) {
          // A stop only this device knows of must survive a reload, or the next refresh that
          // sees the backend's "off" would release it.
          updateUnsynced((s) => {
            s.global = { reason: r ?? defaultReason(), setAt: get().killSwitchSetAt ?? now, mode, localTook };
          });
          const text = localTook ? stopLocalText() : stopPendingText();
          set({ killSwitchOn: true, killSwitchSyncError: text });
          toastNotSynced(t('killswitch.stop_not_synced', 'Stop not synced'), text);
        } else {
          unsyncedResumeAt = now;
          set({ killSwitchSyncError: resumeText() });
          toastNotSynced(t('killswitch.resume_not_synced', 'Resume not synced'), resumeText());
        }
      } finally {
        end(tag);
      }
    },

    async refreshKillSwitch() {
      if (!userScopeKnown || inFlight > 0) return;
      const started = userTag();
      const [local, cloud] = await Promise.all([
        localCall(killSwitchStatus(), 'risk_kill_switch_status').catch((): KillSwitchState | null => null),
        fetchKillSwitchFromCloud(),
      ]);
      // An answer for the previous user is never compared with (or pushed over) the new user's.
      if (!sameUser(started) || inFlight > 0) return;
      // Neither side answered: the switch is not known to be off.
      if (local === null && cloud === null) {
        if (get().killSwitchKnown) set({ killSwitchKnown: false });
        return;
      }
      if (!get().killSwitchKnown) set({ killSwitchKnown: true });
      const unsynced = restoreUnsynced();
      const state = get();

      // A resume that never reached the backend must not release a stop set after it elsewhere:
      // that stop wins, and the resume is not sent again behind the user's back.
      const newerStop = cloud !== null && Boolean(cloud.active) && !state.killSwitchOn && state.killSwitchSyncError !== null &&
        unsyncedResumeAt !== null && stoppedSince(cloud.set_at_ms, unsyncedResumeAt);
      if (newerStop) unsyncedResumeAt = null;

      if (!newerStop && state.killSwitchSyncError !== null && cloud !== null && Boolean(cloud.active) !== state.killSwitchOn) {
        const tag = begin();
        try {
          const reply = await pushKillSwitchToCloud(
            state.killSwitchOn,
            state.killSwitchOn ? state.killSwitchReason || defaultReason() : '',
            state.killSwitchMode,
          );
          if (!sameUser(tag)) return;
          if (reply) {
            if (!state.killSwitchOn) unsyncedResumeAt = null;
            set({ killSwitchSyncError: null, ...(reply.actions ? { killSwitchActions: reply.actions } : {}) });
            updateUnsynced((s) => {
              s.global = null;
            });
          }
          await pushHeldAccountStops(cloud, tag);
        } finally {
          end(tag);
        }
        return;
      }

      if (cloud === null) {
        const on = Boolean(local?.active) || state.killSwitchOn;
        if (on) {
          const localOn = Boolean(local?.active);
          set({
            killSwitchOn: true,
            killSwitchReason: (localOn ? local?.reason : null) || state.killSwitchReason || defaultReason(),
            killSwitchSetAt: (localOn ? local?.set_at_ms : null) ?? state.killSwitchSetAt ?? Date.now(),
          });
        } else {
          set({ killSwitchOn: false, killSwitchReason: null, killSwitchSetAt: null, killSwitchMode: 'cancel', killSwitchActions: null });
        }
        return;
      }

      const cloudOn = Boolean(cloud.active);
      // Only a stop the backend once took may be released by its "off" (another device's release).
      if (!cloudOn && local?.active && unsynced.global === null) {
        void localCall(bridgeSetKillSwitch(false), 'risk_set_kill_switch').catch(() => undefined);
      }

      const rebuilt: Record<string, StopEntry> = {};
      for (const [key, entry] of Object.entries(cloud.per_exchange ?? {})) {
        if (!entry?.active) continue;
        rebuilt[key] = {
          reason: entry.reason || defaultReason(),
          setAt: entry.set_at_ms ?? Date.now(),
          mode: modeOf(entry.mode),
          actions: state.stoppedExchanges[key]?.actions ?? null,
        };
      }
      for (const [key, entry] of Object.entries(get().stoppedExchanges)) {
        if (entry.unsynced && !rebuilt[key]) rebuilt[key] = entry;
      }
      set({
        killSwitchOn: cloudOn,
        killSwitchReason: cloudOn ? cloud.reason || defaultReason() : null,
        killSwitchSetAt: cloudOn ? (cloud.set_at_ms ?? Date.now()) : null,
        killSwitchMode: cloudOn ? modeOf(cloud.mode) : 'cancel',
        killSwitchActions: cloudOn ? get().killSwitchActions : null,
        killSwitchSyncError: null,
        killSwitchNotice: !cloudOn ? null : newerStop ? stoppedAgainText(cloud.reason || defaultReason()) : get().killSwitchNotice,
        stoppedExchanges: rebuilt,
      });
      if (newerStop) toast.warn(t('killswitch.stopped_again_title', 'Trading stopped again'), get().killSwitchNotice ?? undefined);
      if (unsynced.global !== null && cloudOn) updateUnsynced((s) => {
        s.global = null;
      });
      const tag = begin();
      try {
        await pushHeldAccountStops(cloud, tag);
      } finally {
        end(tag);
      }
    },

    async mirrorKillSwitchToCloud() {
      const started = userTag();
      let local: KillSwitchState | null = null;
      try {
        local = await localCall(killSwitchStatus(), 'risk_kill_switch_status');
      } catch {
        local = null;
      }
      if (!sameUser(started)) return;
      if (!local?.active) {
        await get().refreshKillSwitch();
        return;
      }
      const tag = begin();
      try {
        set({
          killSwitchOn: true,
          killSwitchKnown: true,
          killSwitchReason: local.reason || defaultReason(),
          killSwitchSetAt: local.set_at_ms ?? Date.now(),
          killSwitchMode: 'cancel',
          killSwitchActions: null,
          killSwitchSyncError: null,
        });
        const reply = await pushKillSwitchToCloud(true, local.reason || '', 'cancel');
        if (!sameUser(tag)) return;
        if (reply) {
          if (reply.actions) set({ killSwitchActions: reply.actions });
        } else {
          updateUnsynced((s) => {
            s.global = { reason: get().killSwitchReason ?? defaultReason(), setAt: get().killSwitchSetAt ?? Date.now(), mode: 'cancel', localTook: true };
          });
          set({ killSwitchSyncError: stopLocalText() });
        }
      } finally {
        end(tag);
      }
    },

    async refreshGodMode() {
      const tag = userTag();
      const record = await fetchGodModeFromCloud();
      if (!record || !sameUser(tag)) return;
      const active = Boolean(record.active);
      set({ godMode: { active, expires_at_ms: active ? (record.expires_at_ms ?? null) : null, reason: record.reason ?? '' } });
    },

    async activateGodMode(minutes) {
      set({ godModeError: null });
      const tag = userTag();
      const expiry = Date.now() + minutes * 60_000;
      const reason = t('god.active_reason', 'GOD STATE ACTIVE: your risk limits are lifted.');
      const reply = await pushGodModeToCloud(true, expiry, reason);
      if (!sameUser(tag)) return false;
      if (!reply?.ok || !reply.god_mode?.active) {
        const text = godOnFailedText();
        set({ godModeError: text });
        void get().refreshGodMode();
        toast.error(text);
        return false;
      }
      set({ godMode: { active: true, expires_at_ms: reply.god_mode.expires_at_ms ?? expiry, reason: reply.god_mode.reason || reason } });
      // The shell's override follows the backend; a browser has none.
      void bridgeActivateGodMode(minutes).catch(() => undefined);
      return true;
    },

    async deactivateGodMode() {
      set({ godModeError: null });
      const tag = userTag();
      const reason = t('god.manually_deactivated', 'manually deactivated');
      const reply = await pushGodModeToCloud(false, 0, reason);
      let localFailed = false;
      if (isDesktop()) {
        try {
          await localCall(bridgeDeactivateGodMode(), 'risk_deactivate_god_mode');
        } catch {
          localFailed = true;
        }
      }
      if (!sameUser(tag)) return false;
      if (!reply?.ok) {
        const text = godOffFailedText();
        set({ godModeError: text });
        void get().refreshGodMode();
        toast.error(text);
        return false;
      }
      set({ godMode: { active: false, expires_at_ms: null, reason } });
      if (localFailed) {
        const text = godLocalOffFailedText();
        set({ godModeError: text });
        toast.error(text);
        return false;
      }
      return true;
    },
  };

  /** Per-account stops the backend has not taken yet and does not hold: pushed again side by side. */
  async function pushHeldAccountStops(cloud: CloudKillSwitch, tag: UserTag): Promise<void> {
    if (!sameUser(tag)) return;
    const held = Object.entries(get().stoppedExchanges).filter(([key, e]) => e.unsynced && !cloud.per_exchange?.[key]?.active);
    const taken = Object.entries(get().stoppedExchanges).filter(([key, e]) => e.unsynced && cloud.per_exchange?.[key]?.active);
    for (const [key] of taken) {
      markAccountStop(key, { unsynced: false });
      updateUnsynced((s) => {
        delete s.accounts[key];
      });
    }
    await Promise.all(held.map(([key, e]) => pushAccountStop(key, e, tag)));
  }
});

bindBridgeStores({ paperMode: () => useTradingState.getState().paperMode });

// The active account and the leverage mirror this device's trading configuration and stay; the
// paper flag, the emergency controls and God State are the user's. A browser keeps each user's
// own flag; the desktop's config.toml is this device's and read by the agent server, so the shell
// is put back to paper with the screen, not left on the previous user's live.
registerUserReset('useTradingState', () => {
  inFlight = 0;
  paperFlagSent = null;
  unsyncedResumeAt = null;
  useTradingState.setState({ paperMode: storedPaperMode() ?? true, ...INITIAL_CONTROLS });
  if (isDesktop()) {
    void enqueueScope(() => bridgeSetPaperMode(true).then(
      () => void (paperFlagSent = true),
      (err: unknown) => console.error('[tradingState] set_paper_mode at a change of user failed:', err),
    ));
  }
});

/** Called once sign-in is bound and the user's storage scope is set; refreshes wait for it. */
export function markUserScopeKnown(): void {
  userScopeKnown = true;
  // The page started before it knew who is signed in: the user's own flag from now on.
  const own = storedPaperMode();
  if (own !== null) useTradingState.setState({ paperMode: own });
}

/** For tests: forget the module state that outlives a store reset. */
export function resetTradingStateModule(): void {
  inFlight = 0;
  userScopeKnown = false;
  unsyncedResumeAt = null;
  paperFlagSent = null;
  scopeQueue = Promise.resolve();
}

// Kill switch and God State. The shell keeps both locally; a browser can only read the cloud copy.
import { invoke, isDesktop } from '../shellBridge';
import {
  readGodModeRecord, readKillSwitchRecord, readLocalGodMode, readLocalKillSwitch, type CloudGodMode, type CloudKillSwitchEntry,
} from './cloudState';
import { isObject, webApiGetJson } from './http';
import type { GodModeState, KillSwitchState } from './types';

/** The rejection of an operation that only the desktop app can carry out. */
export const NOT_ON_DESKTOP = 'not_on_desktop';

export function notOnDesktop(): Error {
  return new Error(NOT_ON_DESKTOP);
}

/** The record under `field` of a cloud-state reply (undefined when absent); no reply rejects with `unreachable`. */
async function cloudRecord(path: string, field: string, unreachable: string): Promise<unknown> {
  const reply = await webApiGetJson(path);
  if (!isObject(reply)) throw new Error(unreachable);
  return reply[field] ?? undefined;
}

/** The kill switch as the store takes it: on or off, with a reason and a time only while on. */
function killSwitchOf(read: CloudKillSwitchEntry | null): KillSwitchState {
  if (!read) throw new Error('kill_switch_unreadable');
  const active = read.active === true;
  return { active, reason: active ? (read.reason ?? null) : null, set_at_ms: active ? (read.set_at_ms ?? null) : null };
}

export async function killSwitchStatus(): Promise<KillSwitchState> {
  if (isDesktop()) return killSwitchOf(readLocalKillSwitch(await invoke<unknown>('risk_kill_switch_status', {})));
  const record = await cloudRecord('/state/kill-switch', 'kill_switch', 'kill_switch_unreachable');
  return killSwitchOf(record === undefined ? {} : readKillSwitchRecord(record));
}

export async function setKillSwitch(active: boolean, reason?: string | null): Promise<KillSwitchState> {
  if (isDesktop()) return killSwitchOf(readLocalKillSwitch(await invoke<unknown>('risk_set_kill_switch', { active, reason: reason || null })));
  // Nothing local holds a browser's kill switch; reporting a state that was never stored would
  // tell the user trading is halted when it is not. The cloud copy is the browser's switch.
  throw notOnDesktop();
}

/** God State as the shell or the cloud copy reports it; the seconds left are counted here. */
function godModeOf(state: CloudGodMode | null): GodModeState {
  if (!state) throw new Error('god_state_unreadable');
  const active = state.active === true;
  const expires = active && typeof state.expires_at_ms === 'number' ? state.expires_at_ms : null;
  return {
    active,
    reason: state.reason ?? '',
    expires_at_ms: expires,
    expires_in_seconds: expires === null ? 0 : Math.max(0, Math.round((expires - Date.now()) / 1000)),
  };
}

export async function godModeStatus(): Promise<GodModeState> {
  if (isDesktop()) return godModeOf(readLocalGodMode(await invoke<unknown>('risk_god_mode_status', {})));
  const record = await cloudRecord('/state/god-mode', 'god_mode', 'god_state_unreachable');
  return godModeOf(record === undefined ? {} : readGodModeRecord(record));
}

export async function activateGodMode(durationMinutes: number): Promise<GodModeState> {
  if (!isDesktop()) throw notOnDesktop();
  return godModeOf(readLocalGodMode(await invoke<unknown>('risk_activate_god_mode', { durationMinutes })));
}

export async function deactivateGodMode(): Promise<GodModeState> {
  if (!isDesktop()) throw notOnDesktop();
  return godModeOf(readLocalGodMode(await invoke<unknown>('risk_deactivate_god_mode', {})));
}

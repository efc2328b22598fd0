// Kill switch and God State. The shell keeps both locally; a browser can only read the cloud copy.
import { invoke, isDesktop } from '../shellBridge';
import { readGodModeRecord, readKillSwitchRecord } from './cloudState';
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

/** The shell's switch and the browser's cloud copy go through the one kill-switch reader. */
function killSwitchOf(record: unknown, what: string): KillSwitchState {
  const read = record === undefined ? {} : readKillSwitchRecord(record, what);
  if (!read) throw new Error('kill_switch_unreadable');
  const active = read.active === true;
  return { active, reason: active ? (read.reason ?? null) : null, set_at_ms: active ? (read.set_at_ms ?? null) : null };
}

export async function killSwitchStatus(): Promise<KillSwitchState> {
  if (isDesktop()) return killSwitchOf(await invoke<unknown>('risk_kill_switch_status', {}), 'local kill switch');
  return killSwitchOf(await cloudRecord('/state/kill-switch', 'kill_switch', 'kill_switch_unreachable'), 'cloud kill switch');
}

export async function setKillSwitch(active: boolean, reason?: string | null): Promise<KillSwitchState> {
  if (isDesktop()) return invoke<KillSwitchState>('risk_set_kill_switch', { active, reason: reason || null });
  // Nothing local holds a browser's kill switch; reporting a state that was never stored would
  // tell the user trading is halted when it is not. The cloud copy is the browser's switch.
  throw notOnDesktop();
}

export async function godModeStatus(): Promise<GodModeState> {
  if (isDesktop()) return invoke<GodModeState>('risk_god_mode_status', {});
  const record = await cloudRecord('/state/god-mode', 'god_mode', 'god_state_unreachable');
  const state = record === undefined ? {} : readGodModeRecord(record);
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

export async function activateGodMode(durationMinutes: number): Promise<GodModeState> {
  if (!isDesktop()) throw notOnDesktop();
  return invoke<GodModeState>('risk_activate_god_mode', { durationMinutes });
}

export async function deactivateGodMode(): Promise<GodModeState> {
  if (!isDesktop()) throw notOnDesktop();
  return invoke<GodModeState>('risk_deactivate_god_mode', {});
}

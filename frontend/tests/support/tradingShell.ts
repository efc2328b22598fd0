// A fake shell for the trading-state store: its backend commands reach the fake backend at
// `backendUrl`, and it keeps a local kill switch of its own.
import { installFakeShell, type CommandHandler, type FakeShell } from './fakeShell';

/** When the local switch says a stop it takes was set. */
export const LOCAL_SET_AT = Date.UTC(2026, 0, 2);

export interface LocalKillSwitch {
  active: boolean;
  reason: string | null;
  set_at_ms: number | null;
}

export function installTradingShell(backendUrl: string, extra: Record<string, CommandHandler> = {}): { shell: FakeShell; local: LocalKillSwitch } {
  const local: LocalKillSwitch = { active: false, reason: null, set_at_ms: null };
  const shell = installFakeShell({
    async api_get(args) {
      const res = await fetch(`${backendUrl}${String(args?.path)}`);
      if (!res.ok) throw `HTTP ${res.status}`;
      return res.json();
    },
    async api_post(args) {
      const res = await fetch(`${backendUrl}${String(args?.path)}`, { method: 'POST', body: JSON.stringify(args?.body) });
      if (!res.ok) throw `HTTP ${res.status}`;
      return res.json();
    },
    risk_kill_switch_status: () => ({ ...local }),
    risk_set_kill_switch(args) {
      local.active = Boolean(args?.active);
      local.reason = local.active ? ((args?.reason as string | null) ?? null) : null;
      local.set_at_ms = local.active ? LOCAL_SET_AT : null;
      return { ...local };
    },
    risk_activate_god_mode: () => ({ active: true }),
    risk_deactivate_god_mode: () => ({ active: false }),
    ...extra,
  });
  return { shell, local };
}

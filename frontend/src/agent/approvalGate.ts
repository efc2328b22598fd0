// The approval gate's configuration: whether order cards approve themselves after a countdown.
// Changes show at once; the backend copy is written 400 ms after the last change.
import { create } from 'zustand';
import { apiGet, isObject, webApiGetJson, webApiPostJson } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { invoke, isDesktop } from '../core/shellBridge';
import { registerStoreReset, registerUserReset, sameUser, userTag } from '../core/userChange';

export interface ApprovalConfig {
  auto_approve: boolean;
  auto_approve_countdown_s: number;
  [key: string]: unknown;
}

export const DEFAULT_APPROVAL_CONFIG: Readonly<ApprovalConfig> = Object.freeze({
  auto_approve: false,
  auto_approve_countdown_s: 10,
});

export const approvalGateTiming = { saveDelayMs: 400 };

export interface ApprovalGateState {
  config: ApprovalConfig;
  /** The signed-in user's configuration has been read; until then nothing is written back. */
  loaded: boolean;
  loadConfig(): Promise<void>;
  setConfig(patch: Partial<ApprovalConfig>): void;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;
/** Changes made since the last save, laid over what a load brings. */
let unsaved: Partial<ApprovalConfig> = {};

async function saveConfig(config: ApprovalConfig): Promise<void> {
  try {
    if (isDesktop()) await invoke('api_post', { path: '/state/approval-config', body: config });
    else await webApiPostJson('/state/approval-config', config);
  } catch (err) {
    console.warn('[approvalGate] save failed:', err);
  }
}

export const useApprovalGate = create<ApprovalGateState>()((set, get) => ({
  config: { ...DEFAULT_APPROVAL_CONFIG },
  loaded: false,

  async loadConfig() {
    const tag = userTag();
    try {
      const answer = isDesktop() ? await apiGet('/state/approval-config') : await webApiGetJson('/state/approval-config');
      if (!sameUser(tag)) return;
      if (isObject(answer) && isObject(answer.config)) {
        set({ config: { ...DEFAULT_APPROVAL_CONFIG, ...get().config, ...answer.config, ...unsaved } as ApprovalConfig, loaded: true });
      } else if (isObject(answer) && answer.config === null) {
        // Nothing stored yet: the defaults are this user's configuration.
        set({ loaded: true });
      }
    } catch (err) {
      console.warn('[approvalGate] load failed:', err);
    }
  },

  setConfig(patch) {
    unsaved = { ...unsaved, ...patch };
    set({ config: { ...get().config, ...patch } });
    if (saveTimer !== null) clearTimeout(saveTimer);
    const tag = userTag();
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void (async () => {
        // A configuration never read is not written back whole: the values not changed here would
        // be defaults over the user's own.
        if (!get().loaded) await get().loadConfig();
        if (!sameUser(tag) || !get().loaded) return;
        unsaved = {};
        await saveConfig(get().config);
      })();
    }, approvalGateTiming.saveDelayMs);
  },
}));

registerStoreReset('useApprovalGate', useApprovalGate);
// A change of the previous user's still waiting to be saved is dropped: the account it was made
// in is no longer the one signed in.
registerUserReset('unsaved', () => {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  unsaved = {};
});

registerLiveTarget('approvalGate', { loadConfig: () => useApprovalGate.getState().loadConfig() });

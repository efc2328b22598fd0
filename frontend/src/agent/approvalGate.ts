// The approval gate's configuration: whether order cards approve themselves after a countdown.
// Changes show at once; the backend copy is written 400 ms after the last change.
import { create } from 'zustand';
import { apiGet, isObject, webApiGetJson, webApiPostJson } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { invoke, isDesktop } from '../core/shellBridge';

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
  loadConfig(): Promise<void>;
  setConfig(patch: Partial<ApprovalConfig>): void;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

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

  async loadConfig() {
    try {
      const answer = isDesktop() ? await apiGet('/state/approval-config') : await webApiGetJson('/state/approval-config');
      if (isObject(answer) && isObject(answer.config)) {
        set({ config: { ...DEFAULT_APPROVAL_CONFIG, ...get().config, ...answer.config } as ApprovalConfig });
      }
    } catch (err) {
      console.warn('[approvalGate] load failed:', err);
    }
  },

  setConfig(patch) {
    set({ config: { ...get().config, ...patch } });
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void saveConfig(get().config);
    }, approvalGateTiming.saveDelayMs);
  },
}));

registerLiveTarget('approvalGate', { loadConfig: () => useApprovalGate.getState().loadConfig() });

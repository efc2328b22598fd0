// Requests from one part of the interface to another, and the agent action waiting for the user's
// approval. Each request is taken and cleared by its consumer.
import { create } from 'zustand';
import { useModelStore } from '../account/models';
import { getTradingConfig } from './bridge/account';
import { isObject } from './bridge/http';
import { normalizeLanguage } from './i18n/languages';
import { useI18n } from './i18n/store';
import { useSounds } from './sounds/settings';
import { applyTextSize, isTextSize, useTheme } from './theme';
import { useTradingState } from './tradingState';
import { registerUserReset } from './userChange';

export type RequestedModal = 'settings' | 'exchanges' | 'account' | 'kill_switch' | 'help';
export type PromptMode = 'default' | 'plan';

export interface PendingApproval {
  id: string;
  action_type: string;
  payload: unknown;
}

export interface UiIntentsState {
  requestedModal: RequestedModal | null;
  requestedPromptMode: PromptMode | null;
  requestedExchangeSwitch: string | null;
  pendingApproval: PendingApproval | null;
  currentPromptMode: PromptMode;
  setRequestedModal(modal: RequestedModal | null): void;
  setRequestedPromptMode(mode: PromptMode | null): void;
  setRequestedExchangeSwitch(venue: string | null): void;
  setPendingApproval(approval: PendingApproval | null): void;
  setCurrentPromptMode(mode: PromptMode): void;
}

export const useUiIntents = create<UiIntentsState>()((set) => ({
  requestedModal: null,
  requestedPromptMode: null,
  requestedExchangeSwitch: null,
  pendingApproval: null,
  currentPromptMode: 'default',
  setRequestedModal: (requestedModal) => set({ requestedModal }),
  setRequestedPromptMode: (requestedPromptMode) => set({ requestedPromptMode }),
  setRequestedExchangeSwitch: (requestedExchangeSwitch) => set({ requestedExchangeSwitch }),
  setPendingApproval: (pendingApproval) => set({ pendingApproval }),
  setCurrentPromptMode: (currentPromptMode) => set({ currentPromptMode }),
}));

// ---------------------------------------------------------------------------------------------
// Interface actions the agent asks for, through the shell's `ui-action` event or a finished tool
// call in its stream. The same action often arrives both ways, so a repeat within a second is
// dropped.

const REPEAT_WINDOW_MS = 1_000;
let lastAccepted: { type: string; value: string; at: number } | null = null;
// The next user's first action is theirs, never a repeat of the previous user's.
registerUserReset('lastAccepted', () => {
  lastAccepted = null;
});

type ScreenerOpener = (value: unknown) => void;
let screenerOpener: ScreenerOpener | null = null;

/** The market screener registers how the agent opens it. */
export function registerScreenerOpener(open: ScreenerOpener | null): void {
  screenerOpener = open;
}

/** Opens the screener's view ("screener" or "heatmap") as the user's own choice. */
export function openScreener(view: string): void {
  // The opener reads an action's object; a bare text would open the screener whatever it names.
  screenerOpener?.({ view });
}

/** For tests: the first action after this is never dropped. */
export function resetUiActionMemory(): void {
  lastAccepted = null;
}

function booleanWord(v: string): boolean | null {
  if (['on', 'true', 'yes', 'enable', 'enabled'].includes(v)) return true;
  if (['off', 'false', 'no', 'disable', 'disabled'].includes(v)) return false;
  return null;
}

function applySetting(value: unknown): void {
  if (!isObject(value)) return;
  const setting = typeof value.setting === 'string' ? value.setting.toLowerCase() : '';
  const v = value.value === undefined || value.value === null ? '' : String(value.value).trim().toLowerCase();
  const on = booleanWord(v);
  const sounds = useSounds.getState();
  switch (setting) {
    case 'sounds':
      if (on !== null) sounds.setEnabled(on);
      break;
    case 'click_sounds':
      if (on !== null) sounds.setUiClicks(on);
      break;
    case 'volume': {
      const level = Number.parseFloat(v.replace('%', ''));
      if (Number.isFinite(level)) sounds.setVolume(Math.min(100, Math.max(0, level)) / 100);
      break;
    }
    case 'text_size': {
      const size = v.endsWith('%') ? v : `${v}%`;
      if (isTextSize(size)) applyTextSize(size);
      break;
    }
    default:
      break;
  }
}

const MODAL_NAMES = new Set<RequestedModal>(['settings', 'exchanges', 'account', 'kill_switch', 'help']);
const SETTINGS_TABS: ReadonlyArray<[readonly string[], string]> = [
  [['risk'], 'risk'],
  [['memory', 'memories'], 'memory'],
  [['god', 'godstate', 'godmode'], 'god'],
];

function openModal(name: string): void {
  let m = name.toLowerCase().replace(/[-_]/g, '');
  if (m === 'killswitch') m = 'kill_switch';
  const intents = useUiIntents.getState();
  for (const [names, tab] of SETTINGS_TABS) {
    if (!names.includes(m)) continue;
    intents.setRequestedModal('settings');
    window.dispatchEvent(new CustomEvent('vorn:switch-settings-tab', { detail: tab }));
    return;
  }
  if (MODAL_NAMES.has(m as RequestedModal)) intents.setRequestedModal(m as RequestedModal);
}

/** The model a text names: its exact slug, else the first whose slug or display name contains it. */
export function matchModel(text: string): string | null {
  const models = useModelStore.getState().getModels();
  const exact = models.find((m) => m.slug === text);
  if (exact) return exact.slug;
  const q = text.toLowerCase().replace(/[-_\s]/g, '');
  if (q === '') return null;
  const found = models.find(
    (m) => m.slug.toLowerCase().replace(/[-_.]/g, '').includes(q) || m.display.toLowerCase().replace(/[-_\s]/g, '').includes(q),
  );
  return found?.slug ?? null;
}

/** The shell has already switched between paper and live; the screen and the agent follow it. */
async function followPaperMode(): Promise<void> {
  try {
    const config = await getTradingConfig();
    if (typeof config?.paper_mode === 'boolean') useTradingState.setState({ paperMode: config.paper_mode });
  } catch (err) {
    console.warn('[ui-action] trading config not read:', err);
  }
}

function fireAndForget(run: () => Promise<unknown>): void {
  run().catch((err: unknown) => console.warn('[ui-action] failed:', err));
}

export function applyUiAction(type: unknown, value?: unknown): void {
  const t = typeof type === 'string' ? type.trim().toLowerCase() : '';
  let w: string;
  if (typeof value === 'string') w = value;
  else if (value === undefined) w = '';
  else w = JSON.stringify(value) ?? '';
  const now = Date.now();
  if (lastAccepted && lastAccepted.type === t && lastAccepted.value === w && now - lastAccepted.at < REPEAT_WINDOW_MS) return;
  lastAccepted = { type: t, value: w, at: now };

  switch (t) {
    case 'set_language': {
      const code = normalizeLanguage(value);
      if (code) useI18n.getState().setLanguage(code);
      break;
    }
    case 'set_theme': {
      if (typeof value !== 'string') break;
      const theme = value.toLowerCase();
      if (theme === 'toggle') useTheme.getState().toggle();
      else if (theme === 'light' || theme === 'dark') useTheme.getState().set(theme);
      break;
    }
    case 'set_setting':
      applySetting(value);
      break;
    case 'open_screener':
      screenerOpener?.(value);
      break;
    case 'set_prompt_mode': {
      const mode = typeof value === 'string' ? value.toLowerCase() : '';
      if (mode === 'default' || mode === 'plan') useUiIntents.getState().setRequestedPromptMode(mode);
      break;
    }
    case 'switch_model': {
      if (typeof value !== 'string' || value === '') break;
      const slug = matchModel(value);
      if (slug) useModelStore.getState().setSlug(slug);
      break;
    }
    case 'open_modal':
      if (typeof value === 'string') openModal(value);
      break;
    case 'switch_exchange':
      if (typeof value === 'string' && value !== '') useUiIntents.getState().setRequestedExchangeSwitch(value);
      break;
    case 'activate_kill_switch':
      fireAndForget(() => useTradingState.getState().mirrorKillSwitchToCloud());
      break;
    case 'release_kill_switch':
      fireAndForget(() => useTradingState.getState().refreshKillSwitch());
      break;
    case 'activate_god_mode':
      fireAndForget(() => useTradingState.getState().refreshGodMode());
      break;
    case 'toggle_paper_live_mode':
      void followPaperMode();
      break;
    default:
      break;
  }
}

// Which of the three desktop panels are visible; at least one always is.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../../core/storage';

export type PanelName = 'agent' | 'account' | 'market';
export type PanelVisibility = Record<PanelName, boolean>;

export const PANEL_ORDER: readonly PanelName[] = ['agent', 'account', 'market'];
export const PANELS_STORAGE_KEY = 'orbeline.panels';
const ALL_VISIBLE: PanelVisibility = { agent: true, account: true, market: true };

/** The stored record merged over the defaults; one that hides everything, or cannot be read, gives the defaults. */
export function loadPanels(): PanelVisibility {
  const raw = readStorage(PANELS_STORAGE_KEY);
  if (raw === null) return { ...ALL_VISIBLE };
  try {
    const stored: unknown = JSON.parse(raw);
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...ALL_VISIBLE };
    const merged = { ...ALL_VISIBLE };
    for (const name of PANEL_ORDER) {
      const value = (stored as Record<string, unknown>)[name];
      if (typeof value === 'boolean') merged[name] = value;
    }
    return PANEL_ORDER.some((name) => merged[name]) ? merged : { ...ALL_VISIBLE };
  } catch {
    return { ...ALL_VISIBLE };
  }
}

export interface PanelsState {
  visible: PanelVisibility;
  toggle(name: PanelName): void;
  show(name: PanelName): void;
}

export const usePanels = create<PanelsState>()((set, get) => ({
  visible: loadPanels(),
  toggle(name) {
    const next = { ...get().visible, [name]: !get().visible[name] };
    if (!PANEL_ORDER.some((n) => next[n])) return;
    set({ visible: next });
    writeStorage(PANELS_STORAGE_KEY, JSON.stringify(next));
  },
  show(name) {
    if (!get().visible[name]) get().toggle(name);
  },
}));

/** The visible panels in their fixed order. */
export function visiblePanels(visible: PanelVisibility): PanelName[] {
  return PANEL_ORDER.filter((name) => visible[name]);
}

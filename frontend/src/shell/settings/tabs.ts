// The settings modal's tabs, in the order the nav shows them.
import {
  Bell, BookOpen, Brain, Cpu, Info, LineChart, Link2, Settings as SettingsIcon, ShieldCheck, Zap,
  type LucideIcon,
} from 'lucide-react';

export type SettingsTabId =
  | 'general' | 'rules' | 'risk' | 'exchanges' | 'alerts' | 'tradingview' | 'memory' | 'god' | 'models' | 'about';

export interface SettingsTab {
  id: SettingsTabId;
  labelKey: string;
  label: string;
  icon: LucideIcon;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'general', labelKey: 'settings.general', label: 'General', icon: SettingsIcon },
  { id: 'rules', labelKey: 'settings.rules', label: 'Agent Rules', icon: BookOpen },
  { id: 'risk', labelKey: 'settings.risk_safety', label: 'Risk & Safety', icon: ShieldCheck },
  { id: 'exchanges', labelKey: 'settings.exchanges', label: 'Exchanges', icon: Link2 },
  { id: 'alerts', labelKey: 'settings.alerts', label: 'Alerts', icon: Bell },
  { id: 'tradingview', labelKey: 'tradingview.title', label: 'TradingView alerts', icon: LineChart },
  { id: 'memory', labelKey: 'settings.memory', label: 'Memory', icon: Brain },
  { id: 'god', labelKey: 'app.god_state', label: 'God State', icon: Zap },
  { id: 'models', labelKey: 'settings.models', label: 'Models', icon: Cpu },
  { id: 'about', labelKey: 'settings.about', label: 'About', icon: Info },
];

/** Window event whose detail is a tab id: every mounted settings modal selects it, open or not. */
export const SWITCH_SETTINGS_TAB_EVENT = 'vorn:switch-settings-tab';

/** Asks every settings modal to show `tab` (the next opening shows it when none is open). */
export function switchSettingsTab(tab: string): void {
  window.dispatchEvent(new CustomEvent(SWITCH_SETTINGS_TAB_EVENT, { detail: tab }));
}

// The settings modal's tabs, in the order the nav shows them.
import type { Translator } from '../../core/i18n/translator';
import {
  Bell, BookOpen, Brain, Cpu, Info, LineChart, Link2, Settings as SettingsIcon, ShieldCheck, Zap,
  type LucideIcon,
} from 'lucide-react';

export type SettingsTabId =
  | 'general' | 'rules' | 'risk' | 'exchanges' | 'alerts' | 'tradingview' | 'memory' | 'god' | 'models' | 'about';

export interface SettingsTab {
  id: SettingsTabId;
  label(t: Translator): string;
  icon: LucideIcon;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'general', label: (t) => t('settings.general', 'General'), icon: SettingsIcon },
  { id: 'rules', label: (t) => t('settings.rules', 'Agent Rules'), icon: BookOpen },
  { id: 'risk', label: (t) => t('settings.risk_safety', 'Risk & Safety'), icon: ShieldCheck },
  { id: 'exchanges', label: (t) => t('settings.exchanges', 'Exchanges'), icon: Link2 },
  { id: 'alerts', label: (t) => t('settings.alerts', 'Alerts'), icon: Bell },
  { id: 'tradingview', label: (t) => t('tradingview.title', 'TradingView alerts'), icon: LineChart },
  { id: 'memory', label: (t) => t('settings.memory', 'Memory'), icon: Brain },
  { id: 'god', label: (t) => t('app.god_state', 'God State'), icon: Zap },
  { id: 'models', label: (t) => t('settings.models', 'Models'), icon: Cpu },
  { id: 'about', label: (t) => t('settings.about', 'About'), icon: Info },
];

/** Window event whose detail is a tab id: every mounted settings modal selects it, open or not. */
export const SWITCH_SETTINGS_TAB_EVENT = 'vorn:switch-settings-tab';

/** Asks every settings modal to show `tab` (the next opening shows it when none is open). */
export function switchSettingsTab(tab: string): void {
  window.dispatchEvent(new CustomEvent(SWITCH_SETTINGS_TAB_EVENT, { detail: tab }));
}

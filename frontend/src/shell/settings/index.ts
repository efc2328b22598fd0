export { TradingViewSettings } from './TradingViewSettings';
export { ReminderSettings } from './ReminderSettings';
export { AlertChannelSettings } from './AlertChannelSettings';
export { SettingsModal, type SettingsModalProps } from './SettingsModal';
export { SettingsGearButton } from './SettingsGearButton';
export { SETTINGS_TABS, SWITCH_SETTINGS_TAB_EVENT, switchSettingsTab, type SettingsTabId } from './tabs';
export { useVoiceInput, speechInputSupported, VOICE_ENABLED_KEY, VOICE_DISCLOSED_KEY, type VoiceInputState } from './voiceInput';

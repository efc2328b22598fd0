export { TradingViewSettings } from './TradingViewSettings';
export { ReminderSettings } from './ReminderSettings';
export { AlertChannelSettings } from './AlertChannelSettings';

// The content of one settings tab; an id that names no tab shows nothing.
import { AlertChannelSettings } from './AlertChannelSettings';
import { ReminderSettings } from './ReminderSettings';
import { TradingViewSettings } from './TradingViewSettings';

export function TabContent({ tab }: { tab: string }) {
  switch (tab) {
    case 'alerts':
      return (
        <div className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto pr-1">
          <ReminderSettings />
          <AlertChannelSettings />
        </div>
      );
    case 'tradingview':
      return (
        <div className="max-h-[65vh] overflow-y-auto pr-1">
          <TradingViewSettings />
        </div>
      );
    default:
      return null;
  }
}

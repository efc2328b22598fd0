// The content of one settings tab; an id that names no tab shows nothing.
import { AgentRulesTab } from './AgentRulesTab';
import { AlertChannelSettings } from './AlertChannelSettings';
import { GeneralTab } from './GeneralTab';
import { GodStateTab } from './GodStateTab';
import { MemoryTab } from './MemoryTab';
import { ReminderSettings } from './ReminderSettings';
import { RiskSafetyTab } from './RiskSafetyTab';
import { AboutTab, ExchangesTab, ModelsTab } from './SmallTabs';
import { TradingViewSettings } from './TradingViewSettings';

export function TabContent({ tab, onManageExchanges }: { tab: string; onManageExchanges(): void }) {
  switch (tab) {
    case 'general':
      return <GeneralTab onManageExchanges={onManageExchanges} />;
    case 'rules':
      return <AgentRulesTab />;
    case 'risk':
      return <RiskSafetyTab />;
    case 'exchanges':
      return <ExchangesTab onManageExchanges={onManageExchanges} />;
    case 'alerts':
      return (
        <div className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto pr-1" data-tab-content="alerts">
          <ReminderSettings />
          <AlertChannelSettings />
        </div>
      );
    case 'tradingview':
      return (
        <div className="max-h-[65vh] overflow-y-auto pr-1" data-tab-content="tradingview">
          <TradingViewSettings />
        </div>
      );
    case 'memory':
      return <MemoryTab />;
    case 'god':
      return <GodStateTab />;
    case 'models':
      return <ModelsTab />;
    case 'about':
      return <AboutTab />;
    default:
      return null;
  }
}

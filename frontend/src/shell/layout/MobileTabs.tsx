// The narrow layout: one tab's content above a bottom bar of four buttons.
import { Bot, ChartLine, SlidersHorizontal, Wallet } from 'lucide-react';
import type { ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useTheme } from '../../core/theme';
import { useTradingState } from '../../core/tradingState';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { PANEL_DEFS } from './PanelArea';
import { ModelChip } from './slots';

export type MobileTab = 'agent' | 'account' | 'market';

export interface MobileTabsProps {
  activeTab: MobileTab;
  onSelectTab(tab: MobileTab): void;
  onOpenSettings(): void;
}

function TabButton({ active, tone, icon, label, onClick }: { active: boolean; tone: string; icon: ReactNode; label: string; onClick(): void }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      className={`flex flex-1 flex-col items-center gap-0.5 py-1.5 text-[11px] ${active ? tone : 'text-fg-3'}`}
      onClick={onClick}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}

export function MobileTabs({ activeTab, onSelectTab, onOpenSettings }: MobileTabsProps) {
  const t = useI18n((s) => s.t);
  const paper = useTradingState((s) => s.paperMode);
  const theme = useTheme((s) => s.theme);
  const modeTone = paper ? 'text-info' : 'text-pos';
  const def = PANEL_DEFS[activeTab];
  const Content = def.content;
  const title: Record<MobileTab, ReactNode> = {
    agent: (
      <span className="flex items-center gap-2 text-accent">
        <Bot size={15} aria-hidden />
        {t('app.agent_chat', 'Agent Chat')}
      </span>
    ),
    account: (
      <span className={`flex items-center gap-2 ${modeTone}`}>
        <Wallet size={15} aria-hidden />
        {t('app.portfolio_risk_mode', 'Portfolio & Risk ({mode})', {
          mode: paper ? t('risk.badge_paper', 'Paper') : t('risk.badge_live', 'Live'),
        })}
      </span>
    ),
    market: (
      <span className="flex items-center gap-2 text-blue-400">
        <ChartLine size={15} aria-hidden />
        {t('app.market_orders', 'Market & Orders')}
      </span>
    ),
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex min-h-0 flex-1 flex-col" data-attention={def.area} data-mobile-tab={activeTab}>
        <div className="flex h-9 shrink-0 items-center border-b border-line px-3 text-sm font-semibold">
          {title[activeTab]}
          <div className="flex-1" />
          {activeTab === 'agent' && <ModelChip />}
        </div>
        <div className="min-h-0 flex-1 overflow-auto">
          <PanelErrorBoundary name={def.boundary(t)}>
            <Content />
          </PanelErrorBoundary>
        </div>
      </div>
      <nav
        className="flex shrink-0 border-t border-line"
        style={{
          paddingBottom: 'max(8px, env(safe-area-inset-bottom))',
          background: theme === 'dark' ? '#0d0b09' : 'var(--color-bg-2)',
        }}
      >
        <TabButton active={activeTab === 'agent'} tone="text-accent" icon={<Bot size={18} aria-hidden />} label={t('cmd.panel_agent', 'Agent')} onClick={() => onSelectTab('agent')} />
        <TabButton active={activeTab === 'account'} tone={modeTone} icon={<Wallet size={18} aria-hidden />} label={t('app.portfolio_tab', 'Portfolio')} onClick={() => onSelectTab('account')} />
        <TabButton active={activeTab === 'market'} tone="text-blue-400" icon={<ChartLine size={18} aria-hidden />} label={t('app.market_tab', 'Market')} onClick={() => onSelectTab('market')} />
        <TabButton active={false} tone="" icon={<SlidersHorizontal size={18} aria-hidden />} label={t('app.settings', 'Settings')} onClick={onOpenSettings} />
      </nav>
    </div>
  );
}

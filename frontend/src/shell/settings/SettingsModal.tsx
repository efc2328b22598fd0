// The settings dialog: a column of tabs (a scrolling row on narrow windows) and the chosen tab.
import { useCallback, useEffect, useState } from 'react';
import { ExchangesModal } from '../../exchanges/ExchangesModal';
import { useI18n } from '../../core/i18n/store';
import { Modal } from '../../core/window/Modal';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { useModalRegistration } from '../../core/window/modals';
import { SETTINGS_TABS, SWITCH_SETTINGS_TAB_EVENT } from './tabs';
import { TabContent } from './TabContent';

export interface SettingsModalProps {
  open: boolean;
  onClose: () => void;
}

/** The selected tab of one instance, following "vorn:switch-settings-tab" from mount to unmount. */
export function useSelectedSettingsTab(): [string, (tab: string) => void] {
  const [tab, setTab] = useState('general');
  useEffect(() => {
    const onSwitch = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string' && detail !== '') setTab(detail);
    };
    window.addEventListener(SWITCH_SETTINGS_TAB_EVENT, onSwitch);
    return () => window.removeEventListener(SWITCH_SETTINGS_TAB_EVENT, onSwitch);
  }, []);
  return [tab, setTab];
}

export function SettingsModal({ open, onClose }: SettingsModalProps) {
  const t = useI18n((s) => s.t);
  const [tab, setTab] = useSelectedSettingsTab();
  const [exchangesOpen, setExchangesOpen] = useState(false);
  const openExchanges = useCallback(() => setExchangesOpen(true), []);
  useModalRegistration(open);

  return (
    <>
    <Modal
      open={open}
      onClose={onClose}
      title={t('app.settings', 'Settings')}
      subtitle={t('settings.subtitle', 'Manage your preferences and safety settings')}
      widthClass="max-w-4xl"
      bodyOverflowClass="max-h-[80vh] overflow-hidden"
      attention="settings"
    >
      <div className="flex min-h-0 flex-col gap-4 md:min-h-[28rem] md:flex-row" data-settings-tab={tab}>
        <nav
          aria-label={t('app.settings', 'Settings')}
          role="tablist"
          aria-orientation="vertical"
          className="-mx-1 flex shrink-0 gap-1 overflow-x-auto px-1 pb-1 md:mx-0 md:w-48 md:flex-col md:overflow-visible md:px-0 md:pb-0"
        >
          {SETTINGS_TABS.map(({ id, label, icon: Icon }) => {
            const selected = id === tab;
            return (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={selected}
                data-tab={id}
                onClick={() => setTab(id)}
                className={`flex shrink-0 items-center gap-2 rounded-lg px-3 py-2 text-left text-sm whitespace-nowrap transition-colors md:whitespace-normal ${
                  selected ? 'bg-accent/15 font-medium text-accent' : 'text-fg-2 hover:bg-bg-3 hover:text-fg-1'
                }`}
              >
                <Icon size={15} className="shrink-0" />
                {/* In the side column a long name ("Peringatan TradingView") takes a second line. */}
                <span className="min-w-0">{label(t)}</span>
              </button>
            );
          })}
        </nav>
        <div role="tabpanel" className="min-h-0 min-w-0 flex-1">
          {open ? (
            // One tab that fails leaves the others reachable.
            <PanelErrorBoundary key={tab} name={SETTINGS_TABS.find((x) => x.id === tab)?.label(t) ?? tab}>
              <TabContent tab={tab} onManageExchanges={openExchanges} />
            </PanelErrorBoundary>
          ) : null}
        </div>
      </div>
    </Modal>
    <ExchangesModal open={exchangesOpen} onClose={() => setExchangesOpen(false)} />
    </>
  );
}

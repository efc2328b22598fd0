// The window's top bar: logo, status chips, account picker, update button, kill switch, account,
// settings, refresh, overflow menu and window controls.
import { Ellipsis, Laptop, RotateCcw } from 'lucide-react';
import { useRef, useState } from 'react';
import { siteBase } from '../../core/endpoints';
import { HEADER_LEVELS, HeaderOverflowWatcher, useHeaderCollapsed } from '../../core/headerLevel';
import { useI18n } from '../../core/i18n/store';
import { GodStateChip, KillSwitchControl } from '../../core/killSwitch';
import { isDesktop } from '../../core/shellBridge';
import { Tooltip } from '../../core/Tooltip';
import { AnchoredMenu } from '../../core/window/AnchoredMenu';
import { isMac } from '../../core/window/platform';
import { WindowControls, onDragRegionMouseDown } from '../../core/window/WindowControls';
import { UpdateButton } from '../update';
import { Logo } from './Logo';
import { AccountButton, AccountPicker, AutoRunsChip, ExchangesDialog, SentinelChip, SettingsButton, SettingsDialog } from './slots';

function reloadPage(setReloading: (v: boolean) => void): void {
  setReloading(true);
  window.location.reload();
}

const Divider = () => <div className="h-5 w-px shrink-0 bg-line" aria-hidden />;

function OverflowMenu({ onSettings, onRefresh }: { onSettings(): void; onRefresh(): void }) {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="shrink-0" data-no-drag>
      <button
        ref={trigger}
        type="button"
        aria-label={t('app.more', 'more')}
        title={t('app.more', 'more')}
        aria-expanded={open}
        className="flex h-8 w-8 items-center justify-center rounded-lg text-fg-2 hover:bg-bg-3 hover:text-fg-1"
        onClick={() => setOpen(!open)}
      >
        <Ellipsis size={16} aria-hidden />
      </button>
      <AnchoredMenu anchor={trigger} open={open} onClose={() => setOpen(false)} width={208} className="p-1" testId="header-more-menu">
        <button type="button" role="menuitem" className="w-full rounded px-3 py-2 text-left text-sm text-fg-1 hover:bg-bg-3" onClick={choose(onSettings)}>
          {t('app.settings', 'Settings')}
        </button>
        <button type="button" role="menuitem" className="w-full rounded px-3 py-2 text-left text-sm text-fg-1 hover:bg-bg-3" onClick={choose(onRefresh)}>
          {t('app.refresh', 'Refresh')}
        </button>
      </AnchoredMenu>
    </div>
  );
}

function DesktopAppLink() {
  const t = useI18n((s) => s.t);
  return (
    <Tooltip content={t('common.desktop_app_tooltip', 'Get the Desktop App for lowest latency, native OS alerts & shortcuts (Recommended)')}>
      <a
        href={`${siteBase.replace(/\/+$/, '')}/download`}
        target="_blank"
        rel="noreferrer"
        className="flex shrink-0 items-center gap-1.5 rounded-full border border-accent/40 bg-accent/10 px-3 py-1 text-xs text-accent"
      >
        <Laptop size={14} aria-hidden />
        {t('common.get_desktop_app', 'Get Desktop App')}
        <span className="rounded bg-accent/20 px-1 text-[10px] font-semibold">{t('common.recommended', 'Recommended')}</span>
      </a>
    </Tooltip>
  );
}

export function Header({ isMobile }: { isMobile: boolean }) {
  const t = useI18n((s) => s.t);
  const desktop = isDesktop();
  const [header, setHeader] = useState<HTMLElement | null>(null);
  const [exchangesOpen, setExchangesOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [reloading, setReloading] = useState(false);
  const overflow = useHeaderCollapsed(HEADER_LEVELS.overflow) && !isMobile;
  const modifier = /mac/i.test(navigator.platform ?? '') ? 'Cmd' : 'Ctrl';

  return (
    <header
      ref={setHeader}
      className="flex h-12 shrink-0 items-center gap-2.5 overflow-hidden border-b border-line bg-bg-1 pr-0 [&>*]:shrink-0"
      style={{ paddingLeft: desktop && isMac() && !isMobile ? 84 : 12 }}
      data-window-drag-region
      onMouseDown={onDragRegionMouseDown}
    >
      {!isMobile && <HeaderOverflowWatcher header={header} />}
      <div className="shrink-0">
        <Logo />
      </div>
      <div className="min-w-0 flex-1 !shrink self-stretch" data-window-drag-region />
      {!isMobile && (
        <>
          <SentinelChip />
          <AutoRunsChip />
          <GodStateChip />
          <Divider />
        </>
      )}
      <div className="shrink-0" data-tour="accounts">
        <AccountPicker onConnect={() => setExchangesOpen(true)} />
      </div>
      {desktop ? !isMobile && <UpdateButton /> : <DesktopAppLink />}
      <div className="shrink-0" data-tour="kill-switch">
        <KillSwitchControl />
      </div>
      {!isMobile && (
        <>
          <Divider />
          <AccountButton />
          {!overflow && (
            <div className="shrink-0" data-tour="settings">
              <SettingsButton onOpen={() => setSettingsOpen(true)} />
            </div>
          )}
        </>
      )}
      {(isMobile || !overflow) && (
        <Tooltip content={t('app.refresh_data', 'Refresh data ({modifier}+R)', { modifier })}>
          <button
            type="button"
            aria-label={t('app.refresh', 'Refresh')}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-fg-2 hover:bg-bg-3 hover:text-fg-1"
            onClick={() => reloadPage(setReloading)}
          >
            <RotateCcw size={15} aria-hidden className={reloading ? 'animate-spin' : ''} />
          </button>
        </Tooltip>
      )}
      {!isMobile && overflow && <OverflowMenu onSettings={() => setSettingsOpen(true)} onRefresh={() => reloadPage(setReloading)} />}
      <div className="h-full shrink-0">
        <WindowControls />
      </div>
      <ExchangesDialog open={exchangesOpen} onClose={() => setExchangesOpen(false)} />
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </header>
  );
}

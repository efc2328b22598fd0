// The thin bar along the bottom: the active account and its mode, the kill switch while it is on,
// notices, language, feedback, help, and the program's version.
import { useState } from 'react';
import { BUILD_REVISION } from '../../core/buildInfo';
import { useI18n } from '../../core/i18n/store';
import { Tooltip } from '../../core/Tooltip';
import { useTradingState } from '../../core/tradingState';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { isConnectionActive } from '../../exchanges/connections';
import { NoticesBell } from '../../sentinel/NoticesBell';
import { accountBadge, statusBarAccount } from '../root/accounts';
import { useConnectionList } from '../root/connectionList';
import { LanguagePicker } from './LanguagePicker';
import { useProgramVersion } from './programVersion';
import { FeedbackButton, HelpCentreDialog } from '../layout/slots';

const capitalise = (label: string) => label.replace(/(^|\s)(\S)/g, (_, gap: string, c: string) => gap + c.toUpperCase());

function AccountBadge() {
  const t = useI18n((s) => s.t);
  const { activeExchange, activeExchangeAccountId, paperMode } = useTradingState();
  const { connected } = useConnectionList();
  const scope = { activeExchange, activeExchangeAccountId, paperMode };
  const account = statusBarAccount(connected, scope, (c) => isConnectionActive(c, activeExchange, activeExchangeAccountId, paperMode));
  if (!account) {
    return (
      <span className="flex items-center gap-1.5" title={t('welcome.no_account_title', 'No trading account connected')}>
        <span className="h-2 w-2 rounded-full bg-fg-3" aria-hidden />
        {t('footer.no_account', 'No Account')}
      </span>
    );
  }
  const badge = accountBadge(activeExchange || account.exchange, account);
  return (
    <span
      className={`flex items-center gap-1.5 font-semibold ${paperMode ? 'text-info' : 'text-pos'}`}
      title={paperMode ? t('app.paper_mode_title', 'Paper (demo): no real money') : t('app.live_mode_title', 'Live: real money')}
      data-testid="status-account"
    >
      {badge.icon && <VenueLogo name={badge.icon} size={14} />}
      {capitalise(badge.label)}
    </span>
  );
}

function KillSwitchNote() {
  const t = useI18n((s) => s.t);
  const on = useTradingState((s) => s.killSwitchOn);
  const reason = useTradingState((s) => s.killSwitchReason);
  if (!on) return null;
  return (
    <span className="flex items-center gap-1.5 rounded bg-neg/80 px-2 py-0.5 font-semibold text-white" data-testid="status-kill-switch">
      <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-white" aria-hidden />
      {t('app.kill_switch', 'Kill switch')}
      {reason ? `: ${reason}` : ''}
    </span>
  );
}

export function StatusBar() {
  const t = useI18n((s) => s.t);
  const version = useProgramVersion();
  const [helpOpen, setHelpOpen] = useState(false);
  const platform = typeof navigator === 'undefined' ? '' : navigator.platform;
  return (
    <footer className="flex h-6 shrink-0 items-center gap-3 bg-status-bar px-3 text-[11px] text-status-bar-fg select-none" data-testid="status-bar">
      <AccountBadge />
      <div className="flex-1" />
      <KillSwitchNote />
      <NoticesBell />
      <LanguagePicker />
      <FeedbackButton />
      <button
        type="button"
        className="rounded px-1.5 py-0.5 hover:bg-white/10"
        title={t('footer.help_guides_title', 'Help & guides')}
        onClick={() => setHelpOpen(true)}
      >
        {t('app.help', 'Help')}
      </button>
      <span className="hidden opacity-70 xl:inline">{t('app.product_by', 'by Orbeline')}</span>
      <Tooltip
        content={
          <span className="whitespace-pre">
            {`Orbeline v${version}\n${t('footer.build', 'Build: {sha}', { sha: BUILD_REVISION })}\n${t('footer.platform', 'Platform: {platform}', { platform })}`}
          </span>
        }
      >
        <span className="opacity-70">{`v${version} (${BUILD_REVISION.slice(0, 7)})`}</span>
      </Tooltip>
      <HelpCentreDialog open={helpOpen} onClose={() => setHelpOpen(false)} />
    </footer>
  );
}

// The General tab: accounts, language, appearance, sounds, order approval, voice input and the
// account-deletion card. Every change takes effect at once through the owning store.
import { Mic, Moon, Sun } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useApprovalGate } from '../../agent/approvalGate';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { isConnectionActive } from '../../exchanges/connections';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { SoundSettings } from '../../core/sounds/SoundSettings';
import { applyTextSize, storedTextSize, TEXT_SIZES, useTheme, type TextSize } from '../../core/theme';
import { brokerIdentity } from '../../core/venues/catalog';
import { DecimalInput } from '../../core/widgets/DecimalInput';
import { LivePaperBadge } from '../../core/widgets/LivePaperBadge';
import { Switch } from '../../core/widgets/Switch';
import { AccountDeletionCard } from '../account';
import { useHolidayLook, useHolidaySeason } from '../holiday';
import { LanguageOptionList } from '../language';
import { accountDisplayName, accountTitle, isDerivativeSubAccount } from './accountOptions';
import { commitCountdown } from './countdown';
import { useActiveScope, useConnectedAccounts } from './useSettingsAccounts';
import { speechInputSupported, useVoiceInput } from './voiceInput';

function Card({ children, name }: { children: ReactNode; name: string }) {
  return <section className="rounded-xl border border-line bg-bg-2 p-4" data-card={name}>{children}</section>;
}

function Row({ title, desc, children }: { title: ReactNode; desc?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center gap-3">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium text-fg-1">{title}</div>
        {desc ? <div className="text-xs text-fg-3">{desc}</div> : null}
      </div>
      {children}
    </div>
  );
}

export function ConnectedAccountsSection({ onManage }: { onManage(): void }) {
  const t = useI18n((s) => s.t);
  const active = useActiveScope();
  const accounts = useConnectedAccounts().filter((c) => !isDerivativeSubAccount(c));
  return (
    <Card name="accounts">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-semibold text-fg-1">{t('exchange.connected_accounts_header', 'Connected Accounts')}</h3>
          <p className="text-xs text-fg-3">{t('settings.connected_accounts_desc', 'Specific paper and live exchange accounts configured.')}</p>
        </div>
        <button type="button" onClick={onManage} className="rounded-lg border border-line px-3 py-1 text-xs font-medium text-fg-1 hover:bg-bg-3">
          {t('exchange.manage_btn', 'Manage')}
        </button>
      </div>
      {accounts.length === 0 ? (
        <p className="mt-3 text-xs text-fg-3">{t('settings.no_accounts_yet', 'No accounts connected yet.')}</p>
      ) : (
        <ul className="mt-3 flex max-h-56 flex-col gap-1.5 overflow-y-auto">
          {accounts.map((c, i) => {
            const isActive = isConnectionActive(c, active.exchange, active.accountId, active.paper);
            return (
              <li
                key={`${c.exchange}:${c.accountId ?? c.exchangeKey ?? i}:${c.testnet ? 'p' : 'l'}`}
                data-account-row
                data-active={isActive || undefined}
                className={`flex items-center gap-3 rounded-lg border px-3 py-2 ${isActive ? 'border-accent/50 bg-accent/10' : 'border-line bg-bg-3/40'}`}
              >
                <VenueLogo name={brokerIdentity(c, c.exchange).brokerKey || c.exchange} size={22} />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate text-sm font-medium text-fg-1">{accountTitle(c, accounts)}</span>
                    <LivePaperBadge live={!c.testnet} />
                  </div>
                  <div className="truncate text-xs text-fg-3">{accountDisplayName(c)}</div>
                </div>
                {isActive ? (
                  <span className="rounded bg-accent/15 px-1.5 py-px text-[10px] font-semibold text-accent">{t('exchange.active_badge', 'Active')}</span>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function LanguageSection() {
  const t = useI18n((s) => s.t);
  const language = useI18n((s) => s.language);
  const list = useRef<HTMLDivElement>(null);
  // Opened, the list shows the chosen language, which may sit below its first rows.
  useEffect(() => {
    const box = list.current;
    const chosen = box?.querySelector<HTMLElement>('[aria-selected=true]');
    if (!box || !chosen) return;
    const outer = box.getBoundingClientRect();
    const inner = chosen.getBoundingClientRect();
    if (inner.top < outer.top || inner.bottom > outer.bottom) box.scrollTop += inner.top - outer.top - (outer.height - inner.height) / 2;
    // Only when the tab opens: a choice made in the list is already in view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <Card name="language">
      <h3 className="text-sm font-semibold text-fg-1">{t('settings.language', 'Language')}</h3>
      <p className="mb-3 text-xs text-fg-3">{t('settings.language_hint', 'The app, the agent, Didizaza Duvizeze, emails and notifications all use this language.')}</p>
      <div ref={list} className="max-h-56 overflow-y-auto pr-1" data-language-scroll>
        <LanguageOptionList value={language} onSelect={(code) => useI18n.getState().setLanguage(code)} columns={2} size="sm" />
      </div>
    </Card>
  );
}

function textSizeLabel(t: Translator, value: TextSize): string {
  switch (value) {
    case '90%':
      return t('settings.font_small', 'Small');
    case '110%':
      return t('settings.font_larger', 'Larger');
    case '120%':
      return t('settings.font_large', 'Large');
    case '130%':
      return t('settings.font_largest', 'Largest');
    default:
      return t('settings.font_default', 'Default');
  }
}

function AppearanceSection() {
  const t = useI18n((s) => s.t);
  const theme = useTheme((s) => s.theme);
  const inSeason = useHolidaySeason();
  const festive = useHolidayLook((s) => s.enabled);
  const [size, setSize] = useState<TextSize>(() => storedTextSize());
  const dark = theme === 'dark';
  return (
    <Card name="appearance">
      <div className="flex flex-col gap-4">
        <Row
          title={<span className="flex items-center gap-2">{dark ? <Moon size={14} /> : <Sun size={14} />}{t('settings.appearance', 'Appearance')}</span>}
          desc={dark ? t('settings.dark_mode', 'Dark mode') : t('settings.light_mode', 'Light mode')}
        >
          <Switch checked={dark} onChange={() => useTheme.getState().toggle()} label={t('settings.toggle_theme', 'Toggle theme')} />
        </Row>
        {inSeason ? (
          <Row
            title={t('settings.festive.title', 'Holiday look')}
            desc={t('settings.festive.desc', 'Snow on the chat box and a festive hat on the logo, until 6 January')}
          >
            <Switch
              checked={festive}
              onChange={() => useHolidayLook.getState().setEnabled(!festive)}
              label={t('settings.festive.toggle', 'Turn the holiday look on or off')}
            />
          </Row>
        ) : null}
        <div>
          <Row title={t('settings.text_size', 'Text size')} desc={t('settings.text_size_desc', 'Makes all text on the platform smaller or larger')} />
          <div role="radiogroup" aria-label={t('settings.text_size', 'Text size')} className="mt-2 flex flex-wrap gap-1 rounded-lg border border-line bg-bg-3 p-1">
            {TEXT_SIZES.map((s) => (
              <button
                key={s.value}
                type="button"
                role="radio"
                aria-checked={size === s.value}
                onClick={() => {
                  setSize(s.value);
                  applyTextSize(s.value);
                }}
                className={`flex-1 rounded-md px-2 py-1 text-xs whitespace-nowrap ${size === s.value ? 'bg-accent text-black font-medium' : 'text-fg-2 hover:bg-bg-2'}`}
              >
                {textSizeLabel(t, s.value)} <span className="opacity-70">{s.value}</span>
              </button>
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}

export function OrderApprovalSection() {
  const t = useI18n((s) => s.t);
  const autoApprove = useApprovalGate((s) => Boolean(s.config.auto_approve));
  const configured = useApprovalGate((s) => s.config.auto_approve_countdown_s);
  // The values shown are defaults, not the user's, while their settings cannot be read.
  const unread = useApprovalGate((s) => s.unread && !s.loaded);
  const [retrying, setRetrying] = useState(false);
  const [field, setField] = useState<number>(configured);
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);
  const retry = async () => {
    setRetrying(true);
    await useApprovalGate.getState().loadConfig();
    if (mounted.current) setRetrying(false);
  };

  useEffect(() => {
    setField(configured);
  }, [configured]);

  const commit = () => {
    const next = commitCountdown(field);
    setField(next);
    if (next !== useApprovalGate.getState().config.auto_approve_countdown_s) {
      useApprovalGate.getState().setConfig({ auto_approve_countdown_s: next });
    }
  };

  return (
    <Card name="approval">
      <h3 className="text-sm font-semibold text-fg-1">{t('settings.order_approval', 'Order Approval')}</h3>
      <p className="mb-3 text-xs text-fg-3">{t('settings.order_approval_desc', 'Every buy, sell, stop-loss, and take-profit shows an approval card before executing.')}</p>
      {unread ? (
        <p role="alert" className="mb-3 text-xs text-warn">
          {t('settings.approval_unreadable', 'Your approval settings could not be read, so they cannot be changed here just now. What is shown may not be what applies.')}{' '}
          <button type="button" disabled={retrying} onClick={() => void retry()} className="text-accent hover:underline disabled:opacity-50">
            {t('common.retry', 'Retry')}
          </button>
        </p>
      ) : null}
      <Row
        title={t('settings.auto_approve', 'Auto-approve')}
        desc={autoApprove
          ? t('settings.auto_approve_on', 'Card auto-approves after {seconds}s countdown', { seconds: configured })
          : t('settings.auto_approve_off', 'Card waits until you manually approve or decline')}
      >
        <Switch
          checked={autoApprove}
          disabled={unread}
          onChange={() => useApprovalGate.getState().setConfig({ auto_approve: !autoApprove })}
          label={t('settings.auto_approve', 'Auto-approve')}
        />
      </Row>
      {autoApprove ? (
        <div className="mt-3 flex items-center gap-3 border-t border-line pt-3">
          <div className="min-w-0 flex-1">
            <label className="text-sm text-fg-1" htmlFor="approval-countdown">{t('settings.countdown_seconds', 'Countdown (seconds)')}</label>
            <p className="text-xs text-fg-3">{t('settings.countdown_desc', 'How long before the card auto-approves. Withdrawals and transfers always block regardless.')}</p>
          </div>
          <div onBlur={commit} data-countdown>
            <DecimalInput
              value={field}
              onChange={setField}
              className="w-20 rounded-lg border border-line bg-bg-3 px-2 py-1.5 text-right text-sm text-fg-1 tabular-nums focus:border-accent/60 focus:outline-none"
            />
          </div>
        </div>
      ) : null}
    </Card>
  );
}

export function VoiceInputSection() {
  const t = useI18n((s) => s.t);
  const serverEnabled = useVoiceInput((s) => s.serverEnabled);
  const localEnabled = useVoiceInput((s) => s.localEnabled);
  if (!serverEnabled) return null;
  const supported = speechInputSupported();
  return (
    <Card name="voice">
      <Row
        title={(
          <span className="flex items-center gap-2">
            <Mic size={14} />
            {t('settings.voice_input', 'Voice input')}
            {supported ? null : <span className="rounded bg-fg-3/15 px-1.5 py-px text-[10px] font-semibold text-fg-2">{t('settings.unavailable', 'Unavailable')}</span>}
          </span>
        )}
        desc={supported
          ? t('settings.voice_desc', "Show a microphone in the message box so you can speak instead of type. Your speech is sent securely to turn it into text you can edit before sending. Audio isn't stored.")
          : t('settings.voice_unsupported', 'Voice input is not supported on this system: its web engine (WebKitGTK) cannot record from the microphone. You can still type your messages.')}
      >
        <Switch
          checked={supported && localEnabled}
          disabled={!supported}
          onChange={() => useVoiceInput.getState().setEnabled(!localEnabled)}
          label={t('settings.toggle_voice_input', 'Toggle voice input')}
        />
      </Row>
    </Card>
  );
}

export function GeneralTab({ onManageExchanges }: { onManageExchanges(): void }) {
  return (
    <div className="flex max-h-[65vh] flex-col gap-3 overflow-y-auto pr-1" data-tab-content="general">
      <ConnectedAccountsSection onManage={onManageExchanges} />
      <LanguageSection />
      <AppearanceSection />
      <SoundSettings />
      <OrderApprovalSection />
      <VoiceInputSection />
      <AccountDeletionCard />
    </div>
  );
}

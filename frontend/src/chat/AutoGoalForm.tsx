// The Auto Mode goal form: the user's goals become one text, which the chat hands to the agent for
// a proposal. No run starts from here.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { composerExtras } from './composerExtras';
import { getExchangeRisk, useRiskSettings } from '../agent/riskSettings';
import { openUrl } from '../core/bridge/http';
import { currencySymbol, formatMoney } from '../core/format/money';
import { useI18n } from '../core/i18n/store';
import { isDesktop } from '../core/shellBridge';
import { useTradingState } from '../core/tradingState';
import { useAccountCurrency, venueDisplayName } from '../core/venues';
import { openArmModal } from '../sentinel/armDialog';
import { runs } from './chatAdapters';
import { buildGoalText, EMPTY_GOAL, freeTextOnly, goalFormValid, showsNoTimeLimitHint, type GoalFields } from './goalText';
import { isComposingKey } from './keys';

const DOWNLOAD_PAGE = 'https://orbeline.app/download';

function Field({ label, tip, value, placeholder, onChange, onEnter, onFocus, risk }: {
  label: string; tip: string; value: string; placeholder: string; onChange(v: string): void; onEnter(): void; onFocus?(): void; risk?: boolean;
}) {
  return (
    <label className="flex min-w-0 flex-col gap-0.5">
      <span className={`text-[10px] ${risk ? 'text-warn' : 'text-fg-3'}`} title={tip} data-risk-field={risk ? '' : undefined}>{label}</span>
      <input
        value={value}
        placeholder={placeholder}
        onFocus={onFocus}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !isComposingKey(e)) {
            e.preventDefault();
            onEnter();
          }
        }}
        className="min-w-0 rounded border border-line bg-bg-1 px-2 py-1 text-xs text-fg-1"
      />
    </label>
  );
}

export function AutoGoalForm({ onSubmit, modeButton }: { onSubmit(goalText: string): void; modeButton?: ReactNode }) {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  const [fields, setFields] = useState<GoalFields>(EMPTY_GOAL);
  const [limitsOpen, setLimitsOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const freeArea = useRef<HTMLTextAreaElement>(null);
  const Mic = composerExtras().Microphone;
  const [balance, setBalance] = useState<number | null | 'loading'>(null);
  const exchange = useTradingState((s) => s.activeExchange);
  const accountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const godActive = useTradingState((s) => s.godMode.active);
  const settings = useRiskSettings((s) => s.settings);
  const currency = useAccountCurrency(exchange, paperMode, accountId);
  const symbol = currencySymbol(currency);
  const limits = getExchangeRisk(settings, exchange, paperMode ? 'demo' : 'live', accountId);
  const set = (key: keyof GoalFields) => (value: string) => setFields((f) => ({ ...f, [key]: value }));

  const loadBalance = () => {
    const read = runs().activeEquity;
    if (!read) return;
    setBalance('loading');
    read().then((v) => setBalance(v), () => setBalance(null));
  };
  useEffect(loadBalance, []);

  if (!isDesktop()) {
    return (
      <div className="rounded-xl border border-line bg-bg-2 p-3 text-sm" data-goal-form="browser">
        <div className="font-semibold text-fg-1">{t('auto.runs_in_desktop_app', 'Auto Mode runs in the desktop app')}</div>
        <p className="mt-1 text-xs text-fg-2">
          {t('auto.browser_cannot_run', 'A browser tab cannot keep a run going. Start this mission from the Orbeline desktop app, or turn on Didizaza Duvizeze to watch the account around the clock.')}
        </p>
        <div className="mt-2 flex gap-2">
          {modeButton}
          <button type="button" className="rounded bg-accent px-2 py-1 text-xs text-bg-1" onClick={() => openUrl(DOWNLOAD_PAGE)}>
            {t('auto.get_desktop_app', 'Get the desktop app')}
          </button>
          <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1" onClick={() => openArmModal({})}>
            {t('sentinel.arm_button', 'Turn on Didizaza Duvizeze')}
          </button>
        </div>
      </div>
    );
  }

  const valid = goalFormValid(fields);
  const onlyFree = freeTextOnly(fields);
  const submit = () => {
    if (!valid) return;
    const result = buildGoalText(fields, symbol);
    if (!result.ok) {
      const why = result.error === 'format'
        ? t('prompt.time_format_error', 'Time format not recognised. Use: 5m, 4h, 6h.')
        : t('auto_mode.time_limit_exceeded', 'Time limit cannot exceed 6 hours.');
      setError(t('prompt.failed_to_start', 'Failed to start: {error}', { error: why }));
      return;
    }
    setError(null);
    if (result.text) {
      onSubmit(result.text);
      setFields(EMPTY_GOAL);
    }
  };
  const limitPlaceholder = (v: number) => (v > 0 ? String(v) : t('approval.none', 'None'));

  return (
    <div className="rounded-xl border border-line bg-bg-2 p-3" data-goal-form="">
      <div className="mb-2 flex items-center gap-2">
        <span className="text-xs font-semibold text-fg-1">{t('auto.auto_run', 'Auto run')}</span>
      </div>
      <div className="relative">
      <textarea
        ref={freeArea}
        rows={fields.freeText && !onlyFree ? 2 : 3}
        value={fields.freeText}
        onChange={(e) => set('freeText')(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !isComposingKey(e)) {
            e.preventDefault();
            submit();
          }
        }}
        placeholder={onlyFree || !valid
          ? t('auto.synthesis_placeholder', 'Describe your goal in plain English. The agent will propose the specifics...')
          : t('auto.extra_context_placeholder', 'Extra context or instructions (optional)...')}
        className="block w-full resize-none rounded border border-line bg-bg-1 px-2 py-1.5 text-sm text-fg-1"
      />
      {Mic ? <div className="mt-1 flex justify-end"><Mic text={fields.freeText} setText={set('freeText')} textareaRef={freeArea} compact /></div> : null}
      </div>
      <div className="mt-2 flex items-center justify-between text-[11px] text-fg-3">
        <span>{onlyFree || !valid ? t('auto.or_set_goals', 'Or set goals directly') : t('auto.goals_banner', 'Goals: Orbeline runs until one is met')}</span>
        {balance === 'loading' ? <span>{t('app.loading_balance', 'loading balance...')}</span>
          : typeof balance === 'number' && balance > 0 ? <span>{t('app.balance', 'Balance')}: {formatMoney(balance, currency)}</span> : null}
      </div>
      <div className="mt-1 grid grid-cols-3 gap-2">
        <Field label={t('auto.target_equity', 'Target Equity ({currency})', { currency })} tip={t('auto.target_equity_tip', "Stop when your total account balance reaches this value. e.g. set {target} to stop when you've grown a {start} account by {pct}.", {
          target: formatMoney(1100, currency, { decimals: 0 }), start: formatMoney(1000, currency, { decimals: 0 }), pct: fmt.percent(10, 0),
        })} value={fields.targetEquity} placeholder={t('auto.eg_1000', 'e.g. 1000')} onChange={set('targetEquity')} onEnter={submit} onFocus={loadBalance} />
        <Field label={t('auto.target_return', 'Target Return (%)')} tip={t('auto.target_return_tip', 'Stop when your account has grown by this percentage from where it started. e.g. 2 = stop when up 2%.')} value={fields.targetReturn} placeholder={t('auto.eg_05', 'e.g. 0.5')} onChange={set('targetReturn')} onEnter={submit} onFocus={loadBalance} />
        <Field label={t('auto.time_limit', 'Time Limit')} tip={t('auto.time_limit_tip', 'Stop after this much time has passed, regardless of performance. e.g. 2h = run for up to 2 hours. Formats: 5m, 4h, 1d.')} value={fields.timeLimit} placeholder={t('auto.eg_24h', 'e.g. 6h')} onChange={set('timeLimit')} onEnter={submit} onFocus={loadBalance} />
      </div>
      <button type="button" className="mt-2 text-[11px] text-fg-2 hover:text-fg-1" onClick={() => setLimitsOpen(!limitsOpen)} aria-expanded={limitsOpen}>
        {limitsOpen ? '▾' : '▸'} {t('auto.risk_limits', 'Risk limits')}
        {!limitsOpen ? <span className="ml-1 text-fg-3">{t('auto.tap_to_set_limits', 'tap to set run-specific limits')}</span> : null}
      </button>
      {godActive ? (
        <p className="mt-1 text-[11px] text-god">
          <b>{t('auto.god_active_title', 'God State active:')}</b> {t('auto.god_active_sub', 'soft caps (this run + account) are bypassed for this run. The kill switch, paper-mode, and balance-sufficiency checks still apply.')}
        </p>
      ) : null}
      {limitsOpen ? (
        <>
          <p className="mt-1 text-[11px] text-fg-3">
            {t('auto.risk_explanation', 'Your account-level limits for {exchange} are always active. Set run-specific limits here to add an extra layer. The agent stops the moment any limit is hit, whichever comes first.', { exchange: venueDisplayName(exchange) })}
          </p>
          <div className="mt-1 grid grid-cols-3 gap-2">
            <Field risk label={t('auto.max_loss', 'Max loss ({currency})', { currency })} tip={t('auto.max_loss_tip', 'Orbeline halts this run if total losses reach this amount. Your account-level daily loss limit also applies. Whichever triggers first stops the run.')} value={fields.maxLoss} placeholder={limitPlaceholder(limits.daily_loss_usd)} onChange={set('maxLoss')} onEnter={submit} />
            <Field risk label={t('auto.max_exposure', 'Max exposure ({currency})', { currency })} tip={t('auto.max_exposure_tip', 'Orbeline will not open new positions if your total open notional value would exceed this. Limits how much of your balance is tied up in trades at once.')} value={fields.maxExposure} placeholder={limitPlaceholder(limits.max_exposure_usd)} onChange={set('maxExposure')} onEnter={submit} />
            <Field risk label={t('auto.max_trade', 'Max trade ({currency})', { currency })} tip={t('auto.max_trade_tip', 'No single order placed during this run may exceed this value. Hard block: Orbeline will refuse to place the order if it would breach this limit.')} value={fields.maxTrade} placeholder={limitPlaceholder(limits.max_single_trade_usd)} onChange={set('maxTrade')} onEnter={submit} />
          </div>
        </>
      ) : null}
      {showsNoTimeLimitHint(fields) ? (
        <p className="mt-2 text-[11px] text-warn" data-no-time-limit="">
          {t('prompt.no_time_limit_hint', 'No time limit set. The run ends after 6 hours, or sooner if the goal is met or you halt it.')}
        </p>
      ) : null}
      {error ? <p className="mt-2 text-xs text-neg" role="alert">{error}</p> : null}
      <div className="mt-2 flex items-center gap-2">
        {modeButton}
        <span className="flex-1" />
        <button type="button" disabled={!valid} className="rounded-md bg-accent px-3 py-1 text-xs font-semibold text-bg-1 disabled:opacity-40" onClick={submit}>
          {onlyFree ? t('prompt.propose_goals', 'Propose goals') : t('prompt.start_run', 'Start run')}
        </button>
      </div>
    </div>
  );
}

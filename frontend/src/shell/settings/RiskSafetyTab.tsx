// The three hard limits of one connected account, edited as a draft and saved with a button.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  belowAccountMinimum, fetchAccountLimitInfo, invalidLimitMessage, MIN_LIMIT_USD, ruleCurrency, useRiskSettings,
  validateExchangeRisk, type AccountLimitInfo, type ExchangeRisk, type RiskSettings,
} from '../../agent/riskSettings';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { currencySymbol, formatMoney } from '../../core/format/money';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { useAccountCurrency } from '../../core/venues/accountCurrency';
import { DecimalInput } from '../../core/widgets/DecimalInput';
import { LivePaperBadge } from '../../core/widgets/LivePaperBadge';
import { AccountScopePicker } from './AccountScopePicker';
import { effectiveRule, initialRiskKey, nextRiskKey, preferredRiskKey, riskOptionKey } from './riskTab';
import { useAccountOptions, useActiveScope } from './useSettingsAccounts';

type Field = 'daily_loss_usd' | 'max_single_trade_usd' | 'max_exposure_usd';

const FIELDS: ReadonlyArray<{ field: Field; label(t: Translator): string; desc(t: Translator, account: string): string; smallestOrder: boolean }> = [
  {
    field: 'daily_loss_usd', label: (t) => t('settings.max_daily_loss', 'Maximum daily loss'), smallestOrder: false,
    desc: (t, account) => t('settings.max_daily_loss_desc', "Today's loss, realized plus open positions, from 00:00 UTC. When it reaches the limit, this account is stopped automatically: every order is cancelled and every open position is closed, so the loss cannot grow further. You resume it when you are ready. Only {account} is affected.", { account }),
  },
  {
    field: 'max_single_trade_usd', label: (t) => t('settings.max_single_tx', 'Maximum single transaction'), smallestOrder: true,
    desc: (t, account) => t('settings.max_single_tx_desc', 'Rejects any single opening (risk-increasing) order whose value (price × quantity) exceeds this limit on {account}. Never stops the account and never blocks selling or closing existing positions.', { account }),
  },
  {
    field: 'max_exposure_usd', label: (t) => t('settings.max_open_exposure', 'Maximum open exposure'), smallestOrder: true,
    desc: (t, account) => t('settings.max_open_exposure_desc', 'The maximum total value held in open positions at once on {account}. Reaching this cap blocks new opening orders beyond the limit while always allowing selling/closing orders to reduce risk. Never stops the account.', { account }),
  },
];

export const riskTabTiming = { savedLineMs: 2_000 };

function copy(settings: RiskSettings): RiskSettings {
  return { ...settings, exchange_rules: { ...settings.exchange_rules } };
}

export function RiskSafetyTab() {
  const t = useI18n((s) => s.t);
  const settings = useRiskSettings((s) => s.settings);
  const loaded = useRiskSettings((s) => s.loaded);
  const read = useRiskSettings((s) => s.read);
  const [retrying, setRetrying] = useState(false);
  const active = useActiveScope();
  const options = useAccountOptions(riskOptionKey);
  const preferred = preferredRiskKey(options, active);
  const [selected, setSelected] = useState(() => initialRiskKey(options, preferred));
  const [draft, setDraft] = useState<RiskSettings>(() => copy(settings));
  const [edited, setEdited] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [limitInfo, setLimitInfo] = useState<{ key: string; info: AccountLimitInfo | null } | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const { loaded: held, read: readBefore, load } = useRiskSettings.getState();
    if (!held || !readBefore) void load();
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const next = nextRiskKey(options, preferred, selected);
    if (next !== null) setSelected(next);
    // Only a new preferred account or a change in the number of accounts moves the selection.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preferred, options.length]);

  useEffect(() => {
    if (!edited) setDraft(copy(settings));
  }, [settings, loaded, edited]);

  // Once the stored limits are read, whatever was typed over the ones not read gives way to them.
  useEffect(() => {
    if (!read) return;
    setDraft(copy(useRiskSettings.getState().settings));
    setEdited(false);
  }, [read]);
  const unread = loaded && !read;

  const retry = async () => {
    setRetrying(true);
    await useRiskSettings.getState().load();
    if (mounted.current) setRetrying(false);
  };

  const option = options.find((o) => o.key === selected);
  const exchange = option?.exchange;
  useEffect(() => {
    if (!exchange) return undefined;
    let live = true;
    void fetchAccountLimitInfo(selected).then((info) => {
      if (live) setLimitInfo({ key: selected, info });
    });
    return () => {
      live = false;
    };
  }, [selected, exchange]);

  const info = limitInfo?.key === selected ? limitInfo.info : null;
  const accountCurrency = useAccountCurrency(exchange, option?.isPaper ?? true, option?.accountId);
  const rule = useMemo(() => effectiveRule(draft, selected, option, info), [draft, selected, option, info]);
  const currency = ruleCurrency(rule, accountCurrency);
  const hints = info !== null && info.currency === currency;

  const change = (field: Field, value: number) => {
    const base = effectiveRule(draft, selected, option, info);
    const next: ExchangeRisk = { ...base, [field]: value, currency: ruleCurrency(base, accountCurrency) };
    setDraft((d) => ({ ...d, exchange_rules: { ...d.exchange_rules, [selected]: next } }));
    setEdited(true);
    setSaved(false);
    setError(null);
  };

  const save = async () => {
    setError(null);
    for (const r of Object.values(draft.exchange_rules)) {
      const invalid = validateExchangeRisk(r);
      if (invalid) {
        setError(invalid);
        return;
      }
    }
    const mine = draft.exchange_rules[selected];
    if (mine && info && ruleCurrency(mine, accountCurrency) === info.currency) {
      const stored = useRiskSettings.getState().settings.exchange_rules[selected];
      if (belowAccountMinimum(mine, stored, info.minimum)) {
        setError(invalidLimitMessage(info.currency, info.minimum));
        return;
      }
    }
    setSaving(true);
    const result = await useRiskSettings.getState().save(draft);
    if (!mounted.current) return;
    setSaving(false);
    if (result.ok) {
      setEdited(false);
      setDraft(copy(useRiskSettings.getState().settings));
      setSaved(true);
      setTimeout(() => {
        if (mounted.current) setSaved(false);
      }, riskTabTiming.savedLineMs);
    } else {
      setError(result.error ?? t('risk.save_failed', 'Could not save settings. Check your connection and try again.'));
    }
  };

  if (!loaded) return <p className="py-6 text-center text-sm text-fg-3">{t('settings.loading', 'Loading...')}</p>;

  const account = option?.label || t('settings.this_connected_account', 'this connected account');
  return (
    <div className="flex max-h-[65vh] flex-col" data-tab-content="risk">
      <div className="min-h-0 flex-1 overflow-y-auto pr-1">
        <div className="mb-3 flex flex-wrap items-center justify-between gap-3">
          <h3 className="text-sm font-semibold text-fg-1">{t('settings.account_risk_params', 'Account Risk Parameters')}</h3>
          {options.length > 0 ? <AccountScopePicker options={options} selectedKey={selected} onSelectKey={setSelected} /> : null}
        </div>
        {options.length === 0 ? (
          <p className="rounded-lg border border-line bg-bg-3/50 p-4 text-sm text-fg-2">
            {t('settings.risk_connect_first', 'Connect an exchange account first, then set its risk limits here.')}
          </p>
        ) : (
          <div className="rounded-xl border border-line bg-bg-2 p-4">
            <div className="flex items-center gap-2">
              {option?.exchange ? <VenueLogo name={option.exchange} size={22} /> : null}
              <span className="min-w-0 truncate text-sm font-semibold text-fg-1">{option?.label}</span>
              {option ? <LivePaperBadge live={!option.isPaper} /> : null}
            </div>
            <p className="mt-2 text-xs text-fg-3">{t('settings.limits_never_off', 'Limits can be set as high as you like, but never switched off.')}</p>
            <div className="mt-4 flex flex-col gap-4">
              {FIELDS.map(({ field, label, desc, smallestOrder }) => {
                const value = rule[field];
                const finite = typeof value === 'number' && Number.isFinite(value);
                const about = hints && info?.usdPerUnit && currency !== 'USD' && finite
                  ? formatMoney(value * info.usdPerUnit, 'USD', { decimals: value * info.usdPerUnit < 10 ? 2 : 0 })
                  : null;
                const tooSmall = hints && smallestOrder && info?.smallestOrder && finite && value < info.smallestOrder
                  ? formatMoney(info.smallestOrder, currency, { decimals: 0 })
                  : null;
                return (
                  <div key={field} data-field={field}>
                    <label className="block text-sm font-medium text-fg-1" htmlFor={`risk-${field}`}>{label(t)}</label>
                    <p className="mt-0.5 text-xs leading-relaxed text-fg-3">{desc(t, account)}</p>
                    <div className="mt-2 flex items-center gap-2">
                      <div className="flex w-48 items-center gap-1 rounded-lg border border-line bg-bg-3 px-2 focus-within:border-accent/60">
                        <span className="text-sm text-fg-3">{currencySymbol(currency)}</span>
                        <DecimalInput
                          value={value}
                          onChange={(v) => change(field, v)}
                          min={MIN_LIMIT_USD}
                          className="min-w-0 flex-1 bg-transparent py-1.5 text-sm text-fg-1 tabular-nums focus:outline-none"
                        />
                      </div>
                      {about ? <span className="text-xs text-fg-3">{t('settings.about_usd', 'about {amount}', { amount: about })}</span> : null}
                    </div>
                    {tooSmall ? (
                      <p role="status" className="mt-1.5 text-xs text-warn">
                        {t('settings.below_smallest_order', 'Below the smallest order this account can place ({amount}), so no new trade can open. Raise it to at least that.', { amount: tooSmall })}
                      </p>
                    ) : null}
                  </div>
                );
              })}
            </div>
          </div>
        )}
      </div>
      {options.length === 0 ? null : <div className="sticky bottom-0 mt-3 flex items-center justify-end gap-3 border-t border-line bg-bg-2 pt-3">
        {unread ? (
          <span role="alert" className="min-w-0 flex-1 text-xs text-warn">
            {t('settings.limits_unreadable', 'Your saved limits could not be read, so they cannot be changed here just now. The values shown may not be the ones in force.')}{' '}
            <button type="button" disabled={retrying} onClick={() => void retry()} className="text-accent hover:underline disabled:opacity-50">
              {t('common.retry', 'Retry')}
            </button>
          </span>
        ) : null}
        {saved ? <span role="status" className="text-xs text-pos">{t('settings.settings_saved', 'Settings saved.')}</span> : null}
        {error ? <span role="alert" className="min-w-0 flex-1 text-xs text-neg">{error}</span> : null}
        <button
          type="button"
          disabled={saving || unread}
          onClick={() => void save()}
          className="rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-black hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {saving ? t('settings.saving', 'Saving...') : t('settings.save_settings', 'Save settings')}
        </button>
      </div>}
    </div>
  );
}

// Standing instructions for the agent: one global text and one per connected account.
import { useMemo, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { assetClassOf } from '../../core/venues/catalog';
import { AccountScopePicker } from './AccountScopePicker';
import { GLOBAL_RULES_KEY, rulesScopeKey, type AccountOption } from './accountOptions';
import { MAX_RULES_LENGTH, useRulesEditor } from './rulesEditor';
import { useAccountOptions, useActiveScope } from './useSettingsAccounts';

const EXAMPLES = {
  crypto: (t: Translator, account: string) => t('settings.rules_example_crypto', 'e.g. Specific rules for {account}:\n- Never hold perpetual positions through daily funding rate resets.\n- Max 3x leverage on BTC/USDT and ETH/USDT; max 1x on alts.\n- Take profit in staggered limit orders (33% each).', { account }),
  forex: (t: Translator, account: string) => t('settings.rules_example_forex', 'e.g. Specific rules for {account}:\n- Trade gold (XAU/USD) only while the London and New York sessions overlap.\n- Scale into EUR/USD in 2 separate entries, maximum 0.02 lots total.\n- Close all day trades before 21:00 UTC swap fee rollover.', { account }),
  stocks: (t: Translator, account: string) => t('settings.rules_example_stocks', 'e.g. Specific rules for {account}:\n- Only execute during regular market hours (9:30 AM to 4:00 PM EST).\n- Never hold high-beta tech positions through earnings release dates.\n- Use trailing stop-losses of 1.5% on all momentum entries.', { account }),
  general: (t: Translator, account: string) => t('settings.rules_example_general', 'e.g. Specific rules for {account}:\n- Risk at most 2% of account balance per trade.\n- Always require confirmation on multiple timeframes before entry.', { account }),
  global: (t: Translator, account: string) => t('settings.rules_example_global', 'e.g. Global rules (all accounts):\n- Never buy Bitcoin.\n- Risk at most 2% of equity on any single trade.\n- Prefer limit orders; avoid market orders in thin books.', { account }),
};

type Example = (t: Translator, account: string) => string;

function exampleFor(option: AccountOption | undefined): Example {
  if (!option || option.key === GLOBAL_RULES_KEY) return EXAMPLES.global;
  if (!option.exchange) return EXAMPLES.general;
  return EXAMPLES[assetClassOf(option.exchange)];
}

export function AgentRulesTab() {
  const t = useI18n((s) => s.t);
  const active = useActiveScope();
  const accounts = useAccountOptions(rulesScopeKey, true);
  const options = useMemo<AccountOption[]>(
    () => [{ key: GLOBAL_RULES_KEY, label: t('settings.global_rules_scope', 'Global Rules (All Accounts)'), isPaper: false, isActiveAccount: false }, ...accounts],
    [accounts, t],
  );
  const [scope, setScope] = useState(() => (active.exchange ? rulesScopeKey(active.exchange, active.paper, active.accountId) : GLOBAL_RULES_KEY));
  const editor = useRulesEditor(scope);
  const option = options.find((o) => o.key === scope);
  const placeholder = editor.usable
    ? exampleFor(option)(t, option?.label ?? '')
    : t('settings.rules_loading', 'Loading your rules...');
  const saveLabel = editor.saving
    ? t('settings.saving', 'Saving...')
    : scope === GLOBAL_RULES_KEY ? t('settings.save_global_rules', 'Save Global Rules') : t('settings.save_account_rules', 'Save Account Rules');

  return (
    <div className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto pr-1" data-tab-content="rules">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 flex-1 basis-72">
          <h3 className="text-sm font-semibold text-fg-1">{t('settings.rules_title', 'Your rules for the agent')}</h3>
          <p className="mt-1 text-xs leading-relaxed text-fg-3">
            {t('settings.rules_desc', 'Standing instructions the agent follows in every conversation, on every device and in Auto Runs. Write your hard rules and strategy in plain language. The agent treats these as hard requirements. They can never override your safety controls: the agent can never move money, the kill switch always stops trading, and a rule can never switch your account between paper (demo) and live.')}
          </p>
        </div>
        <AccountScopePicker options={options} selectedKey={scope} onSelectKey={setScope} />
      </div>
      <div>
        <textarea
          rows={11}
          value={editor.text}
          disabled={!editor.usable}
          placeholder={placeholder}
          aria-label={t('settings.rules_title', 'Your rules for the agent')}
          onChange={(event) => editor.edit(event.target.value)}
          className="w-full resize-y rounded-lg border border-line bg-bg-3 p-3 font-mono text-xs leading-relaxed text-fg-1 placeholder:text-fg-3 focus:border-accent/60 focus:outline-none disabled:cursor-not-allowed disabled:opacity-60"
        />
        <div className="mt-1 flex items-center justify-between gap-3">
          <span className="text-xs tabular-nums text-fg-3" data-rules-counter>{editor.text.length}/{MAX_RULES_LENGTH}</span>
          <div className="flex items-center gap-3">
            {editor.outcome === 'saved' ? (
              <span role="status" className="text-xs text-pos">{t('settings.rules_saved', 'Saved. The agent follows these from your next message.')}</span>
            ) : null}
            {editor.outcome === 'failed' ? (
              <span role="alert" className="text-xs text-neg">{t('settings.rules_save_failed', 'Could not save. Check your connection and try again.')}</span>
            ) : null}
            <button
              type="button"
              disabled={editor.saving || !editor.usable}
              onClick={() => void editor.save()}
              className="rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-black hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {saveLabel}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

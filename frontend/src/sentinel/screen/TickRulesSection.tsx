// The user's tick rules: each in words, with its badge and its last firing.
import { useMemo, type ReactNode } from 'react';
import { marketCoin } from '../../core/bridge/symbols';
import { useI18n } from '../../core/i18n/store';
import { lastFiringIn, readRuleState, readRules, ruleHoldingIn, ruleWindow, upTo, type Firing, type TickRule } from './bots';
import { PagedList } from './Paged';
import { Section } from './Section';

type T = ReturnType<typeof useI18n.getState>['t'];

function ruleWords(t: T, r: TickRule): string {
  const w = ruleWindow(r.windowSec);
  const window = w.unit === 's' ? t('sentinel.rule_win_sec', '{n} s', { n: w.n })
    : w.unit === 'min' ? t('sentinel.rule_win_min', '{n} min', { n: w.n }) : t('sentinel.rule_win_hour', '{n} h', { n: w.n });
  const vars = { symbol: marketCoin(r.symbol), pct: upTo(Math.abs(r.movePct), 2), window };
  if (r.side === 'buy') {
    return r.movePct > 0 ? t('sentinel.rule_buy_rise', 'Buy {symbol} when it rises {pct}% in {window}.', vars) : t('sentinel.rule_buy_fall', 'Buy {symbol} when it falls {pct}% in {window}.', vars);
  }
  return r.movePct > 0 ? t('sentinel.rule_sell_rise', 'Sell {symbol} when it rises {pct}% in {window}.', vars) : t('sentinel.rule_sell_fall', 'Sell {symbol} when it falls {pct}% in {window}.', vars);
}

function firingWords(t: T, f: Firing): string {
  switch (f.kind) {
    case 'opened': return f.price !== null ? t('sentinel.rule_last_opened', 'Last: opened at {price}.', { price: f.price }) : t('sentinel.rule_last_opened_plain', 'Last: opened a trade.');
    case 'closed': return f.pct !== null ? t('sentinel.rule_last_closed', 'Last: closed {pct}.', { pct: f.pct }) : t('sentinel.rule_last_closed_plain', 'Last: closed its trade.');
    case 'refused': return t('sentinel.rule_last_refused', 'Last: the account refused the order.');
    default: return t('sentinel.rule_last_skipped', 'Last: skipped, another trade was being placed.');
  }
}

function sinceWords(t: T, ms: number): string {
  if (ms < 60_000) return t('sentinel.rule_just_now', 'just now');
  const m = Math.floor(ms / 60_000);
  if (m < 60) return t('sentinel.closed_in_m', '{m}m', { m });
  return t('sentinel.closed_in_hm', '{h}h {m}m', { h: Math.floor(m / 60), m: m % 60 });
}

export function TickRulesSection({ rules, state, now }: { rules: unknown; state: unknown; now: number }): ReactNode {
  const t = useI18n((s) => s.t);
  // The record changes with a status answer; the screen redraws every second in between.
  const { rules: listed, unreadable } = useMemo(() => readRules(rules), [rules]);
  const ruleState = useMemo(() => readRuleState(state), [state]);
  if (listed.length === 0 && unreadable === 0) return null;
  return (
    <Section title={t('sentinel.rules_title', 'Your rules')} count={listed.length} testId="sentinel-rules">
      {unreadable > 0 && <p className="mb-2 text-xs text-warn" data-testid="sentinel-rules-unreadable">{t('sentinel.rules_unreadable', 'Some rules could not be read ({n}).', { n: unreadable })}</p>}
      <PagedList
        items={listed}
        className="space-y-2 text-xs"
        render={(r) => {
          const last = lastFiringIn(ruleState, r.id);
          const badge = r.off ? t('sentinel.rule_off', 'Off') : ruleHoldingIn(ruleState, r.id) ? t('sentinel.rule_holding', 'Holding') : t('sentinel.rule_on', 'On');
          return (
            <li key={r.id} className={`rounded-lg border border-line bg-bg-1 p-2 ${r.off ? 'opacity-50' : ''}`} data-testid="sentinel-rule">
              <div className="flex items-start gap-2">
                <span className="flex-1 text-fg-1">{ruleWords(t, r)}</span>
                <span className="rounded bg-bg-3 px-1.5 text-[10px] font-semibold text-fg-2">{badge}</span>
              </div>
              <p className="mt-1 text-fg-3">
                {r.targetPct > 0
                  ? t('sentinel.rule_stop_target', 'Stop {stop}%, target {target}%.', { stop: upTo(r.stopPct, 2), target: upTo(r.targetPct, 2) })
                  : t('sentinel.rule_stop', 'Stop {stop}%.', { stop: upTo(r.stopPct, 2) })}{' '}
                {last ? `${firingWords(t, last.firing)} ${last.at !== null ? sinceWords(t, Math.max(0, now - last.at)) : ''}`.trim() : t('sentinel.rule_not_fired', 'Has not fired yet.')}
              </p>
            </li>
          );
        }}
      />
    </Section>
  );
}

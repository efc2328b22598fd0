// The plan in words, as the live screen's plan card says it.
import { marketCoin } from '../../core/bridge/symbols';
import { translate } from '../../core/i18n/store';
import { paceLabel, type SentinelPlan } from '../record';
import { fractionPct } from './sectionText';
import type { AccountKind } from './model';

/** A fraction as a percentage with up to two decimals. */
export function share(fraction: number): string {
  return fractionPct(fraction);
}

export function marketNames(markets: readonly string[] | null): string {
  return (markets ?? []).map(marketCoin).join(', ');
}

export function planModeName(plan: SentinelPlan, mode: string): string {
  if (plan.name) return plan.name;
  switch (mode) {
    case 'strategy': return translate('sentinel.plan_mode_strategy', 'Your strategy');
    case 'guard': return translate('sentinel.plan_mode_guard', 'Guard only');
    case 'trend': return translate('sentinel.plan_mode_trend', 'Trend ride');
    case 'steady': return translate('sentinel.plan_mode_steady', 'Steady income');
    default: return translate('sentinel.plan_mode_hunt', 'Momentum hunt');
  }
}

export function planSentence(plan: SentinelPlan, mode: string, kind: AccountKind): string {
  const markets = marketNames(plan.markets);
  const picked = translate('sentinel.plan_markets_picked', 'the markets it picks');
  const strategy = plan.strategy;
  if (mode === 'strategy' && strategy) {
    const symbols = Array.isArray(strategy.symbols) ? strategy.symbols.filter((x): x is string => typeof x === 'string').join(', ') : markets;
    return translate('sentinel.plan_sentence_strategy', 'Runs your tested strategy "{name}" on {markets} ({tf} candles), exactly as it was tested, checked when each candle closes.', {
      name: String(strategy.name), markets: symbols, tf: typeof strategy.timeframe === 'string' ? strategy.timeframe : '1h',
    });
  }
  if (mode === 'steady') {
    return translate('sentinel.plan_sentence_steady', 'Steady income, paper (demo) only: on up to {coins} coins whose futures pay the most funding, it holds the coin and is short the same amount of its future, so price moves cancel out and it collects the funding. It re-chooses every 8 hours.', { coins: 10 });
  }
  if (mode === 'guard') {
    return kind === 'stocks'
      ? translate('sentinel.plan_sentence_guard_stocks', 'Buying nothing new. Shares it bought keep their stop orders at the broker, which rise with the price.')
      : translate('sentinel.plan_sentence_guard', 'Buying nothing new. Coins it holds keep their rising stops and are sold when one is hit.');
  }
  if (mode === 'trend' && kind === 'stocks') {
    return translate('sentinel.plan_sentence_trend_stocks', 'Rides the daily trend on {markets}: buys shares that are rising, holds them for days with a stop at the broker that only rises, and trades only while the US market is open.', {
      markets: plan.markets?.join(', ') || translate('sentinel.plan_markets_picked_stocks', 'the large companies and index funds it picks'),
    });
  }
  if (mode === 'trend' && plan.paceSec) {
    return translate('sentinel.plan_sentence_trend_pace', 'Rides the trend on {pace} candles on {markets}, long or short, the pace you chose.', { pace: paceLabel(plan.paceSec), markets: markets || picked });
  }
  if (mode === 'trend') {
    return translate('sentinel.plan_sentence_trend', 'Rides the 4-hour trend on {markets}: in when it turns up, out when it turns down.', { markets: markets || picked });
  }
  const where = markets
    ? translate('sentinel.plan_where_only', 'only {coins}', { coins: markets })
    : translate('sentinel.plan_where_any', 'the most traded coins');
  const h = plan.hunt;
  return translate('sentinel.plan_sentence_hunt', 'Buys {where} when one rises {rise} in {minutes} min on heavy volume. A stop trails {trail} under the highest price and, once up {lock}, never sits under the buy price. At most {coins} coins, {size} each.', {
    where, rise: share(h.rise), minutes: h.lookMinutes, trail: share(h.trail), lock: share(h.lockAt), coins: h.maxOpen, size: share(h.slotPct / 100),
  });
}

export function keepSentence(plan: SentinelPlan): string | null {
  if (!(plan.keep.share > 0)) return null;
  const value = share(plan.keep.share);
  if (plan.keep.mode === 'account') return translate('sentinel.plan_keep_account', 'Every hour it keeps {share} of the account safe.', { share: value });
  if (plan.keep.mode === 'high') return translate('sentinel.plan_keep_high', 'It keeps {share} of each new high safe.', { share: value });
  return translate('sentinel.plan_keep_profit', "Every hour it keeps {share} of that hour's profit safe.", { share: value });
}

export interface PlanRow {
  key: string;
  label: string;
  value: string;
}

export function planRows(plan: SentinelPlan, mode: string): PlanRow[] {
  const h = plan.hunt;
  const markets = marketNames(plan.markets);
  const buy = mode === 'strategy' ? translate('sentinel.plan_buy_strategy', 'Its own rules')
    : mode === 'guard' ? translate('sentinel.plan_buy_paused', 'Not buying')
      : mode === 'steady' ? translate('sentinel.plan_buy_steady', 'Coins paying the most funding (hedged)')
        : mode === 'trend' && plan.paceSec ? translate('sentinel.plan_buy_trend_pace', '{pace} trend turns', { pace: paceLabel(plan.paceSec) })
          : mode === 'trend' ? translate('sentinel.plan_buy_trend', '4h trend turns up')
            : translate('sentinel.plan_buy_rule', '{rise} in {minutes} min', { rise: share(h.rise), minutes: h.lookMinutes });
  const keepValue = share(plan.keep.share);
  const keep = !(plan.keep.share > 0) ? translate('sentinel.plan_keep_off', 'Off')
    : plan.keep.mode === 'account' ? translate('sentinel.plan_keep_rule_account', '{share} an hour', { share: keepValue })
      : plan.keep.mode === 'high' ? translate('sentinel.plan_keep_rule_high', '{share} of each new high', { share: keepValue })
        : translate('sentinel.plan_keep_rule_profit', '{share} of profit', { share: keepValue });
  return [
    { key: 'markets', label: translate('sentinel.plan_markets', 'Markets'), value: markets || translate('sentinel.plan_markets_any', 'It picks') },
    { key: 'buy_when', label: translate('sentinel.plan_buy_when', 'Buy when'), value: buy },
    { key: 'stop', label: translate('sentinel.plan_stop', 'Stop'), value: mode === 'steady' ? translate('sentinel.plan_stop_hedged', 'Hedged') : translate('sentinel.plan_stop_rule', 'Trails {trail}', { trail: share(h.trail) }) },
    { key: 'size', label: translate('sentinel.plan_size', 'Size'), value: mode === 'steady' ? translate('sentinel.plan_size_rule', '{coins} x {size}', { coins: 10, size: share(0.075) }) : translate('sentinel.plan_size_rule', '{coins} x {size}', { coins: h.maxOpen, size: share(h.slotPct / 100) }) },
    { key: 'keep_safe', label: translate('sentinel.kept_safe', 'Kept safe'), value: keep },
  ];
}

/** "{d}d {h}h", "{h}h {m}m" or "{m}m", rounded up to whole minutes. */
export function opensInLabel(ms: number): string {
  const minutes = Math.max(0, Math.ceil(ms / 60_000));
  const d = Math.floor(minutes / 1440);
  const h = Math.floor((minutes % 1440) / 60);
  const m = minutes % 60;
  if (d > 0) return translate('sentinel.closed_in_dh', '{d}d {h}h', { d, h });
  if (h > 0) return translate('sentinel.closed_in_hm', '{h}h {m}m', { h, m });
  return translate('sentinel.closed_in_m', '{m}m', { m });
}

export function planAskChips(kind: AccountKind, hasTarget: boolean): Array<{ key: string; text: string }> {
  const k = (key: string, text: string) => ({ key, text: translate(key, text) });
  if (kind === 'forex') {
    return [k('sentinel.plan_chip_safer', 'Play it safer'), k('sentinel.plan_chip_only_fx', 'Only gold and EURUSD'), k('sentinel.plan_chip_guard_fx', 'Stop trading, just guard'), k('sentinel.plan_chip_keep', 'Keep more profit safe')];
  }
  if (kind === 'stocks') {
    return [k('sentinel.plan_chip_safer', 'Play it safer'), k('sentinel.plan_chip_only_stocks', 'Only SPY and QQQ'), k('sentinel.plan_chip_guard', 'Stop buying, just guard'), k('sentinel.ask_watch_shares', 'Watch the shares I hold')];
  }
  return [
    k('sentinel.plan_chip_only', 'Only BTC and ETH'), k('sentinel.plan_chip_safer', 'Play it safer'),
    hasTarget ? k('sentinel.plan_chip_no_target', 'Remove the target') : k('sentinel.plan_chip_target', 'Set a 20% target'),
    k('sentinel.plan_chip_aggressive', 'Be more aggressive'), k('sentinel.plan_chip_guard', 'Stop buying, just guard'), k('sentinel.plan_chip_keep', 'Keep more profit safe'),
    k('sentinel.plan_chip_morning', 'Only guard from 6am'),
  ];
}

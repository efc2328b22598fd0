// The words of a watched market's state and explanation.
import type { useI18n } from '../../core/i18n/store';
import { opensInLabel } from './planText';
import type { WatchRow } from './watch';

export type TFunction = ReturnType<typeof useI18n.getState>['t'];

export function stateLabel(t: TFunction, row: WatchRow): string {
  switch (row.shownState) {
    case 'holding': return row.side === -1 ? t('sentinel.watch_state_short', 'Short') : t('sentinel.watch_state_long', 'Long');
    case 'ready': return t('sentinel.watch_state_ready', 'Ready');
    case 'waiting': return t('sentinel.watch_state_waiting', 'Waiting');
    case 'checking': return t('sentinel.watch_state_checking', 'Checking');
    case 'closed': return t('sentinel.chip_closed', 'closed');
    case 'blocked': return t('sentinel.watch_state_blocked', 'Not traded');
    case 'paused': return t('sentinel.watch_state_paused', 'Paused');
    default: return t('sentinel.watch_state_watching', 'Watching');
  }
}

export function explainText(t: TFunction, row: WatchRow): string {
  const e = row.explain;
  if (!e) return '';
  const v = e.vars ?? {};
  switch (e.key) {
    case 'holding_short': return t('sentinel.watch_holding_short', 'Holding a short. Its stop follows the price.');
    case 'holding_long': return t('sentinel.watch_holding_long', 'Holding a long. Its stop follows the price.');
    case 'ready': return t('sentinel.watch_ready', 'Every rule is met. It trades when this candle closes.');
    case 'checking': return t('sentinel.watch_checking', 'Reading its price history.');
    case 'wait_against': return t('sentinel.watch_wait_against', 'This move goes against the long-term trend, so it waits.');
    case 'wait_small': return t('sentinel.watch_wait_small', 'Moves are too small for the trading costs right now.');
    case 'wait_long_only': return t('sentinel.watch_wait_long_only', 'Falling, and this account only buys, so it waits.');
    case 'wait_chop': return t('sentinel.watch_wait_chop', 'No clear trend yet. It trades when the price keeps moving one way.');
    case 'cash': return t('sentinel.watch_block_cash', 'Too big for this account: its smallest order costs more than the cash free.');
    case 'max_trade': return t('sentinel.watch_block_max_trade', 'Too big for this account: its smallest order (about {amount}) is over your max single trade of {cap}. It needs about {need}.', v);
    case 'sentinel_max': return t('sentinel.watch_block_sentinel_max', "Too big for this account: its smallest order (about {amount}) is over the Didizaza Duvizeze's largest order of {cap}. It needs about {need}.", v);
    case 'kept_room': return t('sentinel.watch_block_kept_room', 'Too big for this account: its smallest order (about {amount}) is more than the money free to trade outside Kept safe ({cap}).', v);
    case 'risk': return t('sentinel.watch_block_risk', 'Too big for this account: its smallest order (about {amount}) risks more than your {pct}% risk per trade. It needs about {needPct}%.', v);
    case 'big_amount': return t('sentinel.watch_block_big_amount', 'Too big for this account: its smallest order (about {amount}) is above your max single trade or risk per trade.', v);
    case 'big': return t('sentinel.watch_block_big', 'Too big for this account: its smallest order is above your max single trade or risk per trade.');
    case 'history': return t('sentinel.watch_block_history', 'Not enough price history yet.');
    case 'resting': return t('sentinel.watch_block_resting', 'Resting after recent losses here. It checks this market again soon.');
    case 'prices': return t('sentinel.watch_block_prices', 'Its prices could not be read.');
    case 'edge': return t('sentinel.watch_block_edge', 'It did not pass the test on past prices, so it is not traded.');
    case 'closed_opens': return t('sentinel.watch_closed_opens', 'Market closed. Opens in {time}.', { time: opensInLabel(row.opensInMs ?? 0) });
    default: return t('sentinel.watch_closed', 'Market closed.');
  }
}

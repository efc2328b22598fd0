// The label of the Sentinel's "thinking" line by what it is doing.
import { toolToActivity } from '../../agent/toolResults';
import { translate } from '../../core/i18n/store';

const PLAN_TOOLS = new Set(['sentinel_update_plan', 'sentinel_set_directive', 'sentinel_run_strategy', 'trend_flip_start', 'trend_flip_stop', 'sentinel_dca_start', 'sentinel_grid_start']);
const WATCH_TOOLS = new Set(['sentinel_price_alert', 'sentinel_cancel_alert', 'sentinel_watch_markets', 'sentinel_schedule_update', 'sentinel_cancel_update']);

export function thinkingLabel(step: string): string {
  if (!step || step === 'thinking') return translate('busy.thinking', 'thinking');
  if (step === 'writing') return translate('busy.generating', 'generating');
  if (PLAN_TOOLS.has(step)) return translate('sentinel.stream_thinking', 'changing the plan');
  if (step === 'trend_flip_status' || step === 'trend_flip_check') return translate('stream.act_trend_summary', 'analyzing trend');
  if (step === 'sentinel_bot_status' || step === 'sentinel_my_requests') return translate('stream.act_list_positions', 'loading positions');
  if (step === 'trend_flip_close' || step === 'sentinel_bot_control') return translate('busy.trading', 'placing order');
  if (WATCH_TOOLS.has(step)) return translate('busy.sleeping', 'watching the market');
  return toolToActivity('', step);
}

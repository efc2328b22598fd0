// What an agent-opened stage starts with: the pending chart request's (or the focused chart's)
// timeframe and indicator changes written into the first pane's settings, and its symbol.
import { addIndicator, removeIndicators } from '../indicators/keys';
import { loadPaneSettings, savePaneSettings } from '../pane/settings';
import { isTimeframe } from '../timeframes';
import { useChartFocus } from './focus';

export const FIRST_PANE = 'ws-0';

/** Writes pane ws-0's settings; returns the symbol to open on, or null. */
export function primeFirstPane(): string | null {
  const { request, handled, focus } = useChartFocus.getState();
  const pending = request && request.at > handled ? request : null;
  const tf = pending?.timeframe ?? focus?.timeframe;
  const settings = loadPaneSettings(FIRST_PANE, '1h', false);
  if (tf && isTimeframe(tf)) settings.tf = tf;
  // A pane without a stored list starts from the volume.
  let keys = settings.indicatorsStored ? settings.indicators : ['volume:0'];
  for (const k of pending?.indicators ?? []) keys = addIndicator(keys, k);
  if (pending?.removeIndicators?.length) keys = removeIndicators(keys, pending.removeIndicators);
  savePaneSettings(FIRST_PANE, { ...settings, indicators: keys });
  return pending?.symbol ?? focus?.symbol ?? null;
}

// The line under the legend that names the sessions open now and the next change.
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { everyTick } from '../../core/restingBeat';
import type { Translator as Tr } from '../../core/i18n/translator';
import { nextSessionEvent, sessionStates, type SessionId } from '../../core/marketHours';
import { formatCountdown } from '../timeframes';

const NAMES: Readonly<Record<SessionId, (t: Tr) => string>> = {
  sydney: (t: Tr) => t('chart.session_sydney', 'Sydney'), tokyo: (t: Tr) => t('chart.session_tokyo', 'Tokyo'),
  london: (t: Tr) => t('chart.session_london', 'London'), new_york: (t: Tr) => t('chart.session_new_york', 'New York'),
};

export function SessionStatus() {
  const t = useI18n((s) => s.t);
  const [now, setNow] = useState(() => Date.now());
  // Its countdown moves each second; on a resting page at the shared beat, in the frame of the prices.
  useEffect(() => everyTick(() => setNow(Date.now()), 1000), []);
  const states = sessionStates(now);
  const open = states.filter((s) => s.open).map((s) => NAMES[s.id](t));
  const next = nextSessionEvent(now, states);
  const dayLabel = (d: number) => t('chart.clock_days_short', '{d}d', { d });
  const nextText = next
    ? next.kind === 'close'
      ? t('chart.sessions_closes_in', '{name} closes in {time}', { name: NAMES[next.id](t), time: formatCountdown((next.atMs - now) / 1000, dayLabel) })
      : t('chart.sessions_opens_in', '{name} opens in {time}', { name: NAMES[next.id](t), time: formatCountdown((next.atMs - now) / 1000, dayLabel) })
    : '';
  return (
    <div className="pointer-events-none rounded bg-bg-1/70 px-1.5 py-0.5 text-[10px] text-fg-2" data-testid="session-status">
      <span className="text-fg-3">{t('chart.sessions_open_now', 'Market sessions open now')}: </span>
      {open.length ? open.join(', ') : t('chart.sessions_none_open', 'No session open')}
      {nextText && <span className="text-fg-3"> · {nextText}</span>}
    </div>
  );
}

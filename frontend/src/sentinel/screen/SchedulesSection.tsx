// The schedules and price alerts the user set up in the Sentinel's chat, each with a way to cancel it.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { SentinelRecord } from '../record';
import { useSentinelStore } from '../store';
import { fixed, runLength } from './sectionText';
import { Gauge } from './Gauge';
import { formatScreenPrice } from './model';
import { PagedList } from './Paged';
import { Section } from './Section';
import { alertViews, scheduleViews, unreadableRequests, type LevelView } from './watch';

function CancelControl({ exchange, kind, id }: { exchange: string; kind: 'schedule' | 'alert'; id: string }) {
  const t = useI18n((s) => s.t);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const go = async () => {
    setBusy(true);
    setFailed(false);
    const ok = await useSentinelStore.getState().cancelRequest(exchange, kind, id);
    setBusy(false);
    if (ok) setAsking(false);
    else setFailed(true);
  };
  const button = 'rounded border border-line px-1.5 py-0.5 text-[11px] text-fg-1 hover:bg-bg-3 disabled:opacity-50';
  return (
    <span className="flex items-center gap-1">
      {asking ? (
        <>
          <button type="button" disabled={busy} className={`${button} text-neg`} onClick={() => void go()}>
            {kind === 'schedule' ? t('sentinel.req_stop', 'Stop it') : t('sentinel.req_cancel_alert', 'Cancel alert')}
          </button>
          <button type="button" disabled={busy} className={button} onClick={() => setAsking(false)}>{t('app.no', 'No')}</button>
        </>
      ) : (
        <button type="button" className={button} title={t('sentinel.req_cancel_hint', 'To change it instead, tell Didizaza Duvizeze in its chat.')} onClick={() => setAsking(true)}>
          {t('app.cancel', 'Cancel')}
        </button>
      )}
      {failed && <span role="alert" className="text-[11px] text-neg">{t('sentinel.req_failed', 'That did not go through. Try again.')}</span>}
    </span>
  );
}

function every(t: ReturnType<typeof useI18n.getState>['t'], minutes: number): string {
  if (minutes === 60) return t('sentinel.live_every_hour', 'every hour');
  if (minutes % 60 === 0) return t('sentinel.live_every_hours', 'every {hours} hours', { hours: minutes / 60 });
  return t('sentinel.live_every_minutes', 'every {minutes} minutes', { minutes });
}

/** After "price alert": told, reached (the price is past the level, not yet told), else how far the level is. */
export function alertNote(a: LevelView, t: ReturnType<typeof useI18n.getState>['t']): string {
  if (a.fired) return t('sentinel.alert_fired', 'reached, you were told');
  if (a.reached) return t('sentinel_live.at_level', 'at level');
  return a.dist !== null ? t('sentinel_live.pct_away', '{pct}% away', { pct: fixed(Math.abs(a.dist) * 100, 2) }) : '...';
}

function AlertRow({ a, exchange }: { a: LevelView; exchange: string }) {
  const t = useI18n((s) => s.t);
  const price = formatScreenPrice(a.symbol ?? '', a.level);
  return (
    <li className="flex items-center gap-2 text-xs" data-testid="sentinel-alert" data-fired={a.fired ? '1' : '0'}>
      <Gauge share={a.fill} className={a.fired ? 'text-warn' : a.near ? 'text-teal-300' : 'text-teal-500'} />
      <span className="flex-1 text-fg-1">
        {a.side === 'above' ? t('sentinel.alert_above', '{coin} above {price}', { coin: a.coin ?? '', price }) : t('sentinel.alert_below', '{coin} below {price}', { coin: a.coin ?? '', price })}
        <span className="ml-2 text-fg-3">
          {t('sentinel.alert_kind', 'price alert')} · {alertNote(a, t)}
        </span>
      </span>
      {!a.fired && a.id && <CancelControl exchange={exchange} kind="alert" id={a.id} />}
    </li>
  );
}

export function SchedulesSection({ record, watch, running, now, priceOf }: {
  record: SentinelRecord; watch: boolean; running: boolean; now: number; priceOf(symbol: string): number | null;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const schedules = scheduleViews(record, now);
  const alerts = alertViews(record, priceOf, now);
  const unreadable = unreadableRequests(record);
  if (!watch && schedules.length === 0 && alerts.length === 0 && unreadable === 0) return null;
  const exchange = record.exchange ?? '';
  return (
    <Section title={t('sentinel.live_updates', 'Schedules')} testId="sentinel-schedules">
      {unreadable > 0 && <p className="mb-2 text-xs text-warn" data-testid="sentinel-schedules-unreadable">{t('sentinel.entries_unreadable', 'Some entries could not be read ({n}).', { n: unreadable })}</p>}
      {schedules.length === 0 && alerts.length === 0 ? (
        <p className="text-xs text-fg-3">{t('sentinel.live_updates_empty2', 'Ask in its chat for an update on a timetable, for example gold every 15 minutes, or for a price alert, for example tell me when BTC goes above 75,000.')}</p>
      ) : (
        <PagedList
          items={[...schedules.map((s) => ({ s, a: null })), ...alerts.map((a) => ({ s: null, a }))]}
          className="space-y-1.5"
          render={({ s, a }, i) => (s ? (
            <li key={s.id} className="flex items-center gap-2 text-xs" data-testid="sentinel-schedule">
              <Gauge share={s.passed} />
              <span className="flex-1 truncate text-fg-1" title={s.what}>
                {s.what}
                <span className="ml-2 text-fg-3">
                  {every(t, s.everyMinutes)}
                  {running && s.nextInMs !== null && <> · {t('sentinel.live_next_in', 'next in {time}', { time: runLength(s.nextInMs / 1000) })}</>}
                </span>
              </span>
              {s.id && <CancelControl exchange={exchange} kind="schedule" id={s.id} />}
            </li>
          ) : <AlertRow key={`${a!.id}-${i}`} a={a!} exchange={exchange} />)}
        />
      )}
    </Section>
  );
}

// The morning push reminder.
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { Switch } from '../../core/widgets/Switch';
import { getMorningReminder, setMorningReminder } from './alertApi';

export function ReminderSettings() {
  const t = useI18n((s) => s.t);
  const [morning, setMorning] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    void getMorningReminder().then((value) => {
      if (!live) return;
      if (value === null) setFailed(true);
      else {
        setMorning(value);
        setLoaded(true);
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const change = async (next: boolean) => {
    const previous = morning;
    setMorning(next);
    setFailed(false);
    setBusy(true);
    const saved = await setMorningReminder(next);
    setBusy(false);
    if (saved === null) {
      setMorning(previous);
      setFailed(true);
    } else setMorning(saved);
  };

  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4" data-card="reminders">
      <h3 className="mb-2 text-sm font-semibold text-fg-1">{t('comeback.heading', 'Reminders')}</h3>
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm text-fg-1">{t('notif.cat_morning', 'Morning update')}</div>
          <div className="text-xs text-fg-3">{t('notif.cat_morning_desc', 'How your own trades and watched coins moved overnight')}</div>
        </div>
        <Switch checked={morning} disabled={!loaded || busy} label={t('notif.cat_morning', 'Morning update')} onChange={(on) => void change(on)} />
      </div>
      {failed ? <p role="status" className="mt-2 text-xs text-neg">{t('alerts_ch.err_failed', 'Something went wrong. Try again in a moment.')}</p> : null}
    </section>
  );
}

// The wait panel of a MetaTrader connection: elapsed time, the three steps and what to expect.
import { Check, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { elapsedText, MT_CONNECT_STEPS, MT_FIRST_CONNECT_MS, type MtPhase } from './metaTrader';

export function MtConnectProgress({ phase, startedAt }: { phase: MtPhase; startedAt: number }) {
  const t = useI18n((s) => s.t);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, []);

  const elapsed = Math.max(0, now - startedAt);
  const percent = Math.min(95, Math.round((elapsed / MT_FIRST_CONNECT_MS) * 100));
  const current = MT_CONNECT_STEPS.indexOf(phase === 'unreachable' ? 'login' : phase);
  const labels: Record<(typeof MT_CONNECT_STEPS)[number], string> = {
    saving: t('exchange.mt_step_saving', 'Checking your account details'),
    starting: t('exchange.mt_step_starting', 'Starting your private MetaTrader terminal'),
    login: t('exchange.mt_step_login', 'Logging in to your broker'),
  };

  return (
    <div data-testid="mt-progress" className="rounded-lg border border-line bg-bg-1 p-3">
      <div className="flex items-center justify-between gap-2">
        <p className="text-sm font-semibold text-fg-1">{t('exchange.mt_wait_title', 'Connecting your MetaTrader account')}</p>
        <span data-testid="mt-elapsed" className="tabular text-xs text-fg-2">{elapsedText(elapsed)}</span>
      </div>
      <p className="mt-1 text-xs text-fg-2">
        {t('exchange.mt_wait_expect', 'A first connection can take up to 4 minutes, sometimes a little longer, while we start your own MetaTrader terminal and log in to your broker. After that, it reconnects in seconds. Please keep this window open.')}
      </p>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-bg-3" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${percent}%` }} />
      </div>
      <ol className="mt-3 flex flex-col gap-1.5">
        {MT_CONNECT_STEPS.map((step, i) => (
          <li key={step} data-step={step} data-state={i < current ? 'done' : i === current ? 'current' : 'todo'} className="flex items-center gap-2 text-xs">
            {i < current ? (
              <Check aria-hidden className="h-3.5 w-3.5 text-pos" />
            ) : i === current ? (
              <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin text-accent" />
            ) : (
              <span aria-hidden className="inline-block h-3.5 w-3.5 rounded-full border border-line" />
            )}
            <span className={i <= current ? 'text-fg-1' : 'text-fg-3'}>{labels[step]}</span>
          </li>
        ))}
      </ol>
      {phase === 'unreachable' ? (
        <p role="status" className="mt-2 rounded border border-warn/40 bg-warn/10 p-2 text-xs text-fg-1">
          {t('exchange.mt_wait_unreachable', "Your broker's server has not answered yet. We keep trying. If this lasts, the server name may not be the right one.")}
        </p>
      ) : elapsed > MT_FIRST_CONNECT_MS ? (
        <p role="status" className="mt-2 rounded border border-line bg-bg-3 p-2 text-xs text-fg-2">
          {t('exchange.mt_wait_long', 'This one is taking longer than usual. Some brokers are slow on the first login; we keep waiting for up to 7 minutes.')}
        </p>
      ) : null}
    </div>
  );
}

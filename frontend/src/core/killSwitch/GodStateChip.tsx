// While God State lifts the risk limits, a countdown chip in the header that offers to end it.
import { Zap } from 'lucide-react';
import { useEffect, useState } from 'react';
import { HEADER_LEVELS, useHeaderCollapsed } from '../headerLevel';
import { useI18n } from '../i18n/store';
import { useTradingState } from '../tradingState';
import { Modal } from '../window/Modal';

const RED_BELOW_MS = 5 * 60_000;

/** MM:SS of what is left, never below 00:00. */
export function godTimeLeft(expiresAtMs: number, nowMs: number): string {
  const left = Math.max(0, expiresAtMs - nowMs);
  const minutes = Math.floor(left / 60_000);
  const seconds = Math.floor((left % 60_000) / 1000);
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`;
}

export function GodStateChip() {
  const t = useI18n((s) => s.t);
  const god = useTradingState((s) => s.godMode);
  const compact = useHeaderCollapsed(HEADER_LEVELS.autoRuns);
  const [now, setNow] = useState(() => Date.now());
  const [asking, setAsking] = useState(false);
  const shown = god.active && god.expires_at_ms !== null;

  useEffect(() => {
    if (!shown) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [shown, god.expires_at_ms]);

  if (!shown) return null;
  const left = (god.expires_at_ms ?? 0) - now;
  const colour = left < RED_BELOW_MS ? 'border-neg/60 bg-neg/10 text-neg' : 'border-god/60 bg-god/10 text-god';

  return (
    <>
      <button
        type="button"
        data-god-chip=""
        data-urgent={left < RED_BELOW_MS ? 'true' : 'false'}
        title={t('godmode.active_title', 'God State active, risk caps bypassed. Click to deactivate.')}
        className={`vorn-god-chip flex items-center gap-1 rounded-full border px-2.5 py-1 text-xs font-semibold ${colour}`}
        onClick={() => setAsking(true)}
      >
        <Zap size={13} className="vorn-god-zap" fill="currentColor" />
        {compact ? null : (
          <>
            <span>{t('app.god_state', 'God State')}</span>
            <span aria-hidden="true">·</span>
          </>
        )}
        <span className="tabular-nums">{godTimeLeft(god.expires_at_ms ?? 0, now)}</span>
      </button>
      <Modal
        open={asking}
        onClose={() => setAsking(false)}
        title={t('godmode.deactivate_title', 'Deactivate God State?')}
        subtitle={t('godmode.deactivate_subtitle', 'Your standard position and daily loss limits will kick back in immediately.')}
        widthClass="max-w-[420px]"
      >
        <div className="flex justify-end gap-2 pt-2">
          <button type="button" className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={() => setAsking(false)}>
            {t('god.keep_active', 'Keep active')}
          </button>
          <button
            type="button"
            className="rounded-lg bg-god px-3 py-1.5 text-sm font-semibold text-white hover:bg-god/90"
            onClick={() => {
              setAsking(false);
              void useTradingState.getState().deactivateGodMode();
            }}
          >
            {t('god.deactivate', 'Deactivate')}
          </button>
        </div>
      </Modal>
    </>
  );
}

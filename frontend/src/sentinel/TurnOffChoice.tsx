// The question every Turn off asks first: turn off (keeping what it holds), or, when it holds
// positions, keep or sell them.
import type { ReactNode } from 'react';
import { useI18n } from '../core/i18n/store';
import { sentinelHolds, useSentinelStore, type SentinelRecord } from './store';

export function TurnOffChoice({ record, onDone }: { record: SentinelRecord; onDone(): void }): ReactNode {
  const t = useI18n((s) => s.t);
  const disarm = useSentinelStore((s) => s.disarm);
  const exchange = record.exchange ?? '';
  const holds = sentinelHolds(record);
  const go = (keep: boolean) => {
    onDone();
    void disarm(exchange, { keep });
  };
  return (
    <div className="mt-2 rounded-lg border border-neg/40 bg-neg/5 p-2" data-testid="sentinel-turn-off-choice">
      <div className="text-sm font-semibold text-fg-1">{t('sentinel.disarm_confirm', 'Turn off Didizaza Duvizeze?')}</div>
      {holds && <p className="mt-1 text-xs text-fg-2">{t('sentinel.turn_off_holds', 'It holds positions. Sell them, or keep them with their stop and target on the exchange?')}</p>}
      <div className="mt-2 flex flex-wrap justify-end gap-2">
        <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-2 hover:bg-bg-3" onClick={onDone}>{t('app.cancel', 'Cancel')}</button>
        {holds ? (
          <>
            <button type="button" className="rounded border border-line px-2 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={() => go(true)}>{t('sentinel.turn_off_keep', 'Keep and turn off')}</button>
            <button type="button" className="rounded bg-neg px-2 py-1 text-xs font-semibold text-white" onClick={() => go(false)}>{t('sentinel.turn_off_sell', 'Sell and turn off')}</button>
          </>
        ) : (
          // Nothing known held: turning off never sells what it may hold unasked.
          <button type="button" className="rounded bg-neg px-2 py-1 text-xs font-semibold text-white" onClick={() => go(true)}>{t('sentinel.disarm', 'Turn off')}</button>
        )}
      </div>
    </div>
  );
}

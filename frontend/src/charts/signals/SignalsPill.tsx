// The pill of the signals shown on a chart: the rule's name, the count and a button to hide them.
import { useI18n } from '../../core/i18n/store';
import { signalsFor, useChartSignals } from './store';

export function SignalsPill({ symbol }: { symbol: string }) {
  const t = useI18n((s) => s.t);
  const active = useChartSignals((s) => s.active);
  const result = useChartSignals((s) => s.result);
  if (!active || !signalsFor(active.symbol, symbol)) return null;
  const n = result && result.id === active.id ? result.stats.signals : null;
  return (
    <div className="pointer-events-auto flex items-center gap-2 rounded-full border border-line bg-bg-2/90 px-3 py-1 text-[11px] text-fg-1" data-testid="signals-pill">
      <span>{t('signals.pill', 'Signals: {name}', { name: active.name })}</span>
      {n !== null && (
        <span className="text-fg-3">{n === 1 ? t('signals.one', '1 signal') : t('signals.count', '{n} signals', { n })}</span>
      )}
      <button type="button" className="text-accent hover:underline" onClick={() => useChartSignals.getState().hide()}>
        {t('signals.hide', 'Hide signals')}
      </button>
    </div>
  );
}

// What a Sentinel may do: watch and tell, trade, or both.
import { useI18n } from '../../core/i18n/store';

export type SentinelMode = 'watch' | 'trade' | 'both';

export function SentinelModeTag({ mode, quiet = false }: { mode: SentinelMode; quiet?: boolean }) {
  const t = useI18n((s) => s.t);
  const watch = [t('sentinel.tag_mode_watch', 'Watch'), t('sentinel.mode_watch_title', 'Watch and tell me')];
  const trade = [t('sentinel.tag_mode_trade', 'Trade'), t('sentinel.mode_trade_title', 'Trade for me')];
  const parts = mode === 'both' ? [watch, trade] : mode === 'watch' ? [watch] : [trade];
  return (
    <span
      className={`rounded px-1 py-px text-[9px] font-semibold tracking-wide uppercase ${quiet ? 'bg-bg-3 text-fg-3' : 'bg-accent/15 text-accent'}`}
      title={parts.map((p) => p[1]).join(' · ')}
      data-sentinel-mode={mode}
    >
      {parts.map((p) => p[0]).join(' · ')}
    </span>
  );
}

import { useI18n } from '../i18n/store';

export function LivePaperBadge({ live, className = '' }: { live: boolean; className?: string }) {
  const t = useI18n((s) => s.t);
  const tone = live ? 'bg-pos/15 text-pos' : 'bg-info/15 text-info';
  return (
    <span className={`inline-flex items-center rounded px-1.5 py-px text-[10px] font-semibold tracking-wide ${tone} ${className}`}>
      {live ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}
    </span>
  );
}

// The frame of one section of the Sentinel's screen.
import type { ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';

export function Section({ title, count, extra, children, testId }: {
  title: string; count?: number; extra?: ReactNode; children: ReactNode; testId: string;
}): ReactNode {
  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4" data-testid={testId}>
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold text-fg-1">{title}</h3>
        {count !== undefined && <span className="rounded-full bg-bg-3 px-1.5 text-[11px] text-fg-2">{count}</span>}
        <div className="flex-1" />
        {extra}
      </div>
      {children}
    </section>
  );
}

/** Says how many entries of what the backend sent could not be read; nothing when all could. */
export function UnreadableNote({ count, testId, className = 'mb-2' }: { count: number; testId: string; className?: string }): ReactNode {
  const t = useI18n((s) => s.t);
  if (!(count > 0)) return null;
  return <p className={`${className} text-xs text-warn`} data-testid={testId}>{t('sentinel.entries_unreadable', 'Some entries could not be read ({n}).', { n: count })}</p>;
}

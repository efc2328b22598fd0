// A list of the Sentinel's screen drawn a page at a time: the screen redraws every second, so a
// backend that sends thousands of entries must not cost thousands of rows per draw.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';

export const PAGE_ROWS = 20;

export function PagedList<T>({ items, render, className, page = PAGE_ROWS }: {
  items: readonly T[]; render(item: T, index: number): ReactNode; className?: string; page?: number;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const [shown, setShown] = useState(page);
  const left = items.length - shown;
  return (
    <>
      <ul className={className}>{items.slice(0, shown).map(render)}</ul>
      {left > 0 && (
        <button
          type="button"
          className="mt-2 w-full rounded border border-line px-2 py-1 text-xs text-fg-2 hover:bg-bg-3"
          data-testid="sentinel-show-more"
          onClick={() => setShown((n) => n + page)}
        >
          {t('sentinel.show_more', 'Show {n} more of {left}', { n: Math.min(page, left), left })}
        </button>
      )}
    </>
  );
}

// The full-window markets overlay with its two tabs. Escape or a click on the backdrop closes it.
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { translate, useI18n } from '../../core/i18n/store';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { HeatmapView } from './HeatmapView';
import { ScreenerView } from './ScreenerView';
import { useScreener, type ScreenerView as View } from './store';

const TABS: ReadonlyArray<[View, () => string]> = [
  ['screener', () => translate('screener.tab_screener', 'Screener')],
  ['heatmap', () => translate('screener.tab_heatmap', 'Heatmap')],
];

export default function ScreenerOverlay() {
  const t = useI18n((s) => s.t);
  const open = useScreener((s) => s.open);
  const view = useScreener((s) => s.view);

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') useScreener.getState().close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div
      className="fixed inset-0 layer-dialog flex items-stretch justify-center bg-black/70 p-4 backdrop-blur-sm"
      data-attention="markets"
      onClick={(e) => {
        if (e.target === e.currentTarget) useScreener.getState().close();
      }}
    >
      <div role="dialog" aria-modal="true" className="flex w-full max-w-6xl flex-col overflow-hidden rounded-xl border border-line bg-bg-2 shadow-2xl" data-testid="screener-overlay">
        <div className="flex items-center gap-1 border-b border-line px-3 py-2">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={view === id}
              className={`rounded px-3 py-1 text-sm ${view === id ? 'bg-bg-3 text-fg-1' : 'text-fg-3 hover:text-fg-1'}`}
              onClick={() => useScreener.getState().setView(id)}
            >
              {label()}
            </button>
          ))}
          <button
            type="button"
            aria-label={t('app.close', 'Close')}
            className="ml-auto rounded px-2 text-fg-3 hover:bg-bg-3 hover:text-fg-1"
            onClick={() => useScreener.getState().close()}
          >
            ✕
          </button>
        </div>
        <PanelErrorBoundary name={t('screener.tab_screener', 'Screener')}>
          {view === 'heatmap' ? <HeatmapView /> : <ScreenerView />}
        </PanelErrorBoundary>
      </div>
    </div>,
    document.body,
  );
}

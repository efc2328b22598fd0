// The header's model dropdown: the pinned models, and a way into the whole catalogue.
import { useRef, useState } from 'react';
import { useDismiss } from '../core/window/dismiss';
import { useI18n } from '../core/i18n/store';
import { ModelBrowser } from './ModelBrowser';
import { ModelProviderIcon } from './ModelProviderIcon';
import { findModel, modelDescription, useModelStore, type ModelInfo } from './models';

export function ModelPicker() {
  const t = useI18n((s) => s.t);
  const models = useModelStore((s) => s.models);
  const slug = useModelStore((s) => s.slug);
  const pinned = useModelStore((s) => s.pinned);
  const [menuOpen, setMenuOpen] = useState(false);
  const [browserOpen, setBrowserOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const catalogue = models ?? useModelStore.getState().getModels();
  const current: ModelInfo | undefined = findModel(slug, catalogue) ?? catalogue[0];
  const rows = catalogue.filter((m) => pinned.includes(m.slug));

  const fetchWhenMissing = () => {
    if (useModelStore.getState().models === null) void useModelStore.getState().fetchModels();
  };

  useDismiss(menuOpen, () => setMenuOpen(false), [root]);

  const choose = (model: ModelInfo) => {
    useModelStore.getState().setSlug(model.slug);
    setMenuOpen(false);
    setBrowserOpen(false);
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={current ? modelDescription(current) : ''}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        className="flex items-center gap-1.5 rounded-md border border-line bg-bg-2 px-2 py-1 text-xs text-fg-1 hover:bg-bg-3"
        onClick={() => {
          if (!menuOpen) fetchWhenMissing();
          setMenuOpen(!menuOpen);
        }}
      >
        <ModelProviderIcon name={current?.iconKey ?? current?.provider ?? 'anthropic'} size={14} />
        <span className="max-w-40 truncate">{current?.display ?? t('model.select_model', 'Select model')}</span>
        <span className="text-fg-3" aria-hidden>▾</span>
      </button>
      {menuOpen ? (
        // Opens to the left: the chip sits at the panel's right edge, past which the menu would be cut.
        <div role="menu" className="absolute top-full right-0 z-50 mt-1 max-h-[70vh] w-72 max-w-[calc(100vw-1rem)] overflow-y-auto rounded-lg border border-line bg-bg-2 py-1 shadow-2xl">
          {rows.map((m) => {
            const active = m.slug === slug;
            return (
              <button
                key={m.slug}
                type="button"
                role="menuitem"
                className="flex w-full items-start gap-2 px-3 py-1.5 text-left hover:bg-bg-3"
                onClick={() => choose(m)}
              >
                <span className="mt-0.5"><ModelProviderIcon name={m.iconKey ?? m.provider} size={15} /></span>
                <span className="min-w-0 flex-1">
                  <span className={`block text-xs font-medium ${active ? 'text-accent' : 'text-fg-1'}`}>
                    {m.display}
                    {active ? <span className="ml-1.5 text-[10px] font-normal text-fg-3">{t('model.active', 'active')}</span> : null}
                  </span>
                  <span className="block text-[11px] text-fg-3">{modelDescription(m)}</span>
                </span>
              </button>
            );
          })}
          <button
            type="button"
            role="menuitem"
            className="mt-1 w-full border-t border-line px-3 py-1.5 text-left text-xs text-accent hover:bg-bg-3"
            onClick={() => {
              setMenuOpen(false);
              fetchWhenMissing();
              setBrowserOpen(true);
            }}
          >
            {t('model.show_all_models', 'Show all models →')}
          </button>
        </div>
      ) : null}
      <ModelBrowser open={browserOpen} onClose={() => setBrowserOpen(false)} onPick={() => setMenuOpen(false)} />
    </div>
  );
}

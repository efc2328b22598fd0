// Every model of the catalogue, with search, a provider filter and the pins of the dropdown.
import { Pin, Search, X } from 'lucide-react';
import { useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { Modal } from '../core/window/Modal';
import { ModelProviderIcon } from './ModelProviderIcon';
import { MAX_PINNED_MODELS, MODEL_PROVIDER_NAMES, MODEL_PROVIDER_ORDER, modelDescription, useModelStore, type ModelInfo } from './models';

export interface ModelBrowserProps {
  open: boolean;
  onClose: () => void;
  onPick?: (model: ModelInfo) => void;
}

export function ModelBrowser({ open, onClose, onPick }: ModelBrowserProps) {
  const t = useI18n((s) => s.t);
  const models = useModelStore((s) => s.models);
  const slug = useModelStore((s) => s.slug);
  const pinned = useModelStore((s) => s.pinned);
  const loading = useModelStore((s) => s.loading);
  const [query, setQuery] = useState('');
  const [provider, setProvider] = useState('all');

  const catalogue = models ?? useModelStore.getState().getModels();
  const pinnedEntries = catalogue.filter((m) => pinned.includes(m.slug));
  const full = pinned.length >= MAX_PINNED_MODELS;
  const providers = MODEL_PROVIDER_ORDER.filter((p) => catalogue.some((m) => m.provider === p));
  const q = query.toLowerCase();
  const listed = catalogue.filter(
    (m) => (provider === 'all' || m.provider === provider)
      && (q === '' || [m.display, m.provider, m.description, modelDescription(m)].some((field) => field.toLowerCase().includes(q))),
  );

  const pick = (model: ModelInfo) => {
    useModelStore.getState().setSlug(model.slug);
    onPick?.(model);
    onClose();
  };

  let body;
  if (loading && catalogue.length === 0) {
    body = <p className="py-10 text-center text-sm text-fg-3">{t('model.loading_models', 'Loading models...')}</p>;
  } else if (listed.length === 0) {
    body = <p className="py-10 text-center text-sm text-fg-3">{t('model.no_models_match', 'No models match "{query}"', { query })}</p>;
  } else {
    body = (
      <div className="grid grid-cols-4 gap-2">
        {listed.map((m) => {
          const active = m.slug === slug;
          const isPinned = pinned.includes(m.slug);
          let pinTitle = t('model.pin_to_dropdown', 'Pin to dropdown');
          if (isPinned) pinTitle = t('model.unpin', 'Unpin');
          else if (full) pinTitle = t('model.max_pinned', 'Max {count} pinned', { count: MAX_PINNED_MODELS });
          return (
            <div
              key={m.slug}
              role="button"
              tabIndex={0}
              data-model={m.slug}
              aria-pressed={active}
              className={`group relative flex cursor-pointer flex-col items-start gap-2 rounded-lg border p-2.5 text-left ${active ? 'border-accent bg-accent-soft' : 'border-line bg-bg-3 hover:border-fg-3'}`}
              onClick={() => pick(m)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' || event.key === ' ') {
                  event.preventDefault();
                  pick(m);
                }
              }}
            >
              <span className="flex h-8 w-8 items-center justify-center rounded-md bg-bg-2">
                <ModelProviderIcon name={m.iconKey ?? m.provider} size={18} />
              </span>
              <span className="line-clamp-2 text-xs font-medium text-fg-1">{m.display}</span>
              <span className="text-[10px] text-fg-3">{MODEL_PROVIDER_NAMES[m.provider] ?? ''}</span>
              {active ? (
                <Pin size={12} className="absolute top-2 right-2 fill-current text-accent" aria-hidden />
              ) : (
                <button
                  type="button"
                  title={pinTitle}
                  aria-label={pinTitle}
                  disabled={!isPinned && full}
                  className={`absolute top-1.5 right-1.5 rounded p-0.5 text-fg-3 hover:text-fg-1 disabled:cursor-not-allowed disabled:opacity-40 ${isPinned ? 'visible' : 'invisible group-hover:visible'}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    useModelStore.getState().togglePin(m.slug);
                  }}
                >
                  <Pin size={12} className={isPinned ? 'fill-current text-accent' : ''} aria-hidden />
                </button>
              )}
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <Modal open={open} onClose={onClose} title={t('model.modal_title', 'Model Selection')} widthClass="max-w-2xl">
      <div className="flex flex-col gap-3">
        <div>
          <div className="mb-1.5 flex items-center gap-2 text-xs text-fg-3">
            <span>{t('model.pinned_to_dropdown', 'Pinned to dropdown')}</span>
            <span data-testid="pin-count" className={pinnedEntries.length >= MAX_PINNED_MODELS ? 'text-warn' : ''}>
              {pinnedEntries.length} / {MAX_PINNED_MODELS}
            </span>
          </div>
          <div className="flex flex-wrap gap-1.5">
            {pinnedEntries.map((m) => (
              <span
                key={m.slug}
                data-chip={m.slug}
                className={`flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs ${m.slug === slug ? 'border-accent bg-accent-soft text-fg-1' : 'border-line bg-bg-3 text-fg-2'}`}
              >
                <ModelProviderIcon name={m.iconKey ?? m.provider} size={11} />
                {m.display}
                {m.slug === slug ? null : (
                  <button
                    type="button"
                    title={t('model.unpin', 'Unpin')}
                    aria-label={t('model.unpin', 'Unpin')}
                    className="rounded text-fg-3 hover:text-fg-1"
                    onClick={() => useModelStore.getState().togglePin(m.slug)}
                  >
                    <X size={11} aria-hidden />
                  </button>
                )}
              </span>
            ))}
          </div>
        </div>
        <div className="flex gap-2">
          <label className="flex flex-1 items-center gap-2 rounded-lg border border-line bg-bg-1 px-2.5 py-1.5 focus-within:border-accent">
            <Search size={14} className="text-fg-3" aria-hidden />
            <input
              type="search"
              value={query}
              placeholder={t('model.search_placeholder', 'Search models...')}
              className="w-full bg-transparent text-sm text-fg-1 outline-none placeholder:text-fg-3"
              onChange={(event) => setQuery(event.target.value)}
            />
          </label>
          <select
            value={provider}
            aria-label={t('model.all_models', 'All models')}
            className="rounded-lg border border-line bg-bg-1 px-2 text-sm text-fg-1"
            onChange={(event) => setProvider(event.target.value)}
          >
            <option value="all">{t('model.all_models', 'All models')}</option>
            {providers.map((p) => (
              <option key={p} value={p}>{MODEL_PROVIDER_NAMES[p]}</option>
            ))}
          </select>
        </div>
        <div className="max-h-[52vh] overflow-y-auto pr-1">{body}</div>
      </div>
    </Modal>
  );
}

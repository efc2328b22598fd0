// The Exchanges, Models and About tabs.
import { Layers } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ModelBrowser } from '../../account/ModelBrowser';
import { ModelProviderIcon } from '../../account/ModelProviderIcon';
import { modelDescription, useModelStore } from '../../account/models';
import { BUILD_REVISION } from '../../core/buildInfo';
import { useI18n } from '../../core/i18n/store';
import { useProgramVersion } from '../status/programVersion';

export function ExchangesTab({ onManageExchanges }: { onManageExchanges(): void }) {
  const t = useI18n((s) => s.t);
  return (
    <div className="flex flex-col items-start gap-3" data-tab-content="exchanges">
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.exchanges_intro', 'Connect exchange API keys for live trading. Exchanges can be managed anytime and are only used when you switch to live mode.')}
      </p>
      <button type="button" onClick={onManageExchanges} className="flex items-center gap-2 rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-black hover:bg-accent/90">
        <Layers size={14} />
        {t('exchange.manage_exchanges', 'Manage Exchanges')}
      </button>
    </div>
  );
}

export function ModelsTab() {
  const t = useI18n((s) => s.t);
  const slug = useModelStore((s) => s.slug);
  const pinned = useModelStore((s) => s.pinned);
  const models = useModelStore((s) => s.models);
  const [browsing, setBrowsing] = useState(false);

  useEffect(() => {
    if (useModelStore.getState().models === null) void useModelStore.getState().fetchModels();
  }, []);

  const catalogue = models ?? useModelStore.getState().getModels();
  const current = catalogue.find((m) => m.slug === slug);
  const extra = catalogue.filter((m) => pinned.includes(m.slug) && m.slug !== slug);

  return (
    <div className="flex flex-col gap-4" data-tab-content="models">
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.models_intro', 'All models run on Orbeline infrastructure, no keys needed. Pin models to your quick-access dropdown.')}
      </p>
      {current ? (
        <div className="flex items-start gap-3 rounded-xl border border-accent/40 bg-accent/5 p-4" data-current-model={current.slug}>
          <ModelProviderIcon name={current.iconKey || current.provider} size={24} />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-semibold text-fg-1">{current.display}</div>
            <div className="text-xs text-fg-3">{modelDescription(current)}</div>
          </div>
          <span className="rounded bg-accent/15 px-1.5 py-px text-[10px] font-semibold text-accent">{t('exchange.active_badge', 'Active')}</span>
        </div>
      ) : null}
      <div>
        <div className="mb-2 text-xs font-medium text-fg-3">{t('model.pinned_to_dropdown', 'Pinned to dropdown')}</div>
        {extra.length === 0 ? (
          <p className="text-xs text-fg-3">{t('settings.no_extra_pinned', 'No extra models pinned')}</p>
        ) : (
          <div className="flex flex-wrap gap-1.5">
            {extra.map((m) => (
              <span key={m.slug} data-pinned-model={m.slug} className="flex items-center gap-1.5 rounded-full border border-line bg-bg-3 px-2.5 py-1 text-xs text-fg-1">
                <ModelProviderIcon name={m.iconKey || m.provider} size={14} />
                {m.display}
              </span>
            ))}
          </div>
        )}
      </div>
      <div>
        <button type="button" onClick={() => setBrowsing(true)} className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3">
          {t('settings.browse_models', 'Browse & manage models')}
        </button>
      </div>
      <ModelBrowser open={browsing} onClose={() => setBrowsing(false)} />
    </div>
  );
}

export function AboutTab() {
  const t = useI18n((s) => s.t);
  const version = useProgramVersion();
  return (
    <div className="flex max-h-[65vh] flex-col gap-3 overflow-y-auto pr-1" data-tab-content="about">
      <div className="flex flex-wrap items-baseline gap-x-2">
        <span className="text-lg font-semibold text-fg-1">Orbeline</span>
        <span className="text-xs text-fg-3">{t('app.product_by', 'by Orbeline')}</span>
        <span className="font-mono text-xs text-fg-3 select-text" data-testid="about-version">
          {t('settings.about_version', 'Version {version} (build {build})', { version, build: BUILD_REVISION.slice(0, 7) })}
        </span>
      </div>
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.about_p1', 'Orbeline is an autonomous trading copilot. It connects capable AI models to your brokerage accounts and gives them the tools to research markets, journal every thesis, run risk checks and place orders.')}
      </p>
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.about_p2', 'It is built to remove the execution friction between a good idea and a good trade, not to replace your judgment. You stay in command, and the agent writes down its reasoning before every order.')}
      </p>
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.about_p3', 'Capital preservation comes first. Every trade passes through firm safety limits the agent can never override, so your daily loss limit and position caps always hold.')}
      </p>
    </div>
  );
}

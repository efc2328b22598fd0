// The model picker and browser and the notices bell in the real stores, for the browser tests.
// The page's backend is the fake one the test names in the page configuration.
import { useEffect, useState } from 'react';
import { ModelBrowser } from '../../src/account/ModelBrowser';
import { ModelPicker } from '../../src/account/ModelPicker';
import { useModelStore } from '../../src/account/models';
import { setCurrentUserEmail } from '../../src/core/backend';
import { NoticesBell } from '../../src/sentinel/NoticesBell';

export function ModelsFixture({ params }: { params: URLSearchParams }) {
  const [browser, setBrowser] = useState(params.get('browser') === '1');
  const loading = useModelStore((s) => s.loading);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    setCurrentUserEmail('e2e@example.com');
    void useModelStore.getState().fetchModels().then(() => setReady(true));
  }, []);
  return (
    <div className="h-full bg-bg-1 text-fg-1" data-ready={ready && !loading ? 'yes' : 'no'}>
      <header className="flex h-11 items-center gap-3 border-b border-line bg-bg-2 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <ModelPicker />
        <span className="flex-1" />
        <button type="button" className="rounded border border-line px-2 py-1 text-xs" onClick={() => setBrowser(true)}>All models</button>
      </header>
      <ModelBrowser open={browser} onClose={() => setBrowser(false)} />
    </div>
  );
}

export function BellFixture() {
  return (
    <div className="flex h-full flex-col bg-bg-1 text-fg-1">
      <div className="flex-1" />
      <footer className="flex h-7 items-center gap-3 border-t border-line bg-status-bar px-3 text-xs text-status-bar-fg">
        <span>Binance · Paper</span>
        <span className="flex-1" />
        <NoticesBell />
        <span>EN</span>
        <span>Help</span>
        <span>v2.3.68</span>
      </footer>
    </div>
  );
}

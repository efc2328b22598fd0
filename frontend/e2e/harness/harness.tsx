// Browser test harness: mounts one piece of the front end with the real style sheet, chosen by
// ?fixture=, and exposes a few hooks for the tests on window.harness. Built only for the tests.
import { StrictMode, useState, type CSSProperties, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { rememberLoadedStore, rememberLoadedStores, restoreLoadedStores } from './zustandRegistry';
import '../../src/index.css';
import { useTheme } from '../../src/core/theme';
import { languageReady, useI18n } from '../../src/core/i18n/store';
import { resetUserStores } from '../../src/core/userChange';
import { toast, Toaster, type ToastTone } from '../../src/core/toast';
import { Tooltip, type TooltipSide } from '../../src/core/Tooltip';
import { Modal } from '../../src/core/window/Modal';
import { LivePaperBadge } from '../../src/core/widgets/LivePaperBadge';
import { MoneyText, RollingMoney } from '../../src/core/widgets/figures';
import { DecimalInput } from '../../src/core/widgets/DecimalInput';
import { assetClassStyle } from '../../src/core/venues/catalog';
import { formatMoney } from '../../src/core/format/money';
import { LiveFixture } from './liveFixture';
import { BellFixture, ModelsFixture } from './accountFixture';
import { useHeaderLevel } from '../../src/core/headerLevel';
import { UpdateButton } from '../../src/shell/update';
import { useUpdater, type UpdateState } from '../../src/shell/update/updater';
import { riskFixtures } from './riskFixture';
import { firstRunFixtures } from './firstRunFixture';
import { DashboardFixture } from './dashboardFixture';
import { settingsModalFixtures } from './settingsModalFixture';
import { exchangeHelpFixtures } from './exchangeHelpFixture';
import { exchangesFixtures } from './exchangesFixture';
import { sentinelFixtures } from './sentinelFixture';
import { ChartFixture } from './chartFixture';
import { autoModeFixtures } from './autoModeFixture';
import { WorkstationFixture } from './workstationFixture';
import { DrawingsFixture } from './drawingsFixture';
import { ChatFixture } from './chatFixture';
import { ChatCardsFixture, installChatCardsFixture } from './chatCardsFixture';
import { ComposerFixture, installComposerFixture, installWelcomeSessions, WelcomeFixture } from './composerFixture';
import { MarketCardsFixture, MarketsFixture } from './marketsFixture';

declare global {
  interface Window {
    harness: {
      toast(tone: ToastTone, title: string, body?: string): void;
      update(state: UpdateState, notes: 'long' | 'none', level: number, error?: string): void;
    };
    harnessRemount(query: string, config: unknown, storage: Record<string, string>): Promise<void>;
  }
}

const LONG_NOTES = [
  'Orbeline 2.3.69',
  '',
  '- Charts redraw twice as fast on large histories.',
  '- The agent keeps its context across restarts.',
  '- <b>Markup</b> and [links](https://example.com) in notes stay plain text.',
  ...Array.from({ length: 12 }, (_, i) => `- Fix ${i + 1}: a long line that has to wrap inside the notes box because it is wider than the dialog card is.`),
].join('\n');

window.harness = {
  toast: (tone, title, body) => toast[tone](title, body),
  update: (state, notes, level, error) => {
    useUpdater.setState({ state, version: '2.3.69', releaseNotes: notes === 'none' ? '' : LONG_NOTES, error: error ?? null, failedStep: error ? 'install' : null });
    useHeaderLevel.getState().setLevel(level);
  },
};

let params = new URLSearchParams(location.search);

// Classes whose animations stop under reduced motion, and some that keep running.
const MOTION_CLASSES = [
  'vorn-live-dot', 'vorn-busy-dot', 'vorn-busy-spin', 'vorn-gate-in', 'vorn-welcome-rise', 'vorn-welcome-orb',
  'vorn-aurora', 'vorn-grad-text', 'vorn-feed-scroll', 'vorn-risk-glow-text', 'vorn-risk-glow-bar',
  'vorn-risk-glow-col', 'vorn-feedback-pulse', 'vorn-god-pulse', 'vorn-god-zap', 'vorn-god-chip',
  'vorn-journal-in', 'vorn-roll-up', 'vorn-roll-down', 'vorn-tick-up', 'vorn-tick-down', 'vorn-toast-in',
  'vorn-overlay-in', 'animate-fade-in',
];

function Motion() {
  return (
    <div>
      {MOTION_CLASSES.map((cls) => (
        <div key={cls} id={cls} className={cls}>{cls}</div>
      ))}
    </div>
  );
}

function Contrast() {
  return (
    <div>
      <span id="blue" className="text-blue-400">text</span>
      <span id="blue-faded" className="text-blue-400/50">text</span>
      <span id="orange-bg" className="bg-orange-400 text-orange-400">text</span>
      <span id="muted" className="text-fg-3/30">text</span>
      <span id="token" className="text-pos">text</span>
    </div>
  );
}

function TooltipFixture() {
  const side = (params.get('side') ?? 'top') as TooltipSide;
  const style: CSSProperties = { position: 'fixed' };
  for (const edge of ['top', 'left', 'right', 'bottom'] as const) {
    const v = params.get(edge);
    if (v !== null) style[edge] = `${v}px`;
  }
  return (
    <div style={style}>
      <Tooltip content={params.get('text') ?? 'A hint long enough to need most of the bubble width'} position={side}>
        <button type="button" id="target">?</button>
      </Tooltip>
    </div>
  );
}

function Gallery() {
  const theme = useTheme((s) => s.theme);
  const [open, setOpen] = useState(params.get('modal') === '1');
  const [amount, setAmount] = useState(1250.5);
  return (
    <div className="h-full overflow-auto bg-bg-1 p-6 text-fg-1">
      <div className="mb-4 flex items-center gap-3">
        <h1 className="text-lg font-semibold">Theme: {theme}</h1>
        <LivePaperBadge live />
        <LivePaperBadge live={false} />
        <button type="button" className="rounded border border-line bg-bg-3 px-2 py-1 hover:bg-bg-3" onClick={() => setOpen(true)}>Open dialog</button>
      </div>
      <div className="grid grid-cols-3 gap-3">
        {(['bg-1', 'bg-2', 'bg-3', 'accent', 'accent-soft', 'pos', 'neg', 'warn', 'info', 'line', 'god', 'cat-ta'] as const).map((token) => (
          <div key={token} className="flex items-center gap-2 rounded-lg border border-line bg-bg-2 p-2">
            <span className="inline-block h-6 w-6 rounded" style={{ background: `var(--${token})` }} />
            <span className="text-xs text-fg-2">{token}</span>
          </div>
        ))}
      </div>
      <div className="mt-4 flex flex-wrap items-center gap-4 rounded-lg border border-line bg-bg-2 p-3">
        {(['crypto', 'forex', 'stocks'] as const).map((c) => (
          <span key={c} className={`rounded px-2 py-0.5 text-xs ${assetClassStyle[c].text} ${assetClassStyle[c].bg}`}>{assetClassStyle[c].label}</span>
        ))}
        <span className="text-blue-400">blue-400 text</span>
        <span className="text-fg-3/30">fg-3 at 30 %</span>
        <MoneyText className="tabular text-lg" text={formatMoney(amount, 'USD')} />
        <RollingMoney className="tabular text-lg" text={formatMoney(amount, 'EUR')} value={amount} glow />
        <DecimalInput className="w-28 rounded border border-line bg-bg-3 px-2 py-1" value={amount} onChange={setAmount} />
        <span className="vorn-live-dot inline-block h-2 w-2 rounded-full bg-pos" />
        <Tooltip content="Tooltip text"><span className="text-accent underline">hover me</span></Tooltip>
      </div>
      <Toaster />
      <Modal open={open} onClose={() => setOpen(false)} title="Dialog title" subtitle="Subtitle line" attention="settings">
        <p className="text-sm text-fg-2">Dialog body.</p>
      </Modal>
    </div>
  );
}


// The update pill in a header-like bar; window.harness.update sets its state.
function UpdateFixture() {
  return (
    <div className="h-full bg-bg-1 text-fg-1">
      <header id="header" className="flex h-11 items-center gap-2 border-b border-line bg-bg-2 px-3">
        <span className="text-sm font-semibold">Orbeline</span>
        <span className="flex-1" />
        <UpdateButton />
        <span className="rounded border border-line px-2 py-1 text-xs text-fg-2">Kill switch</span>
      </header>
    </div>
  );
}

const fixtures = (): Record<string, () => ReactElement> => ({
  live: () => <LiveFixture params={params} />,
  models: () => <ModelsFixture params={params} />,
  bell: BellFixture,
  update: UpdateFixture,
  motion: Motion,
  contrast: Contrast,
  tooltip: TooltipFixture,
  toasts: () => <Toaster />,
  gallery: Gallery,
  ...riskFixtures,
  ...firstRunFixtures,
  dashboard: DashboardFixture,
  ...settingsModalFixtures,
  ...exchangeHelpFixtures(params),
  ...exchangesFixtures,
  ...sentinelFixtures,
  chart: ChartFixture,
  ...autoModeFixtures,
  workstation: () => <WorkstationFixture params={params} />,
  drawings: () => <DrawingsFixture params={params} />,
  chat: ChatFixture,
  chatCards: () => <ChatCardsFixture params={params} />,
  composer: ComposerFixture,
  welcome: WelcomeFixture,
  markets: MarketsFixture,
  'market-cards': MarketCardsFixture,
});
// Fixtures that change module state before their first render; each keeps a page of its own.
const installs: Record<string, () => void> = {
  chatCards: installChatCardsFixture,
  composer: () => installComposerFixture(params),
  welcome: () => {
    installComposerFixture(params);
    if (params.get('sessions') !== '0') installWelcomeSessions();
  },
};
// These set module state on load in their own modules (autoModeFixture, autoModeLiveFixture, firstRunFixture).
const setAtLoad = new Set(['automode', 'automode-live', 'chooser', 'risk-welcome', ...Object.keys(installs)]);
const fixtureName = () => params.get('fixture') ?? 'gallery';

let root: Root | null = null;
function mount() {
  const Fixture = fixtures()[fixtureName()] ?? Gallery;
  root = createRoot(document.getElementById('root') as HTMLElement);
  root.render(
    <StrictMode>
      <Fixture />
    </StrictMode>,
  );
}

// What the page's modules left on the document element (theme, language), put back on a remount.
let loadedRootAttributes: [string, string][] = [];

// Mounts another fixture in place of the current one, as a fresh load of `?<query>` would show it
// (the page's scripts are not fetched, parsed and run again). The caller keeps the page's storage and
// configuration the same as at its load, since modules read them once.
window.harnessRemount = async (query, config, storage) => {
  const next = new URLSearchParams(query).get('fixture') ?? 'gallery';
  for (const name of [fixtureName(), next]) if (setAtLoad.has(name)) throw new Error(`the ${name} fixture needs a page of its own`);
  await languageLoaded;
  root?.unmount();
  root = null;
  // Whatever the unmounted tree or a library left in the body (portals unmount with the tree).
  for (const el of [...document.body.children]) if (el.id !== 'root') el.remove();
  for (const name of document.body.getAttributeNames()) document.body.removeAttribute(name);
  // Work still under way for the last fixture drops its answer, as on a change of user.
  resetUserStores();
  restoreLoadedStores();
  localStorage.clear();
  sessionStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  (window as unknown as { __ORBELINE_CONFIG__: unknown }).__ORBELINE_CONFIG__ = config;
  const html = document.documentElement;
  for (const name of html.getAttributeNames()) html.removeAttribute(name);
  for (const [name, value] of loadedRootAttributes) html.setAttribute(name, value);
  scrollTo(0, 0);
  history.replaceState(null, '', `?${query}`);
  params = new URLSearchParams(location.search);
  mount();
};

installs[fixtureName()]?.();
rememberLoadedStores();
loadedRootAttributes = document.documentElement.getAttributeNames().map((name) => [name, document.documentElement.getAttribute(name) ?? '']);
mount();
// A stored language's dictionary is read as the product's start reads it; its texts replace the
// fallbacks, and a fixture mounted later starts with them.
const languageLoaded = languageReady().then(() => rememberLoadedStore(useI18n));

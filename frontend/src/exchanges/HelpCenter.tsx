// The help centre: an overview, the connection guides of the main venues, and the service's
// general topics (paper and live, risk, trading modes, the agent, security).
import { useEffect, useState, type ReactNode } from 'react';
import { openUrl } from '../core/bridge/http';
import { toast } from '../core/toast';
import { siteBase } from '../core/endpoints';
import { useI18n } from '../core/i18n/store';
import { Modal } from '../core/window/Modal';
import { useExchangeCatalog, useMergedVenues } from './catalog';
import { ConnectGuideView } from './ConnectGuideView';
import { useExchanges } from './connections';
import { guideFor, type ConnectGuide } from './guides';
import { VenueLogo } from './VenueLogo';

export type HelpSection = 'connect-exchange' | 'paper-vs-live' | 'risk-safety' | 'trading-modes' | 'agent-tips' | 'your-money';
export type HelpTab = 'paper' | 'live';

export const START_TOUR_EVENT = 'vorn:start-tour';
export const HELP_SITE_URL = `${siteBase.replace(/\/$/, '')}/help`;

/** The guides open in the browser, outside this window: a note says where they went. */
function openGuides(t: (key: string, fallback: string) => string): void {
  openUrl(HELP_SITE_URL);
  toast.info(t('help.guides_opened', 'The guides open in your browser'), HELP_SITE_URL);
}

type T = ReturnType<typeof useI18n.getState>['t'];

interface SectionInfo {
  id: HelpSection;
  title: (t: T) => string;
  tag: (t: T) => string;
  desc: (t: T) => string;
}

const SECTIONS: readonly SectionInfo[] = [
  {
    id: 'connect-exchange',
    title: (t) => t('help.sec_connect', 'Connecting an exchange'),
    tag: (t) => t('help.sec_connect_tag', 'Paper and live, step-by-step'),
    desc: (t) => t('help.home_connect_desc', 'Step-by-step guides for every exchange and broker, for paper and live accounts.'),
  },
  {
    id: 'paper-vs-live',
    title: (t) => t('help.sec_paper_live', 'Paper vs live trading'),
    tag: (t) => t('help.sec_paper_live_tag', 'Start safe, go live when ready'),
    desc: (t) => t('help.home_paper_live_desc', 'Practise with demo funds first, then move to real money when you are ready.'),
  },
  {
    id: 'risk-safety',
    title: (t) => t('help.sec_risk', 'Your money is protected'),
    tag: (t) => t('help.sec_risk_tag', 'How your capital is kept safe'),
    desc: (t) => t('help.home_risk_desc', 'Loss limits, position caps, the kill switch and approval cards.'),
  },
  {
    id: 'trading-modes',
    title: (t) => t('help.sec_modes', 'Trading modes'),
    tag: (t) => t('help.sec_modes_tag', 'Default, Plan, Auto Mode, God State'),
    desc: (t) => t('help.home_modes_desc', 'How much the agent does on its own in each mode.'),
  },
  {
    id: 'agent-tips',
    title: (t) => t('help.sec_tips', 'What the agent can do'),
    tag: (t) => t('help.sec_tips_tag', 'The full scope, with examples'),
    desc: (t) => t('help.home_tips_desc', 'Examples of what to ask, from market reads to automated runs.'),
  },
  {
    id: 'your-money',
    title: (t) => t('help.sec_security', 'Security & privacy'),
    tag: (t) => t('help.sec_security_tag', 'How your keys and data are stored'),
    desc: (t) => t('help.home_security_desc', 'How your keys are encrypted, what they may do, and who sees your data.'),
  },
];

interface HelpVenue {
  id: string;
  name: string;
  paper: boolean;
}

const VENUE_GROUPS: ReadonlyArray<{ title: (t: T) => string; venues: HelpVenue[] }> = [
  {
    title: (t) => t('help.cat_crypto', 'Crypto exchanges'),
    venues: [
      { id: 'binance', name: 'Binance', paper: true }, { id: 'bybit', name: 'Bybit', paper: true }, { id: 'okx', name: 'OKX', paper: true },
      { id: 'coinbase', name: 'Coinbase', paper: false }, { id: 'kraken', name: 'Kraken', paper: false }, { id: 'kucoin', name: 'KuCoin', paper: false },
    ],
  },
  {
    title: (t) => t('help.cat_forex', 'Forex / CFD brokers'),
    venues: [
      { id: 'exness', name: 'Exness', paper: true }, { id: 'oanda', name: 'OANDA', paper: true }, { id: 'pepperstone', name: 'Pepperstone', paper: true },
      { id: 'icmarkets', name: 'IC Markets', paper: true }, { id: 'xm', name: 'XM', paper: true },
    ],
  },
  {
    title: (t) => t('help.cat_stocks', 'Stock brokers'),
    venues: [
      { id: 'alpaca', name: 'Alpaca', paper: true }, { id: 'ibkr', name: 'Interactive Brokers', paper: true }, { id: 'tradier', name: 'Tradier', paper: true },
      { id: 'robinhood', name: 'Robinhood', paper: false },
    ],
  },
];

function Callout({ children, tone = 'info' }: { children: ReactNode; tone?: 'info' | 'warn' }) {
  const colours = tone === 'warn' ? 'border-amber-500/40 bg-amber-500/10' : 'border-accent/40 bg-accent-soft';
  return <div className={`rounded-lg border px-3 py-2 text-sm text-fg-1 ${colours}`}>{children}</div>;
}

function Heading({ children }: { children: ReactNode }) {
  return <h4 className="mt-3 text-sm font-semibold text-fg-1">{children}</h4>;
}

function Para({ children }: { children: ReactNode }) {
  return <p className="text-sm text-fg-2">{children}</p>;
}

function Card({ title, badge, children }: { title: ReactNode; badge?: ReactNode; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-line bg-bg-3/50 p-3">
      <div className="flex items-center gap-2">
        <span className="text-sm font-semibold text-fg-1">{title}</span>
        {badge ? <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[10px] uppercase tracking-wide text-fg-3">{badge}</span> : null}
      </div>
      <p className="mt-1 text-xs text-fg-2">{children}</p>
    </div>
  );
}

function catalogGuide(entries: ReturnType<typeof useExchangeCatalog.getState>['entries'], id: string, paper: boolean): ConnectGuide | undefined {
  const entry = Object.hasOwn(entries, id) ? entries[id] : undefined;
  const guide = paper ? entry?.guide?.paper : entry?.guide?.live;
  return guide && Array.isArray(guide.steps) ? guide : undefined;
}

/** Help has no form: its guides end by pointing to the connect window, where the form is. */
function withoutForm(guide: ConnectGuide, venue: string, paper: boolean, t: T): ConnectGuide {
  const button = paper ? t('exchange.connect_paper', 'Connect Paper') : t('exchange.connect_live', 'Connect Live');
  const steps = guide.steps.map((step) =>
    step.kind === 'paste'
      ? { kind: 'paste', title: t('help.paste_in_connect', 'Enter them when you connect {exchange} under Exchanges and click **{button}**', { exchange: venue, button }) }
      : step);
  return { ...guide, steps };
}

function ConnectSection({ initialVenue, initialTab }: { initialVenue?: string; initialTab?: HelpTab }) {
  const t = useI18n((s) => s.t);
  const entries = useExchangeCatalog((s) => s.entries);
  // Only the venues the connect window offers: a guide to a venue that cannot be connected helps nobody.
  const supported = useExchanges((s) => s.supported);
  const merged = useMergedVenues();
  const offered = (id: string) => supported.includes(id) && Object.hasOwn(merged, id) && !merged[id]!.hidden;
  const [openVenue, setOpenVenue] = useState<string | null>(initialVenue ?? null);
  const [tab, setTab] = useState<HelpTab>(initialVenue ? (initialTab ?? 'paper') : 'paper');

  useEffect(() => {
    void useExchangeCatalog.getState().load();
  }, []);

  const toggle = (venue: HelpVenue) => {
    if (openVenue === venue.id) {
      setOpenVenue(null);
      return;
    }
    setOpenVenue(venue.id);
    setTab(venue.id === initialVenue && initialTab ? initialTab : 'paper');
  };

  return (
    <div className="space-y-3">
      <Callout>{t('help.connect_ip_callout', 'For live API keys, always allow both Orbeline IP addresses on the key. Keys without an allow list are easier to misuse if they leak.')}</Callout>
      {VENUE_GROUPS.map((group) => ({ ...group, venues: group.venues.filter((v) => offered(v.id)) })).filter((group) => group.venues.length > 0).map((group) => (
        <div key={group.title(t)}>
          <Heading>{group.title(t)}</Heading>
          <div className="mt-1.5 space-y-1.5">
            {group.venues.map((venue) => {
              const open = openVenue === venue.id;
              const paper = venue.paper && tab === 'paper';
              const found = catalogGuide(entries, venue.id, paper) ?? guideFor(venue.id, paper);
              const guide = found ? withoutForm(found, venue.name, paper, t) : undefined;
              return (
                <div key={venue.id} className="rounded-lg border border-line" data-venue={venue.id}>
                  <button type="button" aria-expanded={open} className="flex w-full items-center gap-2 px-3 py-2 text-left" onClick={() => toggle(venue)}>
                    <VenueLogo name={venue.id} size={20} />
                    <span className="flex-1 text-sm font-medium text-fg-1">{venue.name}</span>
                    <span className="text-xs text-fg-3">
                      {venue.paper ? `${t('help.paper', 'Paper')} · ${t('help.live', 'Live')}` : t('common.live_only', 'Live only')}
                    </span>
                  </button>
                  {open ? (
                    <div className="border-t border-line p-3">
                      <div className="mb-2 flex gap-1" role="tablist">
                        {venue.paper ? (
                          <button type="button" role="tab" aria-selected={tab === 'paper'} className={`rounded px-2 py-1 text-xs ${tab === 'paper' ? 'bg-accent-soft text-accent' : 'text-fg-3 hover:text-fg-1'}`} onClick={() => setTab('paper')}>
                            {t('help.tab_paper', 'Paper (demo)')}
                          </button>
                        ) : null}
                        <button type="button" role="tab" aria-selected={!paper} className={`rounded px-2 py-1 text-xs ${!paper ? 'bg-accent-soft text-accent' : 'text-fg-3 hover:text-fg-1'}`} onClick={() => setTab('live')}>
                          {t('help.tab_live', 'Live')}
                        </button>
                      </div>
                      {guide ? <ConnectGuideView guide={guide} paper={paper} label={venue.name} logo={<VenueLogo name={venue.id} size={18} />} /> : null}
                    </div>
                  ) : null}
                </div>
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );
}

function PaperLiveSection() {
  const t = useI18n((s) => s.t);
  return (
    <div className="space-y-3">
      <Para>{t('help.pvl_intro', 'Every account is either paper (demo funds on real market data) or live (your real money). The agent always knows which one it is trading.')}</Para>
      <div className="grid gap-2 sm:grid-cols-2">
        <Card title={t('help.paper_mode', 'Paper mode')}>{t('help.pvl_paper_desc', 'Demo funds, real prices. Mistakes cost nothing, so it is the place to learn the agent and test strategies.')}</Card>
        <Card title={t('help.live_mode', 'Live mode')}>{t('help.pvl_live_desc', 'Orders go to your real account. Your risk limits and the kill switch apply to every order.')}</Card>
      </div>
      <Heading>{t('help.pvl_when_go_live', 'When to go live')}</Heading>
      <Para>{t('help.pvl_when_desc', 'When a strategy has worked on paper for a while and you understand every order the agent places. Start with a small amount.')}</Para>
      <Callout>{t('help.pvl_callout', 'Switching accounts never moves money: paper and live accounts are kept apart.')}</Callout>
    </div>
  );
}

function RiskSection() {
  const t = useI18n((s) => s.t);
  return (
    <div className="space-y-2">
      <Para>{t('help.risk_intro', 'Every live account has limits that the server checks before any order reaches your broker.')}</Para>
      <Heading>{t('app.daily_loss_limit', 'Daily loss limit')}</Heading>
      <Para>{t('help.risk_daily_desc', 'Once the day\'s losses reach this amount, no new orders are placed until the next day.')}</Para>
      <Heading>{t('help.risk_pos_cap', 'Position size cap')}</Heading>
      <Para>{t('help.risk_pos_cap_desc', 'No single trade may be larger than this amount.')}</Para>
      <Heading>{t('help.risk_exposure_cap', 'Exposure cap')}</Heading>
      <Para>{t('help.risk_exposure_desc', 'All open positions together may not exceed this amount.')}</Para>
      <Heading>{t('app.kill_switch', 'Kill switch')}</Heading>
      <Para>{t('help.risk_kill_desc_v2', 'One click stops all trading: new orders are frozen, and you choose whether open orders are cancelled or positions closed.')}</Para>
      <Callout>{t('help.risk_callout', 'You set the limits per account in the settings. Nothing the agent does can raise them.')}</Callout>
      <Heading>{t('help.approval_cards', 'Approval cards')}</Heading>
      <Para>{t('help.risk_approval_desc', 'Trades above your approval amount wait for you to approve or decline them in the chat.')}</Para>
    </div>
  );
}

function ModesSection() {
  const t = useI18n((s) => s.t);
  const always = t('help.always_available', 'Always available');
  return (
    <div className="space-y-3">
      <Para>{t('help.modes_intro', 'The mode decides how much the agent does on its own.')}</Para>
      <Heading>{t('help.prompt_modes', 'Prompt modes')}</Heading>
      <div className="grid gap-2 sm:grid-cols-3">
        <Card title={t('prompt.mode_default_label', 'Default')} badge={always}>{t('help.mode_default_desc', 'The agent answers and trades when you ask it to.')}</Card>
        <Card title={t('prompt.mode_plan_label', 'Plan')} badge={always}>{t('help.mode_plan_desc', 'The agent writes a plan first and trades only after you accept it.')}</Card>
        <Card title={t('insomnia.auto_mode', 'Auto Mode')}>{t('help.mode_auto_desc', 'The agent works towards a goal you set, check by check, until it is reached or stopped.')}</Card>
      </div>
      <Heading>{t('sentinel.always_on', 'Always on')}</Heading>
      <Card title={t('sentinel.title', 'Didizaza Duvizeze')} badge={t('help.watchdog_cloud', 'Watchdog in the cloud')}>
        {t('help.sentinel_desc', 'Watches your accounts around the clock on our servers and acts on the rules you armed, even when this app is closed.')}
      </Card>
      <Heading>{t('help.elevated_state', 'Elevated state')}</Heading>
      <Card title={t('app.god_state', 'God State')} badge={t('help.activate_settings', 'Turn on in the settings')}>
        {t('help.god_state_desc', 'Lifts your risk limits for 15, 30 or 60 minutes and ends by itself. The kill switch is never bypassed.')}
      </Card>
      <Callout>{t('help.modes_callout_plan', 'Not sure? Use Plan: you see every step before anything is traded.')}</Callout>
    </div>
  );
}

function tips(t: T): Array<[string, string]> {
  return [
    [t('help.tip_read_market', 'Read the market'), t('help.tip_read_market_eg', '"What is BTC doing today, and why?"')],
    [t('help.tip_execute_trades', 'Place trades'), t('help.tip_execute_trades_eg', '"Buy 0.01 BTC with a stop 2% below."')],
    [t('help.tip_test_strategies', 'Test strategies'), t('help.tip_test_strategies_eg', '"Backtest a 20/50 moving-average cross on ETH, 4-hour bars."')],
    [t('help.tip_monitor_portfolio', 'Watch your portfolio'), t('help.tip_monitor_portfolio_eg', '"Which of my positions is most at risk right now?"')],
    [t('help.tip_run_auto', 'Run Auto Mode'), t('help.tip_run_auto_eg', '"Grow this paper account by 3% this week with small trades."')],
    [t('help.tip_manage_risk', 'Manage risk'), t('help.tip_manage_risk_eg', '"Move all my stops to break-even."')],
  ];
}

function TipsSection() {
  const t = useI18n((s) => s.t);
  return (
    <div className="space-y-3">
      <Para>{t('help.tips_intro', 'The agent reads markets, places and manages trades, and runs strategies on the account you choose.')}</Para>
      <Callout>{t('help.tips_trader_callout', 'Talk to it as you would to a trader on your desk: say what you want and the limits it must keep.')}</Callout>
      <Heading>{t('help.tips_what_it_can_do', 'What it can do')}</Heading>
      <div className="grid gap-2 sm:grid-cols-2">
        {tips(t).map(([title, example]) => (
          <Card key={title} title={title}>{example}</Card>
        ))}
        <Card title={t('help.tip_plan_before', 'Plan before trading')}>{t('help.tip_plan_before_eg', '"Plan a swing trade on gold, but do not place it yet."')}</Card>
      </div>
      <Callout>{t('help.tips_start_callout', 'Start on a paper account: the agent behaves the same, and mistakes cost nothing.')}</Callout>
    </div>
  );
}

function SecuritySection() {
  const t = useI18n((s) => s.t);
  return (
    <div className="space-y-2">
      <Para>{t('help.security_intro', 'Your keys and data are protected at every step.')}</Para>
      <Heading>{t('help.sec_keys_encrypted', 'Keys are encrypted')}</Heading>
      <Para>{t('help.sec_keys_encrypted_desc', 'API keys and passwords are encrypted before they are stored and are never shown again, not even to you.')}</Para>
      <Heading>{t('help.sec_permissions', 'Only read and trade')}</Heading>
      <Para>{t('help.sec_permissions_desc', 'We refuse keys that can withdraw or transfer funds. Orbeline cannot move money out of your account.')}</Para>
      <Heading>{t('help.sec_ip_whitelist', 'IP allow list')}</Heading>
      <Para>{t('help.sec_ip_whitelist_desc', 'Restrict your keys to our two addresses so that a leaked key is useless anywhere else.')}</Para>
      <Callout>{t('help.sec_best_practice', 'Best practice: one key per app, with the least permissions it needs.')}</Callout>
      <Heading>{t('help.sec_data_yours', 'Your data is yours')}</Heading>
      <Para>{t('help.sec_data_yours_desc', 'Your conversations and trades belong to your account. We do not sell them.')}</Para>
      <Callout tone="warn">{t('help.sec_never_share', 'We will never ask for your password or keys by e-mail or chat. Never share them.')}</Callout>
    </div>
  );
}

function Overview({ onOpen, onTour }: { onOpen: (id: HelpSection) => void; onTour: () => void }) {
  const t = useI18n((s) => s.t);
  return (
    <div className="space-y-3">
      <div className="flex items-center gap-3 rounded-lg border border-accent/40 bg-accent-soft p-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold text-fg-1">{t('help.new_to_title', 'New to Orbeline?')}</div>
          <div className="text-xs text-fg-2">{t('help.new_to_desc', 'Take a quick 5-step interactive tour of the terminal interface.')}</div>
        </div>
        <button type="button" className="rounded-md bg-accent px-3 py-1.5 text-sm font-medium text-white hover:opacity-90" onClick={onTour}>
          {t('help.start_tour', 'Start Tour')}
        </button>
      </div>
      <Para>{t('help.home_intro', 'Pick a topic, or search the full guides on our web site.')}</Para>
      <div className="grid gap-2 sm:grid-cols-2">
        {SECTIONS.map((s) => (
          <button key={s.id} type="button" data-section={s.id} className="rounded-lg border border-line bg-bg-3/50 p-3 text-left hover:border-fg-3" onClick={() => onOpen(s.id)}>
            <div className="text-sm font-semibold text-fg-1">{s.title(t)}</div>
            <div className="mt-0.5 text-xs text-fg-2">{s.desc(t)}</div>
          </button>
        ))}
      </div>
      <p className="text-xs text-fg-3">
        {t('help.more_detail_prefix', 'More detail on every topic:')}{' '}
        <button type="button" className="text-accent underline" onClick={() => openGuides(t)}>{t('help.full_guides_site', 'Full guides on orbeline.app')}</button>
      </p>
    </div>
  );
}

export interface HelpCenterProps {
  open: boolean;
  onClose: () => void;
  initialSection?: HelpSection | null;
  initialVenue?: string | null;
  initialTab?: HelpTab | null;
}

export function HelpCenter({ open, onClose, initialSection, initialVenue, initialTab }: HelpCenterProps) {
  const t = useI18n((s) => s.t);
  const [section, setSection] = useState<HelpSection | null>(initialSection ?? null);

  useEffect(() => {
    if (open) setSection(initialSection ?? null);
  }, [open, initialSection]);

  const startTour = () => {
    onClose();
    setTimeout(() => window.dispatchEvent(new Event(START_TOUR_EVENT)), 200);
  };

  const current = SECTIONS.find((s) => s.id === section);
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('app.help', 'Help')}
      subtitle={t('help.subtitle', 'Everything you need to trade confidently with Orbeline')}
      widthClass="max-w-4xl"
      attention="support"
    >
      <div className="flex gap-4">
        <nav className="hidden w-48 shrink-0 flex-col gap-0.5 sm:flex" aria-label={t('app.help', 'Help')}>
          <button type="button" className={`rounded px-2 py-1.5 text-left text-sm ${section === null ? 'bg-accent-soft text-accent' : 'text-fg-2 hover:bg-bg-3'}`} onClick={() => setSection(null)}>
            {t('help.overview', 'Help overview')}
          </button>
          {SECTIONS.map((s) => (
            <button key={s.id} type="button" className={`rounded px-2 py-1.5 text-left text-sm ${section === s.id ? 'bg-accent-soft text-accent' : 'text-fg-2 hover:bg-bg-3'}`} onClick={() => setSection(s.id)}>
              {s.title(t)}
            </button>
          ))}
          <button type="button" className="mt-2 rounded px-2 py-1.5 text-left text-xs text-accent hover:underline" onClick={() => openGuides(t)}>
            {t('help.full_guides_site', 'Full guides on orbeline.app')}
          </button>
        </nav>
        <div className="min-w-0 flex-1" data-testid="help-body">
          {current ? (
            <div className="space-y-3">
              <button type="button" className="text-xs text-accent hover:underline" onClick={() => setSection(null)}>
                ← {t('help.back_to_overview', 'Back to overview')}
              </button>
              <div>
                <h3 className="text-lg font-semibold text-fg-1">{current.title(t)}</h3>
                <p className="text-xs text-fg-3">{current.tag(t)}</p>
              </div>
              {current.id === 'connect-exchange' ? <ConnectSection initialVenue={initialVenue ?? undefined} initialTab={initialTab ?? undefined} /> : null}
              {current.id === 'paper-vs-live' ? <PaperLiveSection /> : null}
              {current.id === 'risk-safety' ? <RiskSection /> : null}
              {current.id === 'trading-modes' ? <ModesSection /> : null}
              {current.id === 'agent-tips' ? <TipsSection /> : null}
              {current.id === 'your-money' ? <SecuritySection /> : null}
            </div>
          ) : (
            <Overview onOpen={setSection} onTour={startTour} />
          )}
        </div>
      </div>
    </Modal>
  );
}

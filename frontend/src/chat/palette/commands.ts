// The command palette's table: requests the user sends through the composer and quick actions.
// Built from the current state and rebuilt whenever that changes.
import type { ModelInfo } from '../../account/models';
import type { PanelName, PanelVisibility } from '../../shell/layout/panels';
import { switchTarget, type Connection, type SwitchTarget } from '../../shell/root/accounts';
import type { ConfirmOptions } from '../../core/window/confirm';
import { venueCatalog, type AssetClass } from '../../core/venues';
import type { PromptMode } from '../sendRules';

export type CommandIcon = 'chart' | 'list' | 'pulse' | 'shield' | 'mode' | 'chat' | 'kill' | 'resume' | 'scan' | 'grid' | 'plug' | 'exchange' | 'model' | 'panel' | 'settings';

export interface CommandResult {
  query?: string;
  mode?: PromptMode;
}

export interface Command {
  id: string;
  label: string;
  description: string;
  icon: CommandIcon;
  group: string;
  keywords: string[];
  run(): Promise<CommandResult | void> | CommandResult | void;
}

type Translate = (key: string, english: string, params?: Record<string, string | number>) => string;

export interface PaletteState {
  killOn: boolean;
  activeExchange: string;
  paperMode: boolean;
  connected: readonly Connection[];
  models: readonly ModelInfo[];
  currentModel: string;
  panels: PanelVisibility;
}

export interface PaletteActions {
  hasItems(): boolean;
  confirm(message: string, options: ConfirmOptions): Promise<boolean>;
  goHome(): void;
  setKillSwitch(active: boolean, reason: string): void;
  openScreener(view: 'screener' | 'heatmap'): void;
  openExchanges(): void;
  openSettings(): void;
  switchExchange(target: SwitchTarget): void;
  setModel(slug: string): void;
  togglePanel(panel: PanelName): void;
}

function classLabel(t: Translate, c: AssetClass): string {
  if (c === 'crypto') return t('exchange.cat_crypto', 'Crypto');
  if (c === 'forex') return t('exchange.cat_forex', 'Forex');
  return t('exchange.cat_stocks', 'Stocks');
}

function panelName(t: Translate, p: PanelName): string {
  if (p === 'agent') return t('cmd.panel_agent', 'Agent');
  if (p === 'account') return t('cmd.panel_dashboard', 'Dashboard');
  return t('cmd.panel_market', 'Market & History');
}

/** One venue per distinct exchange id of the accounts of the current mode that the catalogue knows. */
export function paletteVenues(connected: readonly Connection[], paperMode: boolean): string[] {
  const out: string[] = [];
  for (const c of connected) {
    if (Boolean(c.testnet) !== paperMode) continue;
    const id = (c.exchange ?? '').toLowerCase();
    if (id && Object.hasOwn(venueCatalog, id) && !out.includes(id)) out.push(id);
  }
  return out;
}

export function buildCommands(state: PaletteState, actions: PaletteActions, t: Translate): Command[] {
  const trading = t('cmd.group_trading', 'Trading');
  const modeGroup = t('cmd.group_mode', 'Mode');
  const query = (id: string, icon: CommandIcon, label: string, description: string, keywords: string[], text: string): Command => ({
    id, icon, label, description, keywords, group: trading, run: () => ({ query: text }),
  });
  const mode = (id: string, m: PromptMode, label: string, description: string, keywords: string[]): Command => ({
    id, icon: 'mode', label, description, keywords, group: modeGroup, run: () => ({ mode: m }),
  });
  const commands: Command[] = [
    query('portfolio', 'chart', t('cmd.portfolio_label', 'Portfolio overview'), t('cmd.portfolio_desc', 'Show total equity, positions and P&L'),
      ['portfolio', 'equity', 'balance', 'overview', 'pnl'], t('cmd.query_portfolio', "Give me a full portfolio overview: equity, open positions, and today's P&L.")),
    query('positions', 'list', t('cmd.positions_label', 'Open positions'), t('cmd.positions_desc', 'List all currently open positions'),
      ['positions', 'open', 'holdings', 'exposure'], t('cmd.query_positions', 'List all my open positions with entry price, current price, and unrealised P&L.')),
    query('pnl', 'chart', t('cmd.pnl_label', 'P&L summary'), t('cmd.pnl_desc', "Today's and all-time profit / loss"),
      ['pnl', 'profit', 'loss', 'performance', 'returns'], t('cmd.query_pnl', 'Summarise my P&L: today, this week, and all time.')),
    query('fills', 'list', t('cmd.fills_label', 'Recent fills'), t('cmd.fills_desc', 'Last 20 executed trades'),
      ['fills', 'trades', 'history', 'executed', 'recent'], t('cmd.query_fills', 'Show me my last 20 fills with symbol, side, size, and fill price.')),
    query('market', 'pulse', t('cmd.pulse_label', 'Market pulse'), t('cmd.pulse_desc', 'Fear & greed, funding rates, top movers'),
      ['market', 'sentiment', 'fear', 'greed', 'funding', 'movers'], t('cmd.query_pulse', 'Give me a market pulse: fear & greed index, funding rates, and top movers right now.')),
    query('risk', 'shield', t('cmd.risk_label', 'Risk status'), t('cmd.risk_desc', 'Daily loss used, exposure, drawdown'),
      ['risk', 'drawdown', 'daily loss', 'exposure', 'limits'], t('cmd.query_risk', 'Show my risk status: how much of my daily loss limit is used, current exposure, and max drawdown.')),
    query('orders', 'list', t('cmd.orders_label', 'Open orders'), t('cmd.orders_desc', 'Pending limit and stop orders'),
      ['orders', 'pending', 'limit', 'stop', 'conditional'], t('cmd.query_orders', 'List all my open orders including limit, stop, and conditional orders.')),
    mode('mode-default', 'default', t('cmd.mode_default_label', 'Default mode'), t('cmd.mode_default_desc', 'Standard one-shot trading workflow'), ['default', 'standard', 'mode']),
    mode('mode-plan', 'plan', t('cmd.mode_plan_label', 'Plan mode'), t('cmd.mode_plan_desc', 'Propose steps without executing: review before running'), ['plan', 'review', 'propose', 'mode']),
    mode('mode-insomnia', 'insomnia', t('cmd.mode_auto_label', 'Auto mode'), t('cmd.mode_auto_desc', 'Autonomous execution until goal is met'),
      ['auto', 'insomnia', 'loop', 'continuous', 'autonomous', 'mode']),
    {
      id: 'new-chat', icon: 'chat', group: t('cmd.group_session', 'Session'), label: t('cmd.new_chat_label', 'New conversation'),
      description: t('cmd.new_chat_desc', 'Start a fresh chat'), keywords: ['new', 'clear', 'reset', 'fresh', 'conversation', 'chat'],
      async run() {
        if (actions.hasItems()) {
          const ok = await actions.confirm(t('cmd.confirm_new_chat_msg', 'Start a new conversation? The current chat will remain in history.'), {
            title: t('chat.new_conversation', 'New conversation'), confirmLabel: t('cmd.start_fresh', 'Start fresh'), cancelLabel: t('cmd.keep_current', 'Keep current'),
          });
          if (!ok) return;
        }
        actions.goHome();
      },
    },
  ];
  const safety = t('cmd.group_safety', 'Safety');
  if (state.killOn) {
    commands.push({
      id: 'kill-release', icon: 'resume', group: safety, label: t('cmd.kill_release_label', 'Release kill switch'),
      description: t('cmd.kill_release_desc', 'Resume trading: kill switch is currently ON'), keywords: ['kill', 'switch', 'resume', 'release', 'trading'],
      async run() {
        // Asked as dangerous: the focus starts on "Keep halted", so the Enter that ran the command
        // (held or repeated) cannot release the kill switch by itself.
        const ok = await actions.confirm(t('cmd.confirm_release_kill_msg', 'Release the kill switch and resume trading?'), {
          title: t('cmd.resume_trading', 'Resume trading'), confirmLabel: t('cmd.resume_trading', 'Resume trading'),
          cancelLabel: t('cmd.keep_halted', 'Keep halted'), danger: true,
        });
        if (ok) actions.setKillSwitch(false, '');
      },
    });
  } else {
    commands.push({
      id: 'kill-activate', icon: 'kill', group: safety, label: t('cmd.kill_activate_label', 'Activate kill switch'),
      description: t('cmd.kill_activate_desc', 'Halt all trading immediately'), keywords: ['kill', 'switch', 'halt', 'stop', 'trading', 'emergency'],
      run: () => actions.setKillSwitch(true, 'Manual: via command menu'),
    });
  }
  const markets = t('cmd.group_markets', 'Markets');
  commands.push(
    {
      id: 'open-screener', icon: 'scan', group: markets, label: t('cmd.screener_label', 'Screener'),
      description: t('cmd.screener_desc', 'Scan your markets: oversold, breakouts, 52-week highs, candle patterns'),
      keywords: ['screener', 'scan', 'scanner', 'filter', 'oversold', 'breakout', 'pattern'], run: () => actions.openScreener('screener'),
    },
    {
      id: 'open-heatmap', icon: 'grid', group: markets, label: t('cmd.heatmap_label', 'Market heatmap'),
      description: t('cmd.heatmap_desc', 'What is moving: crypto, forex majors or US stocks'),
      keywords: ['heatmap', 'heat', 'map', 'market', 'movers', 'overview'], run: () => actions.openScreener('heatmap'),
    },
    {
      id: 'open-exchanges', icon: 'plug', group: modeGroup, label: t('cmd.manage_exchanges_label', 'Manage exchanges'),
      description: t('cmd.manage_exchanges_desc', 'Connect or disconnect demo and live exchange accounts'),
      keywords: ['exchange', 'connect', 'demo', 'live', 'testnet', 'paper'], run: () => actions.openExchanges(),
    },
  );
  const exchangeGroup = t('cmd.group_exchange', 'Exchange');
  for (const id of paletteVenues(state.connected, state.paperMode)) {
    const venue = venueCatalog[id]!;
    const active = id === state.activeExchange.toLowerCase();
    const cls = classLabel(t, venue.assetClass);
    commands.push({
      id: `exchange-${id}`, icon: 'exchange', group: exchangeGroup, label: t('cmd.switch_exchange_label', 'Switch to {name}', { name: venue.name }),
      description: active ? `${cls} · ${t('app.active', 'active')}` : cls,
      keywords: ['exchange', 'switch', id, venue.name.toLowerCase(), cls.toLowerCase()],
      async run() {
        if (active) return;
        const ok = await actions.confirm(
          t('cmd.confirm_switch_exchange_msg', 'Switch to {name}?\n\nDashboard, history, and market data will update. The agent will trade on {name}.', { name: venue.name }),
          { title: t('cmd.switch_exchange_label', 'Switch to {name}', { name: venue.name }), confirmLabel: t('cmd.switch_exchange', 'Switch exchange'), cancelLabel: t('app.cancel', 'Cancel') },
        );
        if (!ok) return;
        // The account of the current mode on that venue, in the current mode: a paper user stays on paper.
        actions.switchExchange(switchTarget(id, state.connected, state.paperMode));
      },
    });
  }
  const modelGroup = t('cmd.group_model', 'Model');
  for (const m of state.models) {
    commands.push({
      id: `model-${m.slug}`, icon: 'model', group: modelGroup, label: m.display, description: m.description,
      keywords: ['model', 'switch', m.display.toLowerCase(), m.provider.toLowerCase()],
      async run() {
        if (m.slug === state.currentModel) return;
        const ok = await actions.confirm(t('cmd.confirm_switch_model_msg', 'Switch to {model}?\n\n{description}', { model: m.display, description: m.description }), {
          title: t('cmd.switch_model', 'Switch model'), confirmLabel: t('cmd.use_model', 'Use {model}', { model: m.display }), cancelLabel: t('app.cancel', 'Cancel'),
        });
        if (ok) actions.setModel(m.slug);
      },
    });
  }
  const view = t('cmd.group_view', 'View');
  for (const p of ['agent', 'account', 'market'] as const) {
    const name = panelName(t, p);
    const visible = state.panels[p];
    commands.push({
      id: `toggle-${p}`, icon: 'panel', group: view,
      label: visible ? t('cmd.hide_panel', 'Hide {panel} panel', { panel: name }) : t('cmd.show_panel', 'Show {panel} panel', { panel: name }),
      description: visible ? t('cmd.currently_visible', 'Currently visible') : t('cmd.currently_hidden', 'Currently hidden'),
      keywords: ['panel', 'toggle', 'view', 'show', 'hide', p, name.toLowerCase()],
      run: () => actions.togglePanel(p),
    });
  }
  commands.push({
    id: 'open-settings', icon: 'settings', group: view, label: t('cmd.open_settings', 'Open Settings'),
    description: t('cmd.open_settings_desc', 'App settings, risk caps, preferences'), keywords: ['settings', 'preferences', 'config', 'options'],
    run: () => actions.openSettings(),
  });
  return commands;
}

export function filterCommands(commands: readonly Command[], search: string): Command[] {
  const q = search.toLowerCase().trim();
  if (!q) return [...commands];
  return commands.filter((c) => c.label.toLowerCase().includes(q) || c.description.toLowerCase().includes(q)
    || c.keywords.some((k) => k.includes(q)) || c.group.toLowerCase().includes(q));
}

/** Groups in the order they first occur; each command keeps its place within its group. */
export function groupCommands(commands: readonly Command[]): Array<{ group: string; commands: Command[] }> {
  const groups: Array<{ group: string; commands: Command[] }> = [];
  for (const c of commands) {
    let g = groups.find((x) => x.group === c.group);
    if (!g) groups.push((g = { group: c.group, commands: [] }));
    g.commands.push(c);
  }
  return groups;
}

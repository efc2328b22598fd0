// Start-up work of the App root that does not draw anything.
import { useModelStore } from '../../account/models';
import { getTradingConfig } from '../../core/bridge/account';
import { invoke, isDesktop } from '../../core/shellBridge';
import { ACTIVE_ACCOUNT_KEY, ACTIVE_EXCHANGE_KEY, useTradingState } from '../../core/tradingState';
import { writeStorage } from '../../core/storage';

export const MOBILE_MAX_PX = 768;
export const ACCOUNT_PARAM_MAX = 200;

export function isMobileWidth(width: number): boolean {
  return width < MOBILE_MAX_PX;
}

export interface JournalLink {
  /** The date whose week opens, or null for the default week. */
  week: string | null;
  account: string | null;
}

/** The `journal` and `account` parameters of an address, or null without `journal`. */
export function readJournalLink(href: string): JournalLink | null {
  const url = new URL(href);
  const journal = url.searchParams.get('journal');
  if (journal === null) return null;
  const account = url.searchParams.get('account');
  return {
    week: /^\d{4}-\d{2}-\d{2}$/.test(journal) ? journal : null,
    account: account !== null && account.length <= ACCOUNT_PARAM_MAX ? account : null,
  };
}

/** The address without the two parameters. */
export function withoutJournalLink(href: string): string {
  const url = new URL(href);
  url.searchParams.delete('journal');
  url.searchParams.delete('account');
  const query = url.searchParams.toString();
  return `${url.pathname}${query ? `?${query}` : ''}${url.hash}`;
}

/** Opens the journal a link names and removes the link from the address. Failures are ignored. */
export function followJournalLink(): void {
  try {
    const link = readJournalLink(window.location.href);
    if (!link) return;
    // The journal is a later chunk; the address is cleaned at once.
    import('../../sentinel/NoticesBell').then((m) => m.openJournal(link.week, link.account)).catch(() => undefined);
    window.history.replaceState(window.history.state, '', withoutJournalLink(window.location.href));
  } catch {
    // a link the journal cannot follow leaves the page as it is
  }
}

/** The shell's trading configuration into the stores; a configuration that cannot be read leaves the defaults. */
export async function restoreTradingConfig(): Promise<void> {
  let config;
  try {
    config = await getTradingConfig();
  } catch {
    return;
  }
  const store = useTradingState.getState();
  store.setLeverageConfig(config.leverage_cap ?? store.leverageCap, config.allow_short ?? false);
  if (typeof config.paper_mode === 'boolean' && config.paper_mode !== useTradingState.getState().paperMode) {
    // The shell already holds this value: only the store follows.
    useTradingState.setState({ paperMode: config.paper_mode });
  }
  if (config.active_exchange) {
    const exchange = config.active_exchange.toLowerCase();
    const accountId = config.active_exchange_account_id || useTradingState.getState().activeExchangeAccountId || '';
    useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: accountId });
    writeStorage(ACTIVE_EXCHANGE_KEY, exchange);
    writeStorage(ACTIVE_ACCOUNT_KEY, accountId);
  }
  const model = config.model;
  if (typeof model === 'string' && model !== '') {
    if (model !== useModelStore.getState().defaultSlug) useModelStore.getState().restoreDefault(model);
  } else if (isDesktop()) {
    // No model in config.toml yet (a first run): the agent server would start on its own default
    // while the picker shows ours. The shell takes the picker's, so both name the model in use.
    invoke('set_model', { model: useModelStore.getState().defaultSlug }).catch(() => undefined);
  }
  // The agent's first thread is built for the account just restored (the engine is a later chunk).
  await import('./agentServices').then((m) => m.warmConnection());
}

// Each account's three risk limits, enforced by the backend on every order: the settings of all
// accounts, the look-up of one account's limits with the built-in defaults, and the backend's
// enforced values and minimums. Also the agent's tool-server status lights.
import { useEffect, useRef, useState } from 'react';
import { create } from 'zustand';
import { apiGet, inDesktop, isObject, webApiGetJson, webApiPostJson } from '../core/bridge/http';
import { formatMoney } from '../core/format/money';
import { translate } from '../core/i18n/store';
import { registerLiveTarget } from '../core/live/targets';
import { invoke } from '../core/shellBridge';
import { registerStoreReset, sameUser, userTag } from '../core/userChange';
import { accountCurrency, accountCurrencyKey } from '../core/venues/accountCurrency';
import { optionalFlag, readList, readRecord } from '../core/schema';
import { z } from '../core/zod';

export interface ExchangeRisk {
  daily_loss_usd: number;
  max_exposure_usd: number;
  max_single_trade_usd: number;
  currency?: string;
}

export interface RiskSettings {
  exchange_rules: Record<string, ExchangeRisk>;
  configured: boolean;
}

export interface AccountLimitInfo {
  defaults: ExchangeRisk | null;
  currency: string;
  minimum: number;
  usdPerUnit: number | null;
  smallestOrder: number | null;
  enforced: ExchangeRisk | null;
}

export interface SaveResult {
  ok: boolean;
  error?: string;
}

export const MIN_LIMIT_USD = 1;
export const PAPER_DEFAULT_DAILY_LOSS_USD = 500;
export const PAPER_DEFAULT_MAX_SINGLE_TRADE_USD = 250;
export const PAPER_DEFAULT_MAX_EXPOSURE_USD = 2500;
export const LIVE_DEFAULT_DAILY_LOSS_USD = 200;
export const LIVE_DEFAULT_MAX_SINGLE_TRADE_USD = 100;
export const LIVE_DEFAULT_MAX_EXPOSURE_USD = 1000;

const LIMITS = ['daily_loss_usd', 'max_single_trade_usd', 'max_exposure_usd'] as const;
const PLACEHOLDER_IDS = new Set(['default', 'live', 'paper', 'testnet', 'demo']);

function isPaper(mode: string): boolean {
  const m = mode.trim().toLowerCase();
  return m === 'paper' || m === 'demo';
}

function baseExchange(exchange: string): string {
  const e = exchange.trim().toLowerCase();
  return e.split(/[:#]/)[0] || e;
}

function realAccountId(accountId: string | null | undefined): string {
  const id = (accountId ?? '').trim();
  return id && !PLACEHOLDER_IDS.has(id.toLowerCase()) ? id : '';
}

/** "binance:demo", "okx:live:12345": the same key the account currencies use. */
export function riskKey(exchange: string, mode: string, accountId?: string | null): string {
  return accountCurrencyKey(exchange, mode, accountId);
}

export function defaultExchangeRisk(mode: string): ExchangeRisk {
  return isPaper(mode)
    ? { daily_loss_usd: PAPER_DEFAULT_DAILY_LOSS_USD, max_single_trade_usd: PAPER_DEFAULT_MAX_SINGLE_TRADE_USD, max_exposure_usd: PAPER_DEFAULT_MAX_EXPOSURE_USD, currency: 'USD' }
    : { daily_loss_usd: LIVE_DEFAULT_DAILY_LOSS_USD, max_single_trade_usd: LIVE_DEFAULT_MAX_SINGLE_TRADE_USD, max_exposure_usd: LIVE_DEFAULT_MAX_EXPOSURE_USD, currency: 'USD' };
}

function limitValue(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) && n >= MIN_LIMIT_USD ? n : null;
}

function currencyOf(rule: unknown): string | null {
  if (!isObject(rule) || typeof rule.currency !== 'string') return null;
  const c = rule.currency.trim().toUpperCase();
  return c === '' ? null : c;
}

export function ruleCurrency(rule: unknown, fallback: string): string {
  return currencyOf(rule) ?? fallback;
}

export function resolveExchangeRisk(rule: unknown, mode: string): ExchangeRisk {
  const defaults = defaultExchangeRisk(mode);
  const source = isObject(rule) ? rule : {};
  const risk: ExchangeRisk = {
    daily_loss_usd: limitValue(source.daily_loss_usd) ?? defaults.daily_loss_usd,
    max_single_trade_usd: limitValue(source.max_single_trade_usd) ?? defaults.max_single_trade_usd,
    max_exposure_usd: limitValue(source.max_exposure_usd) ?? defaults.max_exposure_usd,
  };
  const currency = currencyOf(rule);
  if (currency) risk.currency = currency;
  return risk;
}

function lookUp(rules: Record<string, ExchangeRisk>, key: string): ExchangeRisk | undefined {
  if (Object.hasOwn(rules, key)) return rules[key];
  const lower = key.toLowerCase();
  const found = Object.keys(rules).find((k) => k.toLowerCase() === lower);
  return found === undefined ? undefined : rules[found];
}

/** The keys a rule of one account (with an id) or of one venue in one mode (without) is kept under. */
function ownRuleKeys(exchange: string, mode: string, accountId?: string | null): string[] {
  const base = baseExchange(exchange);
  const paper = isPaper(mode);
  const demoLive = paper ? 'demo' : 'live';
  const paperLive = paper ? 'paper' : 'live';
  const testnetLive = paper ? 'testnet' : 'live';
  const id = realAccountId(accountId);
  return id
    ? [`${base}:${demoLive}:${id}`, `${base}:${paperLive}:${id}`, `${base}#${testnetLive}#${id}`, `${base}#${paperLive}#${id}`, `${base}:${id}`, `${base}#${id}`]
    : [`${base}:${demoLive}`, `${base}:${paperLive}`];
}

/** Whether limits were ever saved for this account itself (not only inherited or built in). */
export function hasOwnExchangeRisk(settings: RiskSettings | null | undefined, exchange: string, mode: string, accountId?: string | null): boolean {
  const rules = settings?.exchange_rules ?? {};
  return ownRuleKeys(exchange, mode, accountId).some((key) => lookUp(rules, key) !== undefined);
}

export function getExchangeRisk(settings: RiskSettings | null | undefined, exchange: string, mode = 'demo', accountId?: string | null): ExchangeRisk {
  const rules = settings?.exchange_rules ?? {};
  const base = baseExchange(exchange);
  const paper = isPaper(mode);
  const demoLive = paper ? 'demo' : 'live';
  const paperLive = paper ? 'paper' : 'live';
  const id = realAccountId(accountId);
  const first = (keys: string[]) => {
    for (const key of keys) {
      const rule = lookUp(rules, key);
      if (rule) return resolveExchangeRisk(rule, mode);
    }
    return null;
  };
  if (id) {
    const hit = first(ownRuleKeys(exchange, mode, id));
    if (hit) return hit;
  } else {
    const prefixes = [`${base}:${demoLive}:`, `${base}:${paperLive}:`];
    const accounts = Object.keys(rules).filter((k) => prefixes.some((p) => k.toLowerCase().startsWith(p)));
    if (accounts.length === 1) return resolveExchangeRisk(rules[accounts[0] as string], mode);
  }
  return first([`${base}:${demoLive}`, `${base}:${paperLive}`, base, exchange]) ?? defaultExchangeRisk(mode);
}

export function invalidLimitMessage(currency = 'USD', min = MIN_LIMIT_USD): string {
  return translate(
    'risk.invalid_limit',
    'Each limit must be a number of at least {min}. Limits can be set as high as you like, but never switched off.',
    { min: formatMoney(min, currency, { decimals: 0 }) },
  );
}

export function validateExchangeRisk(risk: ExchangeRisk | null | undefined): string | null {
  if (!risk) return invalidLimitMessage('USD');
  const ok = LIMITS.every((name) => {
    const v = risk[name];
    return typeof v === 'number' && Number.isFinite(v) && v >= MIN_LIMIT_USD;
  });
  return ok ? null : invalidLimitMessage(ruleCurrency(risk, 'USD'));
}

export function belowAccountMinimum(risk: ExchangeRisk, enforced: ExchangeRisk | null | undefined, minimum: number): string | null {
  if (!(minimum > 1)) return null;
  for (const name of LIMITS) {
    const v = risk[name];
    if (typeof v !== 'number' || v >= minimum) continue;
    const same = enforced && ruleCurrency(enforced, 'USD') === ruleCurrency(risk, 'USD') && enforced[name] === v;
    if (!same) return name;
  }
  return null;
}

export function isModeDefaultRisk(risk: ExchangeRisk): boolean {
  return ['paper', 'live'].some((mode) => {
    const d = defaultExchangeRisk(mode);
    return LIMITS.every((name) => risk[name] === d[name]);
  });
}

export function diffExchangeRules(
  old: Record<string, ExchangeRisk>, next: Record<string, ExchangeRisk>,
): Record<string, ExchangeRisk | null> {
  const changes: Record<string, ExchangeRisk | null> = {};
  for (const [key, rule] of Object.entries(next)) {
    const before = old[key];
    const currency = currencyOf(rule);
    const differs = !before || LIMITS.some((name) => before[name] !== rule[name]) || (currency !== null && currencyOf(before) !== currency);
    if (!differs) continue;
    const change: ExchangeRisk = { daily_loss_usd: rule.daily_loss_usd, max_single_trade_usd: rule.max_single_trade_usd, max_exposure_usd: rule.max_exposure_usd };
    if (currency) change.currency = currency;
    changes[key] = change;
  }
  for (const key of Object.keys(old)) if (!Object.hasOwn(next, key)) changes[key] = null;
  return changes;
}

function keyMode(key: string): string {
  const part = key.split(/[:#]/)[1]?.toLowerCase() ?? '';
  return part === 'demo' || part === 'paper' || part === 'testnet' ? 'demo' : 'live';
}

const ruleMap = z.record(z.string(), z.unknown());
// The rules come from `exchange_rules`, else from the older `exchange_budgets`; a rules member that
// is there but is not a map makes the record unreadable: its limits are not known.
const storedSettings = z.union([
  z.object({ exchange_rules: ruleMap, configured: optionalFlag }),
  z.object({ exchange_rules: z.null().optional(), exchange_budgets: ruleMap.nullish(), configured: optionalFlag }),
]);
const storedRule = ruleMap;

/** Stored settings, or null (reported once) when they cannot be read. */
export function readSettings(raw: unknown): RiskSettings | null {
  const read = readRecord(raw, storedSettings, 'riskSettings');
  if (read === null) return null;
  const stored = read.exchange_rules ?? ('exchange_budgets' in read ? read.exchange_budgets : null) ?? {};
  const rules: Record<string, ExchangeRisk> = {};
  const entries = Object.entries(stored);
  // A rule that is not a record is left out.
  for (const [key, rule] of readList(entries, z.tuple([z.string(), storedRule]), 'riskSettings rule', entries.length)) {
    const stem = key.includes(':') ? key : riskKey(key, 'live');
    const daily = rule.daily_loss_usd ?? rule.daily_drawdown_usd;
    rules[stem] = resolveExchangeRisk({ ...rule, daily_loss_usd: daily }, keyMode(stem));
  }
  return { exchange_rules: rules, configured: read.configured ?? Object.keys(rules).length > 0 };
}

/** Stored settings; what cannot be read gives empty, unconfigured ones. */
export function parseSettings(raw: unknown): RiskSettings {
  return (raw === null || raw === undefined ? null : readSettings(raw)) ?? { exchange_rules: {}, configured: false };
}

/** The text shown for a refused or failed save. */
export function saveErrorText(text: string | null | undefined): string {
  const t = (text ?? '').trim();
  if (t === '') return translate('risk.save_failed', 'Could not save settings. Check your connection and try again.');
  for (const code of ['invalid_rule', 'below_minimum']) {
    if (!t.startsWith(code)) continue;
    const rest = t.slice(code.length).replace(/^[\s:]+/, '');
    return rest === '' ? invalidLimitMessage() : rest;
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// Backend

async function getJson(path: string): Promise<unknown> {
  if (inDesktop()) return apiGet(path);
  return webApiGetJson(path);
}

async function postJson(path: string, body: unknown): Promise<unknown> {
  if (inDesktop()) return invoke('api_post', { path, body });
  return webApiPostJson(path, body);
}

function enforcedRisk(value: unknown): ExchangeRisk | null {
  if (!isObject(value) || 'fx_unavailable' in value) return null;
  const currency = currencyOf(value);
  if (!currency) return null;
  const limits = LIMITS.map((name) => (typeof value[name] === 'number' && Number.isFinite(value[name]) && (value[name] as number) >= MIN_LIMIT_USD ? (value[name] as number) : null));
  if (limits.some((v) => v === null)) return null;
  const [daily_loss_usd, max_single_trade_usd, max_exposure_usd] = limits as number[];
  return { daily_loss_usd: daily_loss_usd as number, max_single_trade_usd: max_single_trade_usd as number, max_exposure_usd: max_exposure_usd as number, currency };
}

function positive(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

export async function fetchAccountLimitInfo(key: string): Promise<AccountLimitInfo | null> {
  try {
    const answer = await getJson(`/state/risk-defaults?key=${encodeURIComponent(key)}`);
    if (!isObject(answer)) return null;
    const defaults = enforcedRisk(answer.limits);
    return {
      defaults,
      enforced: enforcedRisk(answer.enforced),
      currency: currencyOf(answer) ?? defaults?.currency ?? 'USD',
      minimum: Math.max(1, positive(answer.minimum) ?? 0),
      usdPerUnit: positive(answer.usdPerUnit),
      smallestOrder: positive(answer.smallestOrder),
    };
  } catch {
    return null;
  }
}

export async function fetchAccountDefaults(key: string): Promise<ExchangeRisk | null> {
  return (await fetchAccountLimitInfo(key))?.defaults ?? null;
}

// ---------------------------------------------------------------------------------------------
// Store

export interface RiskSettingsState {
  settings: RiskSettings;
  loaded: boolean;
  /**
   * The signed-in user's stored settings have been read. Until then the limits shown are not
   * theirs, and a save of one field would send defaults over the other two.
   */
  read: boolean;
  /** Resolves true when the backend answered. */
  load(): Promise<boolean>;
  save(settings: RiskSettings): Promise<SaveResult>;
  setExchangeRisk(exchange: string, mode: string, risk: ExchangeRisk, accountId?: string | null): Promise<SaveResult>;
}

const EMPTY: RiskSettings = { exchange_rules: {}, configured: false };

// The answer of a load: `settings` missing or null when nothing is stored yet.
const settingsAnswer = z.looseObject({ settings: z.unknown() }).transform((a) => ({ settings: a.settings ?? null }));

/** The currency of the account a key names, for a rule saved without one. */
function keyCurrency(key: string): string {
  const [exchange = '', mode = 'live', ...rest] = key.split(':');
  return accountCurrency(exchange, isPaper(mode), rest.join(':') || null);
}

export const useRiskSettings = create<RiskSettingsState>()((set, get) => ({
  settings: EMPTY,
  loaded: false,
  read: false,

  async load() {
    const tag = userTag();
    try {
      const answer = await getJson('/state/risk-settings');
      if (!sameUser(tag)) return false;
      // The browser's reader answers null for a failed request: a failure, not empty settings.
      if (answer === null) throw new Error('no answer');
      const raw = readRecord(answer, settingsAnswer, 'riskSettings answer')?.settings;
      // An answer without settings: nothing is stored yet.
      const settings = raw === null ? EMPTY : raw === undefined ? null : readSettings(raw);
      // Settings that cannot be read are not anybody's limits: the ones held stay, as after a failure.
      if (settings === null) throw new Error('unreadable settings');
      set({ settings, loaded: true, read: true });
      return true;
    } catch {
      if (sameUser(tag)) set({ loaded: true });
      return false;
    }
  },

  async save(settings) {
    const previous = get().settings;
    const changes = diffExchangeRules(previous.exchange_rules, settings.exchange_rules);
    const keys = Object.keys(changes);
    if (keys.length === 0) return { ok: true };
    const rules = { ...settings.exchange_rules };
    for (const key of keys) {
      const change = changes[key];
      if (change && !change.currency) {
        const currency = keyCurrency(key);
        changes[key] = { ...change, currency };
        rules[key] = { ...rules[key] as ExchangeRisk, currency };
      }
    }
    for (const key of keys) {
      const change = changes[key];
      if (!change) continue;
      const error = validateExchangeRisk(change);
      if (error) return { ok: false, error };
    }
    set({ settings: { exchange_rules: rules, configured: true } });
    const tag = userTag();
    try {
      const answer = await postJson('/state/risk-settings', { exchange_rules: changes });
      // Another user holds the store now: their settings are not touched by this answer.
      if (!sameUser(tag)) return { ok: false, error: saveErrorText('') };
      if (isObject(answer) && answer.ok === false) {
        set({ settings: previous });
        const why = typeof answer.detail === 'string' && answer.detail !== '' ? answer.detail : typeof answer.error === 'string' ? answer.error : '';
        return { ok: false, error: saveErrorText(why) };
      }
      // Settings in the answer replace the store's only when they can be read.
      const saved = isObject(answer) && isObject(answer.settings) ? readSettings(answer.settings) : null;
      if (saved) set({ settings: saved });
      return { ok: true };
    } catch (err) {
      if (sameUser(tag)) set({ settings: previous });
      console.warn('[riskSettings] save failed: not persisted:', err);
      // A refusal that arrives as a failure still names its reason.
      const text = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
      return { ok: false, error: saveErrorText(/^(invalid_rule|below_minimum)/.test(text) ? text : '') };
    }
  },

  async setExchangeRisk(exchange, mode, risk, accountId) {
    const error = validateExchangeRisk(risk);
    if (error) return { ok: false, error };
    const { settings } = get();
    return get().save({ ...settings, exchange_rules: { ...settings.exchange_rules, [riskKey(exchange, mode, accountId)]: risk } });
  },
}));

registerLiveTarget('riskSettings', { load: () => useRiskSettings.getState().load() });
registerStoreReset('useRiskSettings', useRiskSettings);

/** The limits to show for one account: the backend's enforced ones once they arrive. */
export function useAccountRisk(exchange: string, mode: string, accountId?: string | null): ExchangeRisk {
  const settings = useRiskSettings((s) => s.settings);
  const local = getExchangeRisk(settings, exchange, mode, accountId);
  const key = riskKey(exchange, mode, accountId);
  const [enforced, setEnforced] = useState<{ key: string; settings: RiskSettings; risk: ExchangeRisk } | null>(null);
  const latest = useRef(0);
  useEffect(() => {
    latest.current += 1;
    const request = latest.current;
    let live = true;
    fetchAccountLimitInfo(key).then((info) => {
      // An answer for an older key or settings version is ignored.
      if (!live || request !== latest.current || !info?.enforced) return;
      setEnforced({ key, settings, risk: info.enforced });
    }, () => undefined);
    return () => {
      live = false;
    };
  }, [key, settings]);
  return enforced && enforced.key === key && enforced.settings === settings ? enforced.risk : local;
}

// ---------------------------------------------------------------------------------------------
// Tool-server status

export interface McpServerStatusState {
  servers: Record<string, string>;
  setServer(name: string, status: string | null | undefined): void;
  reset(): void;
}

export const useMcpServerStatus = create<McpServerStatusState>()((set) => ({
  servers: {},
  setServer: (name, status) => set((s) => ({ servers: { ...s.servers, [name]: status || 'unknown' } })),
  reset: () => set({ servers: {} }),
}));

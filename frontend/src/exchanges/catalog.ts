// The service's remote description of the venues it connects (names, help links, paper support,
// fields, guides), kept in browser storage between runs and laid over the local venue data, and
// the list of the service's outbound addresses that users allow on their API keys.
import { useMemo } from 'react';
import { create } from 'zustand';
import { getBackendConfig } from '../core/backend';
import { apiUrl, isObject, send } from '../core/bridge/http';
import { apiBase, BUILTIN_STATIC_IPS } from '../core/endpoints';
import { readStorage, writeStorage } from '../core/storage';
import type { ConnectGuide } from './guides';
import { mergeCatalog, venueConnectMeta, type VenueConnectMeta } from './venueConnectMeta';

export interface CatalogLinks {
  url?: string;
  hint?: string;
}

export interface CatalogEntry {
  id: string;
  name?: string;
  live?: CatalogLinks;
  paper?: CatalogLinks & { support?: string };
  hidden?: boolean;
  comingSoon?: boolean;
  fields?: Array<{ key: string; [k: string]: unknown }>;
  brokerExamples?: string;
  guide?: { live?: ConnectGuide; paper?: ConnectGuide };
  ctraderGuide?: { live?: ConnectGuide; paper?: ConnectGuide };
  [key: string]: unknown;
}

export const CATALOG_STORAGE_KEY = 'orbeline.exchange-catalog.v1';
export const CATALOG_MAX_AGE_MS = 300_000;
export const CATALOG_TIMEOUT_MS = 8_000;

export interface CatalogState {
  entries: Record<string, CatalogEntry>;
  ctraderSignIn: boolean;
  loadedAt: number | null;
  load(): Promise<void>;
  fetchStaticIps(): Promise<string[]>;
}

function storedEntries(): Record<string, CatalogEntry> {
  const text = readStorage(CATALOG_STORAGE_KEY);
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    const entries = isObject(parsed) ? parsed.entries : undefined;
    return isObject(entries) ? (entries as Record<string, CatalogEntry>) : {};
  } catch {
    return {};
  }
}

let fetchedIps: string[] | null = null;

export const useExchangeCatalog = create<CatalogState>()((set, get) => ({
  entries: storedEntries(),
  ctraderSignIn: false,
  loadedAt: null,

  async load() {
    const { loadedAt } = get();
    if (loadedAt !== null && Date.now() - loadedAt < CATALOG_MAX_AGE_MS) return;
    try {
      // Public data: no token, and on the desktop not through the shell either.
      const reply = await send(apiUrl('/exchanges/catalog'), { timeoutMs: CATALOG_TIMEOUT_MS });
      if (!reply.ok) return;
      const body: unknown = JSON.parse(reply.text);
      if (!isObject(body) || body.ok !== true || body.version !== 1 || !Array.isArray(body.exchanges)) return;
      const entries: Record<string, CatalogEntry> = {};
      for (const entry of body.exchanges) {
        if (isObject(entry) && typeof entry.id === 'string' && entry.id !== '') entries[entry.id] = entry as CatalogEntry;
      }
      set({ entries, ctraderSignIn: Boolean(body.ctrader_oauth), loadedAt: Date.now() });
      writeStorage(CATALOG_STORAGE_KEY, JSON.stringify({ entries }));
    } catch (err) {
      console.warn('[exchangeCatalog] load failed, using local metadata', err);
    }
  },

  async fetchStaticIps() {
    if (fetchedIps) return fetchedIps;
    const base = (getBackendConfig().apiBaseUrl ?? apiBase).replace(/\/$/, '');
    try {
      const reply = await send(`${base}/exchanges/static-ip`);
      const body: unknown = reply.ok ? JSON.parse(reply.text) : null;
      const ips = isObject(body) && Array.isArray(body.ips) ? body.ips.filter((ip): ip is string => typeof ip === 'string' && ip !== '') : [];
      if (ips.length > 0) {
        fetchedIps = ips;
        return ips;
      }
    } catch {
      // the built-in pair stands in
    }
    return [...BUILTIN_STATIC_IPS];
  },
}));

/** The catalogue's operations for code outside components. */
export const exchangeCatalog = {
  load: () => useExchangeCatalog.getState().load(),
  fetchStaticIps: () => useExchangeCatalog.getState().fetchStaticIps(),
  entry: (id: string): CatalogEntry | undefined => {
    const entries = useExchangeCatalog.getState().entries;
    return Object.hasOwn(entries, id) ? entries[id] : undefined;
  },
};

/** For tests: forgets the fetched addresses. */
export function resetCatalogModule(): void {
  fetchedIps = null;
}

/** The local venue table with the service's catalogue laid over it. */
export function useMergedVenues(): Record<string, VenueConnectMeta> {
  const entries = useExchangeCatalog((s) => s.entries);
  return useMemo(() => mergeCatalog(venueConnectMeta, entries), [entries]);
}

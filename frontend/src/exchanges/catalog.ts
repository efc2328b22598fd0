// The service's remote description of the venues it connects (names, help links, paper support,
// fields, guides), kept in browser storage between runs and laid over the local venue data, and
// the list of the service's outbound addresses that users allow on their API keys.
import { useMemo } from 'react';
import { z } from '../core/zod';
import { create } from 'zustand';
import { getBackendConfig } from '../core/backend';
import { apiUrl, isObject, send } from '../core/bridge/http';
import { apiBase, BUILTIN_STATIC_IPS } from '../core/endpoints';
import { listOf, optionalFlag, optionalText, readList, readRecord, textList } from '../core/schema';
import { readStorage, writeStorage } from '../core/storage';
import type { ConnectGuide, GuideStep } from './guides';
import { mergeCatalog, venueConnectMeta, type VenueConnectMeta } from './venueConnectMeta';

export interface CatalogLinks {
  url?: string;
  hint?: string;
}

export interface GuidesByMode {
  live?: ConnectGuide;
  paper?: ConnectGuide;
}

export interface CatalogEntry {
  id: string;
  name?: string;
  live?: CatalogLinks;
  paper?: CatalogLinks & { support?: string };
  hidden?: boolean;
  comingSoon?: boolean;
  fields?: Array<{ key: string }>;
  brokerExamples?: string;
  guide?: GuidesByMode;
  ctraderGuide?: GuidesByMode;
}

// The catalogue as the front end reads it: members of the wrong type are dropped, so the local
// venue data stands in for them; a guide keeps its readable steps, and one without any is dropped.

const guideStep: z.ZodType<GuideStep> = z.object({
  kind: z.string().catch('info'),
  title: z.string(),
  detail: optionalText,
  url: optionalText,
  urlLabel: optionalText,
});

const guide: z.ZodType<ConnectGuide | undefined> = z
  .object({
    intro: optionalText,
    steps: listOf(guideStep, 'exchangeCatalog guide steps', 50),
    permissions: z.object({ on: textList(), off: textList() }).optional().catch(undefined),
    ipWhitelist: optionalFlag,
    withdrawCheck: optionalText,
  })
  .transform((g) => (g.steps.length > 0 ? g : undefined))
  .optional()
  .catch(undefined);

const guides: z.ZodType<GuidesByMode | undefined> = z.object({ live: guide, paper: guide }).optional().catch(undefined);

const links = z.object({ url: optionalText, hint: optionalText }).optional().catch(undefined);

const catalogEntry: z.ZodType<CatalogEntry> = z.object({
  id: z.string().min(1),
  name: optionalText,
  live: links,
  paper: z.object({ url: optionalText, hint: optionalText, support: optionalText }).optional().catch(undefined),
  hidden: optionalFlag,
  comingSoon: optionalFlag,
  fields: z.unknown().transform((v) => (Array.isArray(v) ? readList(v, z.object({ key: z.string() }), 'exchangeCatalog fields', 50) : undefined)).optional(),
  brokerExamples: optionalText,
  guide: guides,
  ctraderGuide: guides,
});


const ctraderFlag = z.object({ ctrader_oauth: z.boolean() });

/** The readable entries of a catalogue list, keyed by id (a later entry replaces an earlier one). */
export function readCatalogEntries(list: unknown): Record<string, CatalogEntry> {
  const entries: Record<string, CatalogEntry> = {};
  for (const entry of readList(list, catalogEntry, 'exchangeCatalog entries')) entries[entry.id] = entry;
  return entries;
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
    // Stored by an earlier run, perhaps from a malformed answer: read like a fresh one.
    return isObject(entries) ? readCatalogEntries(Object.values(entries)) : {};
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
      const entries = readCatalogEntries(body.exchanges);
      // The cTrader sign-in flag: absent is off; one that is no boolean is refused and changes nothing.
      const offer = body.ctrader_oauth === undefined ? { ctrader_oauth: false } : readRecord(body, ctraderFlag, 'exchangeCatalog cTrader flag');
      set({ entries, ctraderSignIn: offer ? offer.ctrader_oauth : get().ctraderSignIn, loadedAt: Date.now() });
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

// The agent's model: the backend's catalogue (with a built-in fallback), the user's choice and the
// models pinned to the header's dropdown, kept locally and on the backend.
import { create } from 'zustand';
import { getBackendConfig, getCurrentUserEmail, userScopedKey } from '../core/backend';
import { apiGet, isObject, send, withSlash } from '../core/bridge/http';
import { translate } from '../core/i18n/store';
import { invoke, isDesktop } from '../core/shellBridge';
import { readStorage, writeStorage } from '../core/storage';
import { readList } from '../core/schema';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { z } from '../core/zod';

export interface ModelInfo {
  slug: string;
  display: string;
  provider: string;
  cloud: string;
  iconKey?: string;
  description: string;
  sortOrder: number;
}

export const DEFAULT_MODEL = 'gemini-3.8-flash';
export const MAX_PINNED_MODELS = 5;
export const MODEL_KEY = 'orbeline.model';
export const LAST_MODEL_KEY = 'orbeline.model.last';
export const PINNED_MODELS_KEY = 'orbeline.pinned-models';
const CATALOGUE_TIMEOUT_MS = 8_000;

export const BUILTIN_MODELS: readonly ModelInfo[] = [
  {
    slug: DEFAULT_MODEL,
    display: 'Gemini 3.8 Flash',
    provider: 'google',
    cloud: 'vertex',
    iconKey: 'gemini',
    description: translate('model.desc_gemini_flash', 'Fast and cost-efficient for real-time queries'),
    sortOrder: 1,
  },
];

export const MODEL_PROVIDER_ORDER = [
  'anthropic', 'google', 'openai', 'xai', 'moonshot', 'meta', 'amazon', 'mistral', 'deepseek', 'qwen',
] as const;

export const MODEL_PROVIDER_NAMES: Readonly<Record<string, string>> = {
  anthropic: 'Anthropic',
  google: 'Google',
  openai: 'OpenAI',
  meta: 'Meta',
  amazon: 'Amazon',
  mistral: 'Mistral AI',
  deepseek: 'DeepSeek',
  qwen: 'Qwen',
  xai: 'xAI',
  moonshot: 'Moonshot AI',
};

// The catalogue's descriptions come in English: the models it is known to list are described in
// the user's language, any other by the catalogue's own text.
const DESCRIPTIONS: Readonly<Record<string, () => string>> = {
  'gemini-3.8-flash': () => translate('model.desc_gemini_flash', 'Fast and cost-efficient for real-time queries'),
  'gemini-3.8-pro': () => translate('model.desc_gemini_pro', 'Deep reasoning over long market context'),
  'claude-sonnet-5': () => translate('model.desc_claude_sonnet', 'Careful analysis and clear trade plans'),
  'claude-haiku-5': () => translate('model.desc_claude_haiku', 'Quick answers at low cost'),
  'gpt-6': () => translate('model.desc_gpt', 'General-purpose reasoning'),
  'grok-5': () => translate('model.desc_grok', 'Real-time news awareness'),
  'kimi-k3': () => translate('model.desc_kimi', 'Long documents and filings'),
  'llama-5-70b': () => translate('model.desc_llama', 'Open weights, steady and cheap'),
  'nova-pro-2': () => translate('model.desc_nova', 'Balanced speed and depth'),
  'mistral-large-3': () => translate('model.desc_mistral', 'Multilingual research'),
};

/** A model's description in the user's language where the model is known, else as the catalogue gave it. */
export function modelDescription(model: Pick<ModelInfo, 'slug' | 'description'>): string {
  return Object.hasOwn(DESCRIPTIONS, model.slug) ? DESCRIPTIONS[model.slug]!() : model.description;
}

export function findModel(slug: string | null | undefined, models: readonly ModelInfo[] = BUILTIN_MODELS): ModelInfo | undefined {
  return models.find((m) => m.slug === slug);
}

/** Texts of a stored or received list, at most the first five; null for anything but a list. */
function pinList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((v): v is string => typeof v === 'string').slice(0, MAX_PINNED_MODELS);
}

function readPins(key: string): string[] | null {
  const raw = readStorage(key);
  if (raw === null) return null;
  try {
    return pinList(JSON.parse(raw));
  } catch {
    return null;
  }
}

// A model without its id is skipped (reported once); other members of the wrong type take their default.
const modelSchema = z.object({
  id: z.string(),
  display: z.string().catch(''),
  company: z.string().catch(''),
  cloud: z.string().catch(''),
  description: z.string().catch(''),
  sortOrder: z.number().catch(0),
  iconKey: z.string().optional().catch(undefined),
}).transform((record): ModelInfo => {
  const info: ModelInfo = {
    slug: record.id,
    display: record.display || record.id,
    provider: record.company.toLowerCase(),
    cloud: record.cloud,
    description: record.description,
    sortOrder: record.sortOrder,
  };
  if (record.iconKey) info.iconKey = record.iconKey;
  return info;
});

/** The readable models of the catalogue. */
export function readModels(value: unknown): ModelInfo[] {
  return readList(value, modelSchema, 'model catalogue');
}

/** The browser's base and token, or null when either is missing (the request is then not sent). */
function browserTarget(): { base: string; token: string } | null {
  const { apiBaseUrl, authToken } = getBackendConfig();
  if (!apiBaseUrl || !authToken) return null;
  return { base: apiBaseUrl.replace(/\/$/, ''), token: authToken };
}

async function browserGet(path: string): Promise<{ ok: boolean; status: number; body: unknown } | null> {
  const target = browserTarget();
  if (!target) return null;
  const reply = await send(target.base + withSlash(path), { token: target.token, timeoutMs: CATALOGUE_TIMEOUT_MS });
  let body: unknown = null;
  try {
    body = JSON.parse(reply.text);
  } catch {
    body = null;
  }
  return { ok: reply.ok, status: reply.status, body };
}

async function fetchCatalogue(): Promise<unknown> {
  if (isDesktop()) return apiGet('/llm/models');
  const reply = await browserGet('/llm/models');
  if (!reply) return null;
  if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
  return reply.body;
}

async function readRemotePins(): Promise<string[]> {
  try {
    let answer: unknown;
    if (isDesktop()) answer = await apiGet('/state/model-pins');
    else {
      const reply = await browserGet('/state/model-pins');
      if (!reply?.ok) return [];
      answer = reply.body;
    }
    if (!isObject(answer) || answer.ok !== true) return [];
    return pinList(answer.pinned) ?? [];
  } catch {
    return [];
  }
}

function writeRemotePins(pinned: readonly string[]): void {
  if (getCurrentUserEmail() === null) return;
  const body = { pinned: [...pinned] };
  if (isDesktop()) {
    invoke('api_post', { path: '/state/model-pins', body }).catch(() => undefined);
    return;
  }
  const target = browserTarget();
  if (!target) return;
  fetch(`${target.base}/state/model-pins`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${target.token}` },
    body: JSON.stringify(body),
  }).catch(() => undefined);
}

function savePins(pinned: readonly string[]): void {
  writeStorage(userScopedKey(PINNED_MODELS_KEY), JSON.stringify(pinned));
  writeRemotePins(pinned);
}

function storeSlug(slug: string): void {
  writeStorage(userScopedKey(MODEL_KEY), slug);
  writeStorage(LAST_MODEL_KEY, slug);
}

function tellShell(slug: string): void {
  // Not every shell knows the command yet; the front end's choice stands either way.
  if (isDesktop()) invoke('set_model', { model: slug }).catch(() => undefined);
}

type PickListener = (slug: string) => void;
const pickListeners: PickListener[] = [];

export function onModelPicked(listener: PickListener): () => void {
  pickListeners.push(listener);
  return () => {
    const at = pickListeners.indexOf(listener);
    if (at >= 0) pickListeners.splice(at, 1);
  };
}

/** The open conversation, as far as the model switch line needs it. */
export interface ChatLineSink {
  hasItems(): boolean;
  push(item: { id: string; kind: 'system'; text: string }): void;
}

let chatSink: (() => ChatLineSink | Promise<ChatLineSink>) | null = null;
let switchLines = 0;

/** The chat stream registers itself, so picking a model can note the switch in the open conversation. */
export function setChatLineSink(load: (() => ChatLineSink | Promise<ChatLineSink>) | null): void {
  chatSink = load;
}

async function noteSwitch(from: string, to: string): Promise<void> {
  const load = chatSink;
  if (!load) return;
  const models = useModelStore.getState().getModels();
  const name = (slug: string) => findModel(slug, models)?.display ?? slug;
  const sink = await load();
  if (!sink.hasItems()) return;
  switchLines += 1;
  sink.push({
    id: `model-switch-${switchLines}`,
    kind: 'system',
    text: translate('chat.switched_model', 'Switched model · {from} → {to}', { from: name(from), to: name(to) }),
  });
}

export interface ModelState {
  slug: string;
  defaultSlug: string;
  chatSlug: string | null;
  pinned: string[];
  models: ModelInfo[] | null;
  loading: boolean;
  setSlug(slug: string): void;
  showChatModel(chatModel: string | null): void;
  restoreDefault(slug: string): void;
  togglePin(slug: string): void;
  loadPins(): Promise<void>;
  fetchModels(): Promise<void>;
  getModels(): readonly ModelInfo[];
}

const storedModel = readStorage(MODEL_KEY) || readStorage(LAST_MODEL_KEY) || DEFAULT_MODEL;
const storedPins = readPins(PINNED_MODELS_KEY) ?? [DEFAULT_MODEL];
let pinsLoadedFor: string | null = null;

export const useModelStore = create<ModelState>()((set, get) => ({
  slug: storedModel,
  defaultSlug: storedModel,
  chatSlug: null,
  pinned: storedPins,
  models: null,
  loading: false,

  setSlug(slug) {
    const previous = get().slug;
    storeSlug(slug);
    let pinned = get().pinned;
    if (!pinned.includes(slug)) {
      if (pinned.length < MAX_PINNED_MODELS) pinned = [...pinned, slug];
      // Full: the model being replaced gives up its pin; when it holds none, the oldest pin does,
      // so the list never grows past the limit.
      else if (pinned.includes(previous)) pinned = [...pinned.filter((p) => p !== previous), slug];
      else pinned = [...pinned.slice(1), slug];
      savePins(pinned);
    }
    set((s) => ({ slug, defaultSlug: slug, pinned, chatSlug: s.chatSlug === null ? null : slug }));
    for (const listener of [...pickListeners]) {
      try {
        listener(slug);
      } catch (err) {
        console.error('[modelStore] pick listener failed:', err);
      }
    }
    tellShell(slug);
    if (previous && previous !== slug) noteSwitch(previous, slug).catch(() => undefined);
  },

  showChatModel(chatModel) {
    const { models, defaultSlug, slug, chatSlug } = get();
    const usable = (s: string | null): s is string => s !== null && (models === null || models.some((m) => m.slug === s));
    const active = usable(chatModel) ? chatModel : defaultSlug;
    if (slug !== active || chatSlug !== chatModel) set({ slug: active, chatSlug: chatModel });
  },

  restoreDefault(slug) {
    storeSlug(slug);
    set((s) => ({ defaultSlug: slug, slug: s.chatSlug ?? slug }));
  },

  togglePin(slug) {
    const { pinned, slug: active } = get();
    if (slug === active) return;
    const has = pinned.includes(slug);
    if (!has && pinned.length >= MAX_PINNED_MODELS) return;
    const next = has ? pinned.filter((p) => p !== slug) : [...pinned, slug];
    savePins(next);
    set({ pinned: next });
  },

  async loadPins() {
    const user = getCurrentUserEmail();
    if (user === null || pinsLoadedFor === user) return;
    pinsLoadedFor = user;
    const tag = userTag();
    const local = readPins(userScopedKey(PINNED_MODELS_KEY)) ?? [];
    if (local.length > 0) set({ pinned: local });
    const remote = await readRemotePins();
    if (!sameUser(tag) || getCurrentUserEmail() !== user) return;
    if (remote.length > 0) {
      set({ pinned: remote });
      writeStorage(userScopedKey(PINNED_MODELS_KEY), JSON.stringify(remote));
    } else if (local.length > 0) writeRemotePins(local);
  },

  async fetchModels() {
    const tag = userTag();
    set({ loading: true });
    await get().loadPins().catch(() => undefined);
    let answer: unknown;
    try {
      answer = await fetchCatalogue();
    } catch {
      if (sameUser(tag)) set({ loading: false });
      return;
    }
    // The pins checked below would be the next user's, saved in their account.
    if (!sameUser(tag)) return;
    if (!isObject(answer) || answer.ok !== true || !Array.isArray(answer.models)) {
      set({ loading: false });
      return;
    }
    const models = readModels(answer.models);
    // Nothing readable: the catalogue shown stays as it was.
    if (models.length === 0 && answer.models.length > 0) {
      set({ loading: false });
      return;
    }
    set({ models, loading: false });
    // A model left out (unreadable, or past the list's limit) may still be offered: the pins and
    // the choice are kept until a catalogue read whole says otherwise.
    if (models.length !== answer.models.length) {
      get().showChatModel(get().chatSlug);
      return;
    }

    const pinned = get().pinned;
    const kept = pinned.filter((p) => models.some((m) => m.slug === p));
    if (kept.length !== pinned.length) {
      savePins(kept);
      set({ pinned: kept });
    }

    const { defaultSlug } = get();
    if (!findModel(defaultSlug, models)) {
      const fallback = findModel(DEFAULT_MODEL, models) ?? models[0];
      if (fallback && fallback.slug !== defaultSlug) {
        get().restoreDefault(fallback.slug);
        tellShell(fallback.slug);
      }
    }
    get().showChatModel(get().chatSlug);
  },

  getModels() {
    return get().models ?? BUILTIN_MODELS;
  },
}));

// The choice and the pins of the user now signed in, as this device keeps them; the catalogue is
// fetched again for them.
registerUserReset('useModelStore', () => {
  pinsLoadedFor = null;
  const slug = readStorage(userScopedKey(MODEL_KEY)) || DEFAULT_MODEL;
  useModelStore.setState({
    slug,
    defaultSlug: slug,
    chatSlug: null,
    pinned: readPins(userScopedKey(PINNED_MODELS_KEY)) ?? [DEFAULT_MODEL],
    models: null,
    loading: false,
  });
});

/** For tests: forget which user's pins were loaded. */
export function resetModelPinsLoad(): void {
  pinsLoadedFor = null;
}

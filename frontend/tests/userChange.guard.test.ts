// Every store in the front end either forgets the signed-in user when the user changes or is listed
// here, with the reason it holds nothing of a user's. A new store fails this test until it does one
// or the other.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..', 'src');

/** Stores (by name) and module-level caches (by "file:name") that hold no user data. */
const HOLDS_NO_USER_DATA: Record<string, string> = {
  useAuthStore: 'the session itself: its change is what runs the resets',
  useI18n: 'the language of this device',
  useTheme: 'the colour theme of this device',
  useSounds: 'sound settings of this device',
  usePrivacy: 'whether this device hides balances',
  usePanels: 'the panel layout of this window',
  useHeaderLevel: 'how far the header has collapsed',
  useOnline: 'whether this machine is online',
  useOpenModals: 'a count of open dialogs',
  useHolidayLook: 'the season of the calendar',
  useUpdater: 'updates of the program itself',
  useTour: 'the guided tour of this window',
  useFeedbackPrompt: 'counters of this device for the feedback prompt',
  useVoiceInput: "this device's dictation setting; the service's flag is read again on every status tick",
  useMcpServerStatus: 'status lights of the local agent, which restarts on the new profile and reports again',
  useExchangeCatalog: 'the public catalogue of venues and the service addresses',
  useLivePrices: 'public market prices',
  useToasts: 'short messages that close by themselves',
  useConfirm: 'a question on screen, answered by whoever is at the keyboard; it holds no data',
  'core/format/intl.ts:currencyFormats': 'number formatters',
  'core/format/intl.ts:numberFormats': 'number formatters',
  'core/format/intl.ts:decimalMarks': 'number formatters',
  'core/format/money.ts:rangeFormats': 'number formatters',
  'core/format/money.ts:quantityFormats': 'number formatters',
  'core/i18n/dictionaries.ts:sources': 'translation dictionaries',
  'core/i18n/dictionaries.ts:parsed': 'translation dictionaries',
  'core/i18n/dictionaries.ts:loaders': 'translation dictionaries',
  'core/i18n/dictionaries.ts:loading': 'translation dictionaries',
  'core/sounds/player.ts:buffers': 'decoded sounds',
  'core/sounds/player.ts:lastStart': 'when each sound last played',
  'core/prices/store.ts:pending': 'public market prices',
  'core/prices/store.ts:lastServerAt': 'public market prices',
  'core/prices/store.ts:lastTradeAt': 'public market prices',
  'core/live/targets.ts:registrationListeners': 'listeners, not data',
  'core/bridge/queries.ts:listeners': 'listeners, not data',
  'core/live/sentinelWatch.ts:watchers': 'fetch loops of mounted panels, which hold no data themselves',
  'sentinel/chat/reports.ts:listeners': 'listeners, not data',
  'core/activity.ts:touched': 'which areas of the window were used since the last report',
  'agent/sessions.ts:switchListeners': 'listeners, not data',
  'core/schema.ts:reported': 'which unreadable-record notes were already logged',
  useDialogStack: 'the dialogs open in this window; a dialog tied to the user closes itself at a change of user',
  'chat/chatAdapters.ts:views': 'chat screens other areas registered',
  'chat/chatAdapters.ts:adapterListeners': 'listeners, not data',
  'chat/chatTime.ts:listeners': 'listeners, not data',
  'chat/composerExtras.ts:extras': 'composer controls other areas registered',
  'chat/nearView.ts:watches': 'observers of the rows on screen, not data',
  'charts/drawings/store.ts:listeners': 'listeners, not data',
  'chat/cards/marketFormat.ts:priceFormats': 'number formats by locale and decimals',
  useCommandPalette: 'whether the command palette is open',
};

/** Module-level caches emptied by the reset of the store they serve (cache key: that store's reset). */
const RESET_WITH_STORE: Record<string, string> = {
  'agent/agentStream.ts:stoppedIds': 'useAgentStream',
  'agent/agentStream.ts:appliedActions': 'useAgentStream',
  'agent/agentStream.ts:streams': 'useAgentStream',
  // Keyed by the stream's items: gone with them.
  'agent/agentStream.ts:rawUserText': 'useAgentStream',
  useAutoEngineStatus: 'useAutoRunStore',
  'automode/runStore.ts:polls': 'useAutoRunStore',
  'automode/cloudReport.ts:reportedRunning': 'autoModeReport',
  'automode/cloudReport.ts:reportedEnded': 'autoModeReport',
  // Status fetches after an instruction: cleared with the Sentinel's record.
  'sentinel/store.ts:refetchTimers': 'useSentinelStore',
  'sentinel/chat/reports.ts:cache': 'sentinelReportCache',
  'sentinel/chat/noticed.ts:memories': 'sentinelNoticedLines',
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

const ZUSTAND_STORE = /^(?:export )?const (\w+)\s*=\s*create\b/gm;
const EMPTY_COLLECTION = /^(?:export )?(?:const|let) (\w+)(?::[^=\n]+)?\s*=\s*new (?:Map|Set|WeakMap)(?:<[^\n]*>)?\(\);/gm;
const EMPTY_LITERAL = /^let (\w+)(?::[^=\n]+)?\s*=\s*(?:\[\]|\{\});/gm;
const REGISTRATION = /register(?:User|Store)Reset\(\s*'([^']+)'/g;

interface Found {
  key: string;
  file: string;
  name: string;
}

function scan(): { found: Found[]; registered: Map<string, Set<string>> } {
  const found: Found[] = [];
  const registered = new Map<string, Set<string>>();
  for (const path of sourceFiles(SRC)) {
    const file = relative(SRC, path).split('\\').join('/');
    const text = readFileSync(path, 'utf8');
    if (/from 'zustand'/.test(text)) {
      for (const m of text.matchAll(ZUSTAND_STORE)) found.push({ key: m[1]!, file, name: m[1]! });
    }
    for (const pattern of [EMPTY_COLLECTION, EMPTY_LITERAL]) {
      for (const m of text.matchAll(pattern)) found.push({ key: `${file}:${m[1]}`, file, name: m[1]! });
    }
    const names = new Set([...text.matchAll(REGISTRATION)].map((m) => m[1]!));
    if (names.size > 0) registered.set(file, names);
  }
  return { found, registered };
}

describe('stores and the signed-in user', () => {
  const { found, registered } = scan();
  const allRegistered = new Set([...registered.values()].flatMap((names) => [...names]));

  it('finds the stores it guards', () => {
    // A scan that stopped matching would pass for ever.
    expect(found.map((f) => f.key)).toEqual(expect.arrayContaining(['useTradingState', 'useAuthStore', 'shell/root/approvals.ts:waiting']));
  });

  it('every store registers a reset or is listed as holding no user data', () => {
    const uncovered = found.filter((f) => {
      if (Object.hasOwn(HOLDS_NO_USER_DATA, f.key)) return false;
      if (Object.hasOwn(RESET_WITH_STORE, f.key)) return !registered.get(f.file)?.has(RESET_WITH_STORE[f.key]!);
      // A store by its name anywhere; a module's own cache by its name in that module.
      return f.key === f.name ? !allRegistered.has(f.name) : !registered.get(f.file)?.has(f.name);
    });
    expect(uncovered.map((f) => `${f.key} (${f.file})`)).toEqual([]);
  });

  it('lists only stores that exist and are not also reset, each with its reason', () => {
    const keys = new Set(found.map((f) => f.key));
    const stale = Object.keys(HOLDS_NO_USER_DATA).filter((key) => !keys.has(key) || allRegistered.has(key));
    expect(stale).toEqual([]);
    for (const reason of Object.values(HOLDS_NO_USER_DATA)) expect(reason.trim()).not.toBe('');
  });
});

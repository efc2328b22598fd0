// Every store and module-level value of the front end (found by parsing the sources: each module
// binding that can be reassigned, each container or instance it keeps or fills, each zustand store)
// is cleared by a registered user-change reset, or is listed here with the reason it holds nothing of
// a user's. A new one fails this test until it does one or the other; a reset that does not touch
// the value does not count.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ModuleState, storageUses, type ModuleValue, type Source } from './support/moduleState';

const SRC = join(__dirname, '..', 'src');

/** Stores (by name) and module-level values (by "file:name") that hold no user data, or none a reset could reach. */
const HOLDS_NO_USER_DATA: Record<string, string> = {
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
  useExchangeCatalog: 'the public catalogue of venues and the service addresses',
  useLivePrices: 'public market prices',
  useToasts: 'short messages that close by themselves',
  'core/format/intl.ts:formats': 'number formatters',
  'core/format/intl.ts:decimalMarks': 'number formatters',
  'core/i18n/dictionaries.ts:sources': 'translation dictionaries',
  'core/i18n/dictionaries.ts:parsed': 'translation dictionaries',
  'core/i18n/dictionaries.ts:loaders': 'translation dictionaries',
  'core/i18n/dictionaries.ts:loading': 'translation dictionaries',
  'core/sounds/player.ts:buffers': 'decoded sounds',
  'core/sounds/player.ts:lastStart': 'when each sound last played',
  'core/sounds/player.ts:suspendTimer': 'when the audio context is next suspended',
  'core/sounds/player.ts:quietAt': 'when the last sound ends',
  'core/prices/store.ts:pending': 'public market prices',
  'core/prices/store.ts:lastServerAt': 'public market prices',
  'core/prices/store.ts:lastTradeAt': 'public market prices',
  'core/prices/store.ts:beatCancel': 'a scheduled write of public market prices',
  'core/restingBeat.ts:due': 'callbacks waiting for the next beat, not data',
  'core/restingBeat.ts:timer': 'the timer of the next beat',
  'core/restingBeat.ts:shown': 'callbacks waiting for the window to be shown, not data',
  'core/restingBeat.ts:watching': 'whether the visibility listener is attached',
  'core/live/targets.ts:registrationListeners': 'listeners, not data',
  'core/bridge/queries.ts:listeners': 'listeners, not data',
  'core/live/sentinelWatch.ts:watchers': 'fetch loops of mounted panels, which hold no data themselves',
  'sentinel/chat/reports.ts:listeners': 'listeners, not data',
  'agent/sessions.ts:switchListeners': 'listeners, not data',
  useDialogStack: 'the dialogs open in this window; a dialog tied to the user closes itself at a change of user',
  'chat/chatAdapters.ts:views': 'chat screens other areas registered',
  'chat/chatAdapters.ts:adapterListeners': 'listeners, not data',
  'chat/chatTime.ts:listeners': 'listeners, not data',
  'core/format/clock.ts:beats': 'the shared clock: its timers, their listeners and the time it last read',
  'core/format/clock.ts:subscribers': 'subscribe functions of the clock, not data',
  'core/format/clock.ts:watchingVisibility': 'a flag',
  'chat/composerExtras.ts:extras': 'composer controls other areas registered',
  'chat/nearView.ts:watches': 'observers of the rows on screen, not data',
  'charts/drawings/store.ts:listeners': 'listeners, not data',
  useCommandPalette: 'whether the command palette is open',
  // Module bindings of the sign-in binding itself, whose change runs the resets.
  'account/auth.ts:epoch': 'the sign-in binding itself',
  'account/auth.ts:retryTimer': 'the sign-in binding itself',
  'account/auth.ts:stopWatchdog': 'the sign-in binding itself',
  'account/auth.ts:connectedCacheHook': 'the sign-in binding itself',
  'account/auth.ts:heldUser': 'the sign-in binding itself',
  'account/auth.ts:profileQueue': 'the sign-in binding itself',
  'account/auth.ts:firstAnswer': 'the sign-in binding itself',
  'core/backend.ts:currentUserEmail': 'who is signed in: set by the sign-in binding at every change',
  'core/userChange.ts:generation': 'the registry itself',
  'core/userChange.ts:entries': 'the registry itself',
  'core/userChange.ts:leaving': 'the registry itself',
  'core/userChange.ts:beforeSignOut': 'the registry itself',
  'core/bridge/market.ts:priceReports': 'which refused-price notes were already logged',
  'exchanges/connections.ts:cachedOwner': "whose stored list is kept: checked and cleared by the sign-in binding's hook at every change",
  // Timers, flags, counters, loaders and hooks.
  'account/models.ts:chatSink': 'a hook into the chat, not data',
  'account/models.ts:switchLines': 'a counter of lines written',
  'account/models.ts:pickListeners': 'listeners, not data',
  'agent/agentQuestions.ts:watching': 'whether the watcher is installed',
  'agent/agentStream.ts:counter': 'an id counter',
  'agent/agentStream.ts:listening': 'whether the listeners are installed',
  'agent/agentStream.ts:lastCurrentId': 'the conversation shown, followed from the sessions store',
  'agent/approvalGate.ts:respond': 'the responder the agent client installs',
  'agent/approvalGate.ts:screens': 'screens other areas registered',
  'agent/approvalGate.ts:withdrawListeners': 'listeners, not data',
  'agent/agentQuestions.ts:withdrawListeners': 'listeners, not data',
  'agent/cloudSync.ts:flushing': 'a flag',
  'agent/cloudSync.ts:wired': 'whether the listeners are installed',
  'agent/cloudSync.ts:pullTimer': 'a timer',
  'agent/sessions.ts:lastIdMs': 'the last id handed out',
  'agent/sessions.ts:programmatic': 'a flag',
  'agent/sessions.ts:programmaticTimer': 'a timer',
  'automode/cloudReport.ts:busy': 'a flag',
  'automode/runStore.ts:driverLoader': 'the engine loader',
  'automode/runStore.ts:driverQueue': 'a queue of engine loads',
  'automode/startup.ts:screening': 'a flag',
  'automode/startup.ts:following': 'a flag',
  'charts/drawings/model.ts:counter': 'an id counter',
  'charts/indicators/compute.ts:lentValues': 'plot arrays lent to a reader for one call, every value written before it is read',
  'charts/indicators/compute.ts:lentColors': 'plot colours lent to a reader for one call, every value written before it is read',
  'charts/indicators/compute.ts:lending': 'a flag',
  'charts/indicators/compute.ts:lent': 'a flag',
  'charts/indicators/compute.ts:valuesTaken': 'a counter of lent arrays in use',
  'charts/indicators/compute.ts:colorsTaken': 'a counter of lent arrays in use',
  'charts/indicators/math.ts:floats': 'scratch series of the indicator computations, every value written before it is read',
  'charts/pane/Workstation.tsx:NONE': 'a shared empty list, never filled',
  'charts/pane/clock.ts:offset': "the offset of this machine's clock",
  'charts/pane/clock.ts:known': "the offset of this machine's clock",
  'charts/pane/snapshot.ts:logo': 'the product logo',
  'charts/pane/snapshot.ts:logoReady': 'the product logo',
  'charts/stage/askAgent.ts:preparing': 'a flag',
  'charts/stage/context.ts:reader': 'the chart on screen, which reads its own store',
  'chat/Markdown.tsx:renderer': 'a loaded module',
  'chat/Markdown.tsx:loading': 'a loaded module',
  'chat/cards/register.ts:done': 'whether the cards are registered',
  'chat/chatAdapters.ts:runAdapter': 'an adapter other areas registered',
  'chat/chatAdapters.ts:sentinelAdapter': 'an adapter other areas registered',
  'chat/chatAdapters.ts:NO_RUNS': 'a shared empty list, never filled',
  'chat/chatTime.ts:now': 'the clock of the chat',
  'chat/chatTime.ts:timer': 'a timer',
  'chat/dictation/Microphone.tsx:cancelActive': 'the cancel of a dictation on screen',
  'chat/dictation/register.ts:loaded': 'a loaded module',
  'chat/links/index.ts:linked': 'whether the links are registered',
  'chat/nearView.ts:viewportWatch': 'an observer, not data',
  'core/activity.ts:lastInputAt': 'when this window last had input',
  'core/activity.ts:activityInstalled': 'whether the tracker is installed',
  'core/activity.ts:reported': 'whether this window reported itself active',
  'core/activity.ts:attentionInstalled': 'whether the tracker is installed',
  'core/activity.ts:lastSampledMove': 'when the pointer last moved',
  'core/activity.ts:providers': 'providers other areas registered',
  'core/bridge/chartCard.ts:importLoader': 'a loaded module',
  'core/bridge/chartCard.ts:loaded': 'a loaded module',
  'core/bridge/sources.ts:readers': 'readers of other stores, not data',
  'core/i18n/store.ts:changeHook': 'a hook, not data',
  'core/i18n/store.ts:lastChange': 'when the language last changed',
  'core/intents.ts:screenerOpener': 'an opener other areas registered',
  'core/live/connect.ts:disposer': "the socket's listeners; sign-out disconnects the socket",
  'core/live/store.ts:fillsTimer': 'a timer',
  'core/live/store.ts:bound': 'whether the listeners are installed',
  'core/live/targets.ts:table': 'targets other areas registered',
  'core/prices/hooks.ts:manager': 'public market prices',
  'core/prices/store.ts:flushTimer': 'public market prices',
  'core/sounds/hooks.ts:installed': 'whether the sounds are armed',
  'core/sounds/player.ts:context': 'the audio output',
  'core/sounds/player.ts:master': 'the audio output',
  'core/sounds/player.ts:lastNonTap': 'when a sound last played',
  'core/tradingState.ts:userScopeKnown': "whether the user's storage scope is set; set again by the sign-in binding",
  'core/window/modals.ts:nextDialogId': 'an id counter',
  'exchanges/catalog.ts:fetchedIps': "the service's public addresses",
  'markets/cards/BacktestCard.tsx:presses': 'a counter of presses',
  'markets/journal/data.ts:loads': 'a counter of loads',
  'agent/cloudSync.ts:timedOutListeners': 'listeners, not data',
  'core/format/money.ts:isoCurrencies': 'the currencies the runtime knows',
  'sentinel/chat/SentinelMemoryNotes.tsx:NONE': 'a shared empty list, never filled',
  'sentinel/store.ts:statusAsked': 'a counter of status requests',
  'sentinel/store.ts:armStatusFloor': 'the status count when the last arm went out',
  'markets/journal/data.ts:requestWeek': 'the request function',
  'markets/panel/usePanelData.ts:EMPTY': 'a shared empty list, never filled',
  'sentinel/NoticesBell.tsx:journalOpener': 'an opener other areas registered',
  'sentinel/screen/focus.ts:stage': 'the chart stage on screen',
  'sentinel/store.ts:chat': 'the chat adapter of the Sentinel',
  'automode/gateSeam.ts:held': 'the hold registered with the agent client, not data',
  'automode/orderGuard.ts:declinedLines': 'a counter of declined lines',
  'shell/dashboard/AccountDashboard.tsx:NONE': 'a shared empty list, never filled',
  'shell/notifications.ts:started': 'whether the notifier runs',
  'shell/notifications.ts:stopListening': 'listeners, not data',
  'shell/root/SwitchCard.tsx:goHome': 'a callback other areas registered',
  'shell/settings/useSettingsAccounts.ts:NONE': 'a shared empty list, never filled',
  'shell/update/updater.ts:pending': 'an update of the program itself',
  'charts/indicators/compute.ts:pair': 'scratch of the indicator computations, every value written before it is read',
  'charts/indicators/compute.ts:periodRange': 'scratch of the indicator computations, every value written before it is read',
  'charts/indicators/math.ts:highPair': 'scratch of the indicator computations, every value written before it is read',
  'charts/indicators/math.ts:lowPair': 'scratch of the indicator computations, every value written before it is read',
  'shell/dashboard/renderCounts.ts:renderCounts': 'render counters for the benchmark',
  // Followers of the sessions store: its reset puts the next user's list and no open conversation
  // in place, and each follower moves to them at once.
  'agent/sessions.ts:lastSaved': "the sessions store's list last saved, followed from the store",
  'agent/sessions.ts:shownModelOf': "the conversation shown, followed from the sessions store",
  // Keyed weakly by the stream's items: nothing in it can be reached once the stream's reset drops them.
  'agent/agentStream.ts:rawUserText': "the text of the stream's items, reachable only through those items",
  // The Auto Mode engine: loaded once, and told to let go of the run by the run store's reset.
  'automode/runStore.ts:driver': 'the engine the run store drives; the store\'s reset calls its reset',
  'automode/engine.ts:insomniaEngine': 'the engine itself; the run store\'s reset calls its reset',
};

// Browser storage under a key that is not the signed-in user's ("file:key" as the source writes it):
// each is this device's on purpose, or keeps its owner with it. A new one fails until its key is the
// user's (userScopedKey) or it is listed here with its reason.
const DEVICE_KEYS: Record<string, string> = {
  'account/auth.ts:AUTH_TOKEN_KEY': 'who is signed in on this browser: the sign-in itself',
  'account/auth.ts:SESSION_KEY': 'who is signed in on this browser: the sign-in itself',
  'core/backend.ts:AUTH_TOKEN_KEY': 'who is signed in on this browser: the sign-in itself',
  'core/backend.ts:SESSION_KEY': 'who is signed in on this browser: the sign-in itself',
  'core/backend.ts:BACKEND_OVERRIDE_KEY': 'the backend this device talks to',
  'account/models.ts:LAST_MODEL_KEY': "the model last picked on this device; each user's choice has a key of its own",
  'account/models.ts:MODEL_KEY': "the model picked while nobody was signed in; each user's choice has a key of its own",
  'account/models.ts:key': "a key its callers hand in: the user's pinned models",
  'agent/appServerClient.ts:CLOUD_AGENT_KEY': 'whether this device uses the cloud agent',
  'agent/sessions.ts:key': "the recovery of older keys, which skips every user's own",
  'charts/drawings/interaction.ts:TEXT_SIZE_KEY': 'the text size of drawings on this device',
  'charts/drawings/store.ts:DRAWINGS_STORAGE_KEY': "the page's copy of the drawings: emptied by the drawings' reset, claimed by the owner its sync record names",
  'charts/drawings/sync.ts:SYNC_STORAGE_KEY': 'the sync record, which names its owner and is cleared by the reset',
  'charts/pane/settings.ts:WORKSTATION_KEY': 'the chart layout of this window',
  'charts/pane/settings.ts:key': 'the chart layout of this window',
  'charts/pane/settings.ts:paneSettingsKey(paneId)': 'the chart layout of this window',
  'core/window/SplitPane.tsx:splitStorageKey(id)': 'the split sizes of this window',
  'shell/layout/panels.ts:PANELS_STORAGE_KEY': 'the panel layout of this window',
  'core/bridge/account.ts:TRADING_CONFIG_KEY': "the active venue and account of this device; the paper flag is the user's own record",
  'core/bridge/account.ts:key': "a key its callers hand in: this device's record or the user's own",
  'core/tradingState.ts:ACTIVE_ACCOUNT_KEY': 'the active venue and account of this device',
  'core/tradingState.ts:ACTIVE_EXCHANGE_KEY': 'the active venue and account of this device',
  'shell/root/startup.ts:ACTIVE_ACCOUNT_KEY': 'the active venue and account of this device',
  'shell/root/startup.ts:ACTIVE_EXCHANGE_KEY': 'the active venue and account of this device',
  'exchanges/connections.ts:ALIASES_KEY': 'the names this device gives accounts',
  'exchanges/connections.ts:CACHED_LIST_KEY': "the connection list with its owner; the sign-in binding's hook drops it for anyone else",
  'exchanges/catalog.ts:CATALOG_STORAGE_KEY': 'the public catalogue of venues',
  'core/i18n/store.ts:LANGUAGE_STORAGE_KEY': 'the language of this device',
  'core/sounds/settings.ts:SOUNDS_STORAGE_KEY': 'sound settings of this device',
  'core/theme.ts:TEXT_SIZE_STORAGE_KEY': 'the text size of this device',
  'core/theme.ts:THEME_STORAGE_KEY': 'the colour theme of this device',
  'shell/dashboard/privacy.ts:PRIVACY_KEY': 'whether this device hides balances',
  'shell/feedback/feedbackPrompt.ts:FEEDBACK_PROMPT_KEY': 'counters of this device for the feedback prompt',
  'shell/holiday/season.ts:FESTIVE_OFF_KEY': 'the holiday look of this device',
  'markets/screener/store.ts:PINS_KEY': 'pins kept before they were per user, moved to the first user who reads them',
  'markets/screener/store.ts:key': "a key its callers hand in: the user's pins or the old shared ones",
  'sentinel/notices.ts:SEEN_NOTICES_KEY': 'which notices this device already announced, by their ids',
  'shell/signin/riskWelcome.ts:RISK_WELCOME_SEEN_KEY': 'the first-run welcome of this device',
  'shell/signin/riskWelcome.ts:TOUR_COMPLETED_KEY': 'the guided tour of this device',
  'shell/signin/riskWelcome.ts:key': 'the first-run welcome and tour of this window',
  'shell/tour/tourStart.ts:TOUR_AUTOSTARTED_KEY': 'the guided tour of this device',
  'shell/tour/tourStart.ts:TOUR_COMPLETED_KEY': 'the guided tour of this device',
};

/** Storage uses whose key is neither the user's nor listed. */
function unlistedKeys(files: readonly Source[], only?: readonly string[]): string[] {
  return [...new Set(storageUses(new ModuleState(files), only).filter((u) => !u.tied && !Object.hasOwn(DEVICE_KEYS, u.key)).map((u) => u.key))];
}

/** Registered resets the user-change table has no row for yet: module caches without a reader to fill and check them by. */
const ROWS_TO_WRITE: string[] = [];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

function sources(): Source[] {
  return sourceFiles(SRC).map((path) => ({ file: relative(SRC, path).split('\\').join('/'), text: readFileSync(path, 'utf8') }));
}

function scan(files: readonly Source[]): { found: ModuleValue[]; registered: Set<string>; written: Set<string> } {
  const state = new ModuleState(files);
  const registrations = state.registrations();
  return {
    found: state.values(),
    registered: new Set(registrations.map((r) => r.name)),
    written: new Set(registrations.flatMap((r) => [...r.writes])),
  };
}

/** The stores and module state that no reset writes and that are not listed as holding no user data. */
function uncovered(files: readonly Source[]): string[] {
  const { found, written } = scan(files);
  return found
    .filter((f) => !Object.hasOwn(HOLDS_NO_USER_DATA, f.key) && !f.resetByFactory && !written.has(`${f.file}:${f.name}`))
    .map((f) => `${f.key} (${f.file})`);
}

describe('stores and the signed-in user', () => {
  const files = sources();
  const { found, registered, written } = scan(files);

  it('finds the stores it guards', () => {
    // A scan that stopped matching would pass for ever.
    expect(found.map((f) => f.key)).toEqual(expect.arrayContaining([
      'useTradingState', 'useAuthStore', 'shell/root/approvals.ts:waiting', 'charts/drawings/index.ts:chartDrawingsSync',
    ]));
  });

  it('every store registers a reset or is listed as holding no user data', () => {
    expect(uncovered(files)).toEqual([]);
  });

  // Planted module state of a user's: each fails the guard without a reset, and with a reset that
  // does not touch it; it passes once a reset clears it.
  it.each([
    ['a record filled in place', 'let cache: Record<string, { pnl: number }> = {};', 'cache = {};'],
    ['a constant record filled in place', 'export const cache: Record<string, number[]> = {};', 'for (const k of Object.keys(cache)) delete cache[k];'],
    ['a value set later', 'let lastReport: { pnl: number } | null = null;', 'lastReport = null;'],
    ['a list', 'const seen: string[] = [];', 'seen.length = 0;'],
    ['a map with a type', 'const byAccount = new Map<string, { equity: number }>();', 'byAccount.clear();'],
    ['an instance of a class', 'const memory = new TradeMemory();', 'memory.clear();'],
    ['a table written in place', "const totals = { usd: 0 };\nexport function add(n: number) { totals.usd += n; }", 'totals.usd = 0;'],
    ['two bindings in one statement', 'let first = 0, last = 0;', 'first = 0; last = 0;'],
    ['a store', "import { create } from 'zustand';\nexport const usePlanted = create(() => ({ rows: [] }));", 'usePlanted.setState({ rows: [] });'],
  ])('fails for %s until a reset clears it', (_name, text, clear) => {
    const planted = { file: 'markets/planted.ts', text };
    expect(uncovered([...files, planted]).length).toBeGreaterThan(0);
    expect(uncovered([...files, { ...planted, text: `${text}\nregisterUserReset('planted', () => undefined);` }]).length).toBeGreaterThan(0);
    expect(uncovered([...files, { ...planted, text: `${text}\nregisterUserReset('planted', () => { ${clear} });` }])).toEqual([]);
    // A reset that calls a function of the module that clears it counts too.
    expect(uncovered([...files, { ...planted, text: `${text}\nfunction forget() { ${clear} }\nregisterUserReset('planted', forget);` }])).toEqual([]);
  });

  it('keeps browser storage under keys of the signed-in user, or lists the key as this device\'s', () => {
    expect(unlistedKeys(files)).toEqual([]);
    const untied = new Set(storageUses(new ModuleState(files)).filter((u) => !u.tied).map((u) => u.key));
    expect(Object.keys(DEVICE_KEYS).filter((key) => !untied.has(key))).toEqual([]);
  });

  // Planted storage of a user's: each fails under a shared key and passes under the user's.
  it.each([
    ['the storage helpers', "writeStorage('orbeline.planted', text);", "writeStorage(userScopedKey('orbeline.planted'), text);"],
    ['localStorage', "globalThis.localStorage?.setItem(PLANTED_KEY, text);", 'globalThis.localStorage?.setItem(userScopedKey(PLANTED_KEY), text);'],
    ['sessionStorage', "window.sessionStorage.getItem('planted');", "window.sessionStorage.getItem(`planted.${userHash(email)}`);"],
    ['IndexedDB', "indexedDB.open('planted');", 'const name = userScopedKey(\'planted\');\nindexedDB.open(name);'],
  ])('finds a shared key in %s', (_name, shared, own) => {
    const planted = (text: string) => ({ file: 'markets/planted.ts', text: `export function keep(text: string) {\n${text}\n}` });
    expect(unlistedKeys([...files, planted(shared)], ['markets/planted.ts'])).toHaveLength(1);
    expect(unlistedKeys([...files, planted(own)], ['markets/planted.ts'])).toEqual([]);
  });

  // A registration the scan cannot see (built name, other helper) would escape the checks above.
  it('finds every registration a loaded page makes, and the user-change table has a row for each', async () => {
    const modules = import.meta.glob(['../src/**/*.{ts,tsx}', '!../src/main.tsx', '!../src/**/*.d.ts']);
    for (const load of Object.values(modules)) await load();
    const { registeredUserResets } = await import('../src/core/userChange');
    expect([...registeredUserResets()].sort()).toEqual([...registered].sort());
    const table = readFileSync(join(__dirname, 'userChange.test.ts'), 'utf8');
    const rows = new Set([...table.matchAll(/^ {4}name: '(\w+)',$|^ {2}wholeRow\('(\w+)'\),$/gm)].map((m) => m[1] ?? m[2]));
    expect([...registered].filter((name) => !rows.has(name)).sort()).toEqual(ROWS_TO_WRITE);
  }, 300_000);

  it('lists only values that exist and that no reset clears, each with its reason', () => {
    const keys = new Set(found.map((f) => f.key));
    const stale = Object.keys(HOLDS_NO_USER_DATA).filter((key) => {
      const value = found.find((f) => f.key === key);
      return !keys.has(key) || (value !== undefined && written.has(`${value.file}:${value.name}`));
    });
    expect(stale).toEqual([]);
    for (const reason of Object.values(HOLDS_NO_USER_DATA)) expect(reason.trim()).not.toBe('');
  });
});

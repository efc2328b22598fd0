// The one way from the screens to the shell and the backend: each operation takes its desktop
// path (a shell command) or its browser path (the backend with the bearer token, or browser
// storage), chosen on every call.
export {
  inDesktop, getWebAuthToken, apiPost, webApiGetJson, webApiPostJson, webApiDelete, openUrl,
} from './http';
export {
  getTradingConfig, setActiveExchange, setPaperMode,
  getLiveExchangeAccount, getLiveOpenOrders, getLiveOpenOrdersCounted, getLivePositions, getLivePositionsCounted, getLiveRecentTrades, getLiveTradeHistory, getLiveActivity,
  getLiveDailyPnl, UNREADABLE_DAILY_PNL, getLiveEntryPrice, getLiveEntryPrices, getLiveExchangeSnapshots,
  clearAccountCache, mt5PositionValue, getPaperExchangeSummaries, getExchangePortfolio,
} from './account';
export {
  getEquityHistory, recordEquitySnapshot, getEquitySnapshot, listPositions, recentFills, fillsByExchange,
  listConditionalOrders,
} from './portfolio';
export { killSwitchStatus, setKillSwitch, godModeStatus, activateGodMode, deactivateGodMode } from './risk';
export {
  startInsomniaRun, stopInsomniaRun, insomniaInboxSend, getInsomniaStatus, getInsomniaLogSize, readInsomniaLog,
  saveInsomniaRun, listInsomniaRuns, clearInsomniaRuns, getLocalInsomniaTicks,
} from './insomnia';
export {
  listMemories, syncMemoriesToLocal, deleteMemory, getLocalAgentRules, saveLocalAgentRules, listAllLocalAgentRules, getThreadMessages,
  syncPull, syncPush,
} from './agent';
export { provisionCloudMt5, waitForMt5Ready, stopCloudMt5, getCloudMt5Status, Mt5ConnectError, MT5_READY_TIMEOUT_MS } from './mt5';
export { getMarketQuote, getMarkPrices, getMarketCandles } from './market';
export { getChartCardData, getChartCardCandles } from './chartCard';
export { aggregateCandles, normalizeSymbol, toBinanceSymbol, toCoinbaseProductId, toKrakenPair, yahooCryptoSymbol } from './symbols';
export { usePolledQuery, invalidateAllQueries } from './queries';

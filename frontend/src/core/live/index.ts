export { createLiveSocketClient, liveSocket, type LiveMessage, type LiveSocketClient, type LiveSocketLike } from './client';
export { liveAccountKey, matchLiveAccountKey, parseLiveAccountKey } from './keys';
export { fetchLiveTicket } from './ticket';
export {
  useLiveSocket, isLiveSocketHealthy, subscribeLiveAccount, subscribeLiveKillSwitch, subscribeLiveSentinel,
  subscribeLiveThreads, subscribeLivePrices, type LiveAccountEntry,
} from './store';
export { connectLiveSocket } from './connect';
export { registerLiveTarget, type LiveTargets, type LiveTargetName, type SentinelTarget } from './targets';
export { useSentinelHoldingsWatch, useSentinelHoldingsRefresh, holdingsFingerprint } from './sentinelWatch';

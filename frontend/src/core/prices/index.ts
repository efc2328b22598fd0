export { normalizeVenue, priceKey, symbolOfPriceKey } from './keys';
export { useLivePrices, type PriceRecord, type PriceSource, type Tick, type VenueStatus } from './store';
export { createAdapters, type FeedAdapter, type ParseResult } from './adapters';
export { createPriceFeedManager, type PriceFeedManager, type PriceFeedOptions, type FeedSocket } from './manager';
export { startQuotePolling, pollQuoteOnce } from './polling';
export {
  priceFeeds, subscribeLivePrice, useLivePriceSubscriptions, useLivePrice, useLivePriceMap, setExternalFeed,
  getVenueStatus, disposePriceFeeds,
} from './hooks';

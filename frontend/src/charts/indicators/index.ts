// Indicators of the chart panes: catalogue, keys, computations, readings and chart series.
export { INDICATORS, SOURCES, PIVOT_TYPES, indicatorDef, type IndicatorDef, type ParamDef } from './catalogue';
export {
  normalizeIndicator, indicatorKey, parseIndicatorKey, parseIndicator, parseIndicatorList, indicatorMatches, addIndicator,
  removeIndicators, indicatorLabel, indicatorWarmup, defaultKey, type IndicatorSpec,
} from './keys';
export { computeIndicator, withIndicator, pivotPeriod, type Plot, type IndicatorResult } from './compute';
export { volumeProfile, type VolumeProfile, type ProfileRow } from './profile';
export { indicatorReadings, formatReading } from './readings';
export { syncIndicatorSeries, createSeriesBag, plotData, OWN_PANE_STRETCH, type IndicatorSeriesBag, type SyncOptions } from './series';

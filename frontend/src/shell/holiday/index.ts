export { FESTIVE_OFF_KEY, inHolidaySeason, seasonYear, useHolidayLook, useHolidayLookActive, useHolidaySeason } from './season';
export type { HolidayLookState } from './season';
export { AWAKE_AFTER_INPUT_MS, usePageAwake, usePageVisible, usePrefersReducedMotion, useRestingMark } from './page';
export { flakeBudget, snowflakes, snowLevelAt, useSnowLevel, visibleFlakeCount } from './snow';
export type { Snowflake } from './snow';
export { HAT_DATA_URL, HAT_HEIGHT, HAT_SVG, HAT_WIDTH } from './hat';
export { decoratedIcon, swapIconLinks, useHolidayIcon } from './icon';

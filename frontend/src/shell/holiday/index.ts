export { FESTIVE_OFF_KEY, inHolidaySeason, seasonYear, useHolidayLook, useHolidayLookActive, useHolidaySeason } from './season';
export type { HolidayLookState } from './season';
export { usePageVisible, usePrefersReducedMotion } from './page';
export { flakeBudget, snowflakes, snowLevelAt, useSnowLevel, visibleFlakeCount } from './snow';
export type { Snowflake } from './snow';
export { HAT_HEIGHT, HAT_SVG, HAT_WIDTH, HolidayHat } from './hat';
export { HatLogo } from './HatLogo';
export type { HatLogoProps } from './HatLogo';
export { decoratedIcon, swapIconLinks, useHolidayIcon } from './icon';

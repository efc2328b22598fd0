// The holiday look as the logo reads it: whether it is on and the hat picture.
import { HAT_DATA_URL, useHolidayLookActive } from '../holiday';

export function useHolidayHat(): { active: boolean; src: string | null } {
  return { active: useHolidayLookActive(), src: HAT_DATA_URL };
}

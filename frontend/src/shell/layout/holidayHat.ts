// The holiday look as the logo reads it: whether it is on and the hat picture.
export function useHolidayHat(): { active: boolean; src: string | null } {
  return { active: false, src: null };
}

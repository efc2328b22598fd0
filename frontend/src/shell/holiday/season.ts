// The holiday season (December to 6 January, local time) and the user's on/off switch for it.
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { readStorage, removeStorage, writeStorage } from '../../core/storage';

export const FESTIVE_OFF_KEY = 'orbeline.festive-off';
const SEASON_CHECK_MS = 3_600_000;

export function inHolidaySeason(date: Date = new Date()): boolean {
  const month = date.getMonth();
  return month === 11 || (month === 0 && date.getDate() <= 6);
}

/** The year the season around `date` began in: 1-6 January belong to the previous December. */
export function seasonYear(date: Date = new Date()): number {
  return date.getMonth() === 11 ? date.getFullYear() : date.getFullYear() - 1;
}

function enabledNow(): boolean {
  return readStorage(FESTIVE_OFF_KEY) !== String(seasonYear());
}

export interface HolidayLookState {
  enabled: boolean;
  setEnabled(on: boolean): void;
}

/** Switched off for one season only: the next season starts with the look on again. */
export const useHolidayLook = create<HolidayLookState>()((set) => ({
  enabled: enabledNow(),
  setEnabled(on) {
    if (on) removeStorage(FESTIVE_OFF_KEY);
    else writeStorage(FESTIVE_OFF_KEY, String(seasonYear()));
    set({ enabled: on });
  },
}));

export function useHolidaySeason(): boolean {
  const [season, setSeason] = useState(() => inHolidaySeason());
  useEffect(() => {
    const timer = setInterval(() => setSeason(inHolidaySeason()), SEASON_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
  return season;
}

export function useHolidayLookActive(): boolean {
  const season = useHolidaySeason();
  const enabled = useHolidayLook((s) => s.enabled);
  return season && enabled;
}

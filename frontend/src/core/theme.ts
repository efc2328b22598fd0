import { create } from 'zustand';
import { readStorage, writeStorage } from './storage';

export type Theme = 'dark' | 'light';

export const THEME_STORAGE_KEY = 'orbeline.theme';
export const TEXT_SIZE_STORAGE_KEY = 'vorn:font-scale';

function systemPrefersLight(): boolean {
  try {
    return typeof window !== 'undefined' && window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

/** Same rule as the page document's first script, which already painted this theme. */
export function initialTheme(): Theme {
  const stored = readStorage(THEME_STORAGE_KEY);
  if (stored === 'dark' || stored === 'light') return stored;
  return systemPrefersLight() ? 'light' : 'dark';
}

function applyTheme(theme: Theme): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  // The browser's own controls and scroll bars follow.
  root.style.colorScheme = theme;
}

function commit(theme: Theme): void {
  writeStorage(THEME_STORAGE_KEY, theme);
  applyTheme(theme);
  useTheme.setState({ theme });
}

export interface ThemeState {
  theme: Theme;
  toggle(): void;
  set(theme: Theme): void;
}

const startTheme = initialTheme();
applyTheme(startTheme);

export const useTheme = create<ThemeState>()((_, get) => ({
  theme: startTheme,
  toggle: () => commit(get().theme === 'dark' ? 'light' : 'dark'),
  set: (theme) => commit(theme),
}));

export const TEXT_SIZES = [
  { key: 'settings.font_small', label: 'Small', value: '90%' },
  { key: 'settings.font_default', label: 'Default', value: '100%' },
  { key: 'settings.font_larger', label: 'Larger', value: '110%' },
  { key: 'settings.font_large', label: 'Large', value: '120%' },
  { key: 'settings.font_largest', label: 'Largest', value: '130%' },
] as const;

export type TextSize = (typeof TEXT_SIZES)[number]['value'];

export function isTextSize(value: unknown): value is TextSize {
  return TEXT_SIZES.some((s) => s.value === value);
}

/** Sizes in root-relative units scale with the root's font size. */
export function applyTextSize(value: TextSize): void {
  if (typeof document !== 'undefined') document.documentElement.style.fontSize = value;
  writeStorage(TEXT_SIZE_STORAGE_KEY, value);
}

export function storedTextSize(): TextSize {
  const stored = readStorage(TEXT_SIZE_STORAGE_KEY);
  return isTextSize(stored) ? stored : '100%';
}

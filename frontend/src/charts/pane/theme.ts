// The chart's colours, read from the page's theme tokens so the chart follows the theme.
export interface ChartColors {
  text: string;
  line: string;
  positive: string;
  negative: string;
  accent: string;
  background: string;
  dark: boolean;
}

const FALLBACK: ChartColors = { text: '#a6a6a6', line: '#3a3a3a', positive: '#22c55e', negative: '#f87171', accent: '#f5c518', background: '#1f1f1f', dark: true };

export function chartColors(theme: 'dark' | 'light'): ChartColors {
  if (typeof document === 'undefined') return { ...FALLBACK, dark: theme === 'dark' };
  const style = getComputedStyle(document.documentElement);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    text: read('--fg-2', FALLBACK.text),
    line: read('--line', FALLBACK.line),
    positive: read('--pos', FALLBACK.positive),
    negative: read('--neg', FALLBACK.negative),
    accent: read('--accent', FALLBACK.accent),
    background: read('--bg-1', FALLBACK.background),
    dark: theme === 'dark',
  };
}

/** A hex colour with an opacity, for fills. */
export function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return hex;
  const h = m[1]!.length === 3 ? m[1]!.split('').map((c) => c + c).join('') : m[1]!;
  const n = parseInt(h, 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

// Provider marks for the model pickers. Drawn here as small vector pictures of our own; a mark
// with two variants follows the theme (light ink on the dark theme, dark ink on the light one).
import { useTheme, type Theme } from '../core/theme';

type Mark = (ink: string) => string;

const MARKS: Record<string, { draw: Mark; label?: string }> = {
  kestrova: { label: 'Kestrova', draw: () => '<circle cx="12" cy="12" r="10" fill="#f5c518"/><path d="M8 6v12M8 12l7-6M8 12l7 6" stroke="#1f1f1f" stroke-width="2.4" fill="none" stroke-linecap="round"/>' },
  anthropic: { draw: (ink) => `<path d="M6.5 19 11 5h2l4.5 14h-2.6l-1.1-3.6H10.2L9.1 19z" fill="${ink}"/><path d="M10.9 13.2h2.2L12 9.6z" fill="${ink === '#fff' ? '#1f1f1f' : '#faf8f4'}"/>` },
  claude: { draw: () => '<g stroke="#d97757" stroke-width="2.2" stroke-linecap="round"><path d="M12 3v18M3 12h18M5.6 5.6l12.8 12.8M18.4 5.6 5.6 18.4"/></g><circle cx="12" cy="12" r="3" fill="#d97757"/>' },
  meta: { draw: () => '<path d="M3 15c0-5 3-8 5-8 3 0 5 10 8 10 2 0 5-3 5-6s-2-4-3.5-4C14 7 10 17 7 17c-2 0-4-1-4-2z" fill="none" stroke="#0866ff" stroke-width="2.2" stroke-linejoin="round"/>' },
  amazon: { draw: (ink) => `<path d="M8 6h8v8H8z" fill="none" stroke="${ink}" stroke-width="2"/><path d="M4 16c4 3 12 3 16 0" fill="none" stroke="#ff9900" stroke-width="2.2" stroke-linecap="round"/><path d="M17.5 14.5 20 16l-1 2.6" fill="none" stroke="#ff9900" stroke-width="2" stroke-linecap="round"/>` },
  openai: { draw: (ink) => `<g fill="none" stroke="${ink}" stroke-width="2"><circle cx="12" cy="8" r="4"/><circle cx="8.5" cy="14" r="4"/><circle cx="15.5" cy="14" r="4"/></g>` },
  deepseek: { draw: () => '<circle cx="12" cy="12" r="10" fill="#4d6bfe"/><path d="M7 13c2 3 7 3 10-1-2 0-3-1-3-3-2 2-5 2-7 4z" fill="#fff"/>' },
  gemini: { draw: () => '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#4f8ef7"/><stop offset="1" stop-color="#a56bf2"/></linearGradient></defs><path d="M12 2c.8 5.3 4.7 9.2 10 10-5.3.8-9.2 4.7-10 10-.8-5.3-4.7-9.2-10-10 5.3-.8 9.2-4.7 10-10z" fill="url(#g)"/>' },
  xai: { draw: (ink) => `<path d="M5 4l14 16M19 4 5 20" stroke="${ink}" stroke-width="2.6" stroke-linecap="round"/>` },
  mistral: { draw: () => '<g><rect x="3" y="4" width="4" height="4" fill="#ffd800"/><rect x="17" y="4" width="4" height="4" fill="#ffd800"/><rect x="3" y="8" width="18" height="4" fill="#ffaf00"/><rect x="3" y="12" width="18" height="4" fill="#ff8205"/><rect x="3" y="16" width="4" height="4" fill="#fa500f"/><rect x="17" y="16" width="4" height="4" fill="#fa500f"/></g>' },
  qwen: { draw: (ink) => `<circle cx="11" cy="11" r="7" fill="none" stroke="${ink}" stroke-width="2.4"/><path d="M14.5 14.5 20 20" stroke="#615ced" stroke-width="2.6" stroke-linecap="round"/>` },
  kimi: { draw: (ink) => `<path d="M7 4v16M7 12l9-8M10 10l7 10" stroke="${ink}" stroke-width="2.6" fill="none" stroke-linecap="round" stroke-linejoin="round"/><circle cx="18" cy="6" r="1.8" fill="#1783ff"/>` },
};

const ALIASES: Record<string, string> = { vorn: 'kestrova', google: 'gemini', grok: 'xai', alibaba: 'qwen', moonshot: 'kimi' };

function markSource(key: string, theme: Theme): string | null {
  const mark = MARKS[ALIASES[key] ?? key];
  if (!mark) return null;
  const ink = theme === 'dark' ? '#fff' : '#111';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${mark.draw(ink)}</svg>`;
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}

export interface ModelProviderIconProps {
  /** An icon key or a provider. */
  name: string;
  size?: number;
  className?: string;
}

export function ModelProviderIcon({ name, size = 16, className = '' }: ModelProviderIconProps) {
  const theme = useTheme((s) => s.theme);
  const key = name.toLowerCase();
  const src = markSource(key, theme);
  if (!src) return null;
  const label = MARKS[ALIASES[key] ?? key]?.label ?? name;
  return (
    <img
      src={src}
      alt={label}
      width={size}
      height={size}
      draggable={false}
      className={`inline-block shrink-0 object-contain ${className}`}
      style={{ width: size, height: size }}
    />
  );
}

// The venue's mark in a square, following the theme. A mark that fails to load is replaced once by
// the MetaTrader mark; when even that fails, or there is no mark, a circle with the first letter.
import { useState } from 'react';
import { useTheme } from '../core/theme';
import { MT5_LOGO_URL, venueLogoStyle } from './logos';

function Placeholder({ name, size }: { name: string; size: number }) {
  const letter = (name ?? '').trim().charAt(0).toUpperCase() || '?';
  return (
    <span
      role="img"
      aria-label={name || '?'}
      title={name}
      data-logo="placeholder"
      className="inline-flex shrink-0 items-center justify-center rounded-full bg-bg-3 font-semibold text-fg-2 ring-1 ring-line"
      style={{ width: size, height: size, fontSize: Math.max(9, Math.round(size * 0.48)) }}
    >
      {letter}
    </span>
  );
}

function LogoImage({ name, size }: { name: string; size: number }) {
  const dark = useTheme((s) => s.theme) === 'dark';
  const style = venueLogoStyle(name, dark);
  // 0: the venue's own mark, 1: the MetaTrader mark, 2: the letter.
  const [failedFor, setFailedFor] = useState<{ url: string; step: number } | null>(null);
  if (!style) return <Placeholder name={name} size={size} />;
  const step = failedFor && failedFor.url === style.url ? failedFor.step : 0;
  if (step >= 2 || (step === 1 && style.url === MT5_LOGO_URL)) return <Placeholder name={name} size={size} />;
  const url = step === 1 ? MT5_LOGO_URL : style.url;
  return (
    <img
      src={url}
      alt={name}
      title={name}
      width={size}
      height={size}
      draggable={false}
      data-logo={step === 1 ? 'fallback' : 'venue'}
      className="inline-block shrink-0 rounded-sm"
      style={{ width: size, height: size, objectFit: 'contain', filter: step === 0 ? style.filter : undefined }}
      onError={() => setFailedFor({ url: style.url, step: step + 1 })}
    />
  );
}

/** The mark of an exchange or broker venue, by id. */
export function VenueLogo({ name, size = 24 }: { name: string; size?: number }) {
  return <LogoImage key={name} name={name ?? ''} size={size} />;
}

/** The mark of a broker, by its name ("Pepperstone-MT5-Live01" finds Pepperstone's). */
export function BrokerLogo({ name, size = 16 }: { name: string; size?: number }) {
  return <LogoImage key={name} name={name ?? ''} size={size} />;
}

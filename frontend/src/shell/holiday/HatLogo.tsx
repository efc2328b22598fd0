import { HolidayHat } from './hat';
import { useHolidayLookActive } from './season';

export interface HatLogoProps {
  src: string;
  alt: string;
  /** Height in pixels. */
  size?: number;
  /** Forces the hat on or off; by default it follows the holiday look. */
  hat?: boolean;
  className?: string;
}

/** A logo picture with the holiday hat perched on its top-left corner while the look is active. */
export function HatLogo({ src, alt, size = 24, hat, className }: HatLogoProps) {
  const active = useHolidayLookActive();
  const showHat = hat ?? active;
  return (
    <span className={`relative inline-flex shrink-0 ${className ?? ''}`} style={{ height: size }}>
      <img src={src} alt={alt} style={{ height: size }} className="w-auto select-none" draggable={false} />
      {showHat ? (
        <HolidayHat
          className="pointer-events-none absolute"
          style={{ width: size * 0.9, left: -size * 0.28, top: -size * 0.52, transform: 'rotate(-14deg)' }}
        />
      ) : null}
    </span>
  );
}

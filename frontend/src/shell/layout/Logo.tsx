// The product's logo, with the holiday hat on it while the holiday look is active.
import { useTheme } from '../../core/theme';
import { useHolidayHat } from './holidayHat';

export const LOGO_DARK = '/assets/logo-DnupRKLj.png';
export const LOGO_LIGHT = '/assets/logo-light-D4ChZag4.png';

/** Where the 64 x 48 hat sits on a logo of size s. */
export function hatBox(size: number) {
  const height = 0.82 * size;
  const width = (height * 64) / 48;
  return { width, height, left: 0.48 * size - width / 2, top: 0.32 * size - (45 / 48) * height };
}

export interface LogoProps {
  src?: string;
  alt?: string;
  size?: number;
  /** Forces the hat on or off; by default it follows the holiday look. */
  hat?: boolean;
}

export function Logo({ src, alt = 'orbeline', size = 24, hat }: LogoProps) {
  const theme = useTheme((s) => s.theme);
  const holiday = useHolidayHat();
  const image = (
    <img src={src ?? (theme === 'light' ? LOGO_LIGHT : LOGO_DARK)} alt={alt} style={{ height: size }} draggable={false} className="select-none" />
  );
  if (!(hat ?? holiday.active) || !holiday.src) return image;
  const box = hatBox(size);
  return (
    <span className="relative inline-block" style={{ height: size }}>
      {image}
      <img
        src={holiday.src}
        alt=""
        aria-hidden
        draggable={false}
        className="pointer-events-none absolute select-none"
        style={{ ...box, transform: 'rotate(-8deg)', transformOrigin: '50% 90%' }}
      />
    </span>
  );
}

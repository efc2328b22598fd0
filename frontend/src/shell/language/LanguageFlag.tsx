// Simplified national flags, one per language, drawn on a 640 x 480 canvas.
import type { ReactElement } from 'react';

const W = 640;
const H = 480;

function star(cx: number, cy: number, r: number, rotate = 0): string {
  const points: string[] = [];
  for (let i = 0; i < 10; i += 1) {
    const radius = i % 2 === 0 ? r : r * 0.382;
    const angle = ((rotate - 90 + i * 36) * Math.PI) / 180;
    points.push(`${(cx + radius * Math.cos(angle)).toFixed(1)},${(cy + radius * Math.sin(angle)).toFixed(1)}`);
  }
  return points.join(' ');
}

function stripes(colors: readonly string[], vertical = false): ReactElement[] {
  const n = colors.length;
  return colors.map((fill, i) =>
    vertical
      ? <rect key={i} x={(W / n) * i} y={0} width={W / n} height={H} fill={fill} />
      : <rect key={i} x={0} y={(H / n) * i} width={W} height={H / n} fill={fill} />,
  );
}

const FLAGS: Readonly<Record<string, () => ReactElement>> = {
  en: () => (
    <>
      {Array.from({ length: 13 }, (_, i) => (
        <rect key={i} x={0} y={(H / 13) * i} width={W} height={H / 13} fill={i % 2 === 0 ? '#b22234' : '#ffffff'} />
      ))}
      <rect x={0} y={0} width={256} height={(H / 13) * 7} fill="#3c3b6e" />
      {Array.from({ length: 20 }, (_, i) => (
        <polygon key={i} points={star(26 + (i % 5) * 51, 26 + Math.floor(i / 5) * 60, 11)} fill="#ffffff" />
      ))}
    </>
  ),
  es: () => (
    <>
      <rect width={W} height={H} fill="#aa151b" />
      <rect y={120} width={W} height={240} fill="#f1bf00" />
    </>
  ),
  zh: () => (
    <>
      <rect width={W} height={H} fill="#ee1c25" />
      <polygon points={star(120, 120, 72)} fill="#ffff00" />
      {[[224, 48, 20], [272, 96, 30], [272, 168, -20], [224, 216, -40]].map(([x, y, r]) => (
        <polygon key={`${x}-${y}`} points={star(x as number, y as number, 24, r)} fill="#ffff00" />
      ))}
    </>
  ),
  ja: () => (
    <>
      <rect width={W} height={H} fill="#ffffff" />
      <circle cx={320} cy={240} r={144} fill="#bc002d" />
    </>
  ),
  ko: () => (
    <>
      <rect width={W} height={H} fill="#ffffff" />
      <path d="M224 240 A96 96 0 0 1 416 240 A48 48 0 0 1 320 240 A48 48 0 0 0 224 240 Z" fill="#cd2e3a" />
      <path d="M224 240 A96 96 0 0 0 416 240 A48 48 0 0 0 320 240 A48 48 0 0 1 224 240 Z" fill="#0047a0" />
      {[[110, 110, 35], [530, 110, -35], [110, 370, -35], [530, 370, 35]].map(([x, y, r]) => (
        <g key={`${x}-${y}`} transform={`rotate(${r} ${x} ${y})`}>
          {[-30, 0, 30].map((dy) => <rect key={dy} x={(x as number) - 50} y={(y as number) + dy - 10} width={100} height={20} fill="#000000" />)}
        </g>
      ))}
    </>
  ),
  de: () => <>{stripes(['#000000', '#dd0000', '#ffce00'])}</>,
  fr: () => <>{stripes(['#002395', '#ffffff', '#ed2939'], true)}</>,
  ar: () => (
    <>
      {stripes(['#00732f', '#ffffff', '#000000'])}
      <rect width={160} height={H} fill="#ff0000" />
    </>
  ),
  pt: () => (
    <>
      <rect width={W} height={H} fill="#009c3b" />
      <polygon points="320,40 600,240 320,440 40,240" fill="#ffdf00" />
      <circle cx={320} cy={240} r={110} fill="#002776" />
      <path d="M214 214 Q320 190 424 262" stroke="#ffffff" strokeWidth={18} fill="none" />
    </>
  ),
  ru: () => <>{stripes(['#ffffff', '#0039a6', '#d52b1e'])}</>,
  tr: () => (
    <>
      <rect width={W} height={H} fill="#e30a17" />
      <circle cx={240} cy={240} r={120} fill="#ffffff" />
      <circle cx={270} cy={240} r={96} fill="#e30a17" />
      <polygon points={star(392, 240, 60, -18)} fill="#ffffff" />
    </>
  ),
  vi: () => (
    <>
      <rect width={W} height={H} fill="#da251d" />
      <polygon points={star(320, 250, 150)} fill="#ffff00" />
    </>
  ),
  hi: () => (
    <>
      {stripes(['#ff9933', '#ffffff', '#138808'])}
      <circle cx={320} cy={240} r={64} fill="none" stroke="#000080" strokeWidth={10} />
      <circle cx={320} cy={240} r={12} fill="#000080" />
    </>
  ),
  id: () => <>{stripes(['#ff0000', '#ffffff'])}</>,
};

export interface LanguageFlagProps {
  code: string;
  /** Size classes of the picture, such as "h-3.5 w-5". */
  className?: string;
}

/** The flag of a language; nothing for a code without one. */
export function LanguageFlag({ code, className = 'h-3 w-4' }: LanguageFlagProps) {
  const draw = Object.hasOwn(FLAGS, code) ? FLAGS[code] : undefined;
  if (!draw) return null;
  return (
    <svg
      viewBox={`0 0 ${W} ${H}`}
      preserveAspectRatio="none"
      className={`shrink-0 rounded-[2px] shadow-[0_0_0_1px_rgba(0,0,0,0.15)] ${className}`}
      aria-hidden="true"
      data-flag={code}
    >
      {draw()}
    </svg>
  );
}

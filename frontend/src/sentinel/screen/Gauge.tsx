// A small circular gauge filled to a share from 0 to 1.
import type { ReactNode } from 'react';

export function Gauge({ share, className = 'text-teal-400', size = 22 }: { share: number; className?: string; size?: number }): ReactNode {
  const r = size / 2 - 2.5;
  const c = 2 * Math.PI * r;
  const filled = Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0));
  return (
    <svg width={size} height={size} aria-hidden className={className} data-gauge={filled.toFixed(2)}>
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="3" />
      <circle
        cx={size / 2} cy={size / 2} r={r} fill="none" stroke="currentColor" strokeWidth="3"
        strokeDasharray={`${c * filled} ${c}`} transform={`rotate(-90 ${size / 2} ${size / 2})`} strokeLinecap="round"
      />
    </svg>
  );
}

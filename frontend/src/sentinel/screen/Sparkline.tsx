// A small line of recent prices.
import type { ReactNode } from 'react';

export function Sparkline({ values, className = 'text-teal-400', faded = false, width = 72, height = 22 }: {
  values: readonly number[]; className?: string; faded?: boolean; width?: number; height?: number;
}): ReactNode {
  if (values.length < 2) return <svg width={width} height={height} aria-hidden />;
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const span = hi - lo || 1;
  const points = values.map((v, i) => `${(i / (values.length - 1)) * width},${height - 2 - ((v - lo) / span) * (height - 4)}`).join(' ');
  return (
    <svg width={width} height={height} aria-hidden className={`${className} ${faded ? 'opacity-40' : ''}`}>
      <polyline points={points} fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

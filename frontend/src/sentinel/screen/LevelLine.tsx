// One price level: its side, level, a bar of how close the price is, and the distance.
import type { ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { formatScreenPrice } from './model';
import { fixed } from './sectionText';
import type { LevelView } from './watch';

export function LevelLine({ level, symbol }: { level: LevelView; symbol: string }): ReactNode {
  const t = useI18n((s) => s.t);
  return (
    <div className="flex items-center gap-2 text-[11px]" data-testid="level-line" data-fill={level.fill.toFixed(2)}>
      <span className={level.side === 'above' ? 'text-pos' : 'text-neg'}>{level.side === 'above' ? '↑' : '↓'}</span>
      <span className="w-20 font-mono text-fg-1">{formatScreenPrice(symbol, level.level)}</span>
      <div className="h-1.5 flex-1 overflow-hidden rounded bg-bg-3">
        <div className={`h-full ${level.reached ? 'bg-warn' : level.near ? 'bg-teal-300' : 'bg-teal-600'}`} style={{ width: `${level.fill * 100}%` }} />
      </div>
      <span className="w-20 text-right text-fg-2">
        {level.reached ? t('sentinel_live.at_level', 'at level') : level.dist !== null ? t('sentinel_live.pct_away', '{pct}% away', { pct: fixed(Math.abs(level.dist) * 100, 2) }) : ''}
      </span>
    </div>
  );
}

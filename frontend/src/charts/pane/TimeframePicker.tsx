// The timeframe control: quick buttons and a drop-down of every timeframe by group.
import { useI18n } from '../../core/i18n/store';
import type { Translator as Tr } from '../../core/i18n/translator';
import { COMPACT_HIDDEN_TIMEFRAMES, QUICK_TIMEFRAMES, TIMEFRAMES, type TimeframeGroup } from '../timeframes';
import { BUTTON, PaneMenu, MenuHeading } from './Menu';

const GROUPS: ReadonlyArray<[TimeframeGroup, (t: Tr) => string]> = [
  ['seconds', (t: Tr) => t('chart.tf_seconds', 'Seconds')],
  ['minutes', (t: Tr) => t('chart.tf_minutes', 'Minutes')],
  ['hours', (t: Tr) => t('chart.tf_hours', 'Hours')],
  ['days', (t: Tr) => t('chart.tf_days', 'Days')],
];

export interface TimeframePickerProps {
  value: string;
  seconds: boolean;
  compact?: boolean;
  /** No quick buttons: the drop-down alone, naming the timeframe. */
  none?: boolean;
  onChange(tf: string): void;
}

export function TimeframePicker({ value, seconds, compact = false, none = false, onChange }: TimeframePickerProps) {
  const t = useI18n((s) => s.t);
  const quick = none ? [] : QUICK_TIMEFRAMES.filter((id) => !compact || !COMPACT_HIDDEN_TIMEFRAMES.includes(id));
  const inQuick = quick.includes(value);
  return (
    <div className="flex items-center" data-testid="timeframes">
      {quick.map((id) => (
        <button
          key={id}
          type="button"
          data-tf={id}
          className={`${BUTTON} ${id === value ? 'bg-bg-3 font-semibold text-accent' : ''}`}
          onClick={() => onChange(id)}
        >
          {id}
        </button>
      ))}
      <PaneMenu label={inQuick ? '▾' : <span className="font-semibold text-accent">{value} ▾</span>} title={t('charts.timeframe', 'Timeframe')} width={220} active={!inQuick} testId="tf-more">
        {(close) => GROUPS.filter(([group]) => group !== 'seconds' || seconds).map(([group, label]) => {
          const ids = TIMEFRAMES.filter((tf) => tf.group === group);
          if (!ids.length) return null;
          return (
            <div key={group}>
              <MenuHeading>{label(t)}</MenuHeading>
              <div className="grid grid-cols-4 gap-1 px-1 pb-1">
                {ids.map((tf) => (
                  <button
                    key={tf.id}
                    type="button"
                    data-tf={tf.id}
                    className={`rounded px-1 py-1 text-[11px] hover:bg-bg-3 ${tf.id === value ? 'bg-bg-3 text-accent' : 'text-fg-1'}`}
                    onClick={() => {
                      close();
                      onChange(tf.id);
                    }}
                  >
                    {tf.id}
                  </button>
                ))}
              </div>
            </div>
          );
        })}
      </PaneMenu>
    </div>
  );
}

// The indicator menu of a pane: the indicators on the chart with their settings, the catalogue by
// group, and the market-sessions toggle.
import { useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { Translator as Tr } from '../../core/i18n/translator';
import { INDICATORS, indicatorDef, type IndicatorDef } from '../indicators/catalogue';
import { addIndicator, defaultKey, indicatorKey, indicatorLabel, normalizeIndicator, parseIndicatorKey } from '../indicators/keys';
import { MenuHeading, PaneMenu } from './Menu';
import { isComposingKey } from '../../chat/keys';

export const NAME_KEYS: Readonly<Record<string, (t: Tr) => string>> = {
  sma: (t: Tr) => t('chart.ind_sma', 'SMA'), ema: (t: Tr) => t('chart.ind_ema', 'EMA'), vwap: (t: Tr) => t('chart.ind_vwap', 'VWAP'),
  supertrend: (t: Tr) => t('chart.ind_supertrend', 'Supertrend'), ichimoku: (t: Tr) => t('chart.ind_ichimoku', 'Ichimoku Cloud'),
  pivots: (t: Tr) => t('chart.ind_pivots', 'Pivot Points'), bb: (t: Tr) => t('chart.bollinger_bands', 'Bollinger Bands'),
  keltner: (t: Tr) => t('chart.ind_keltner', 'Keltner Channels'), donchian: (t: Tr) => t('chart.ind_donchian', 'Donchian Channels'),
  atr: (t: Tr) => t('chart.ind_atr', 'ATR'), volume: (t: Tr) => t('charts.volume', 'Volume'), vprofile: (t: Tr) => t('chart.ind_vprofile', 'Volume Profile (visible range)'),
  rsi: (t: Tr) => t('chart.ind_rsi', 'RSI'), macd: (t: Tr) => t('chart.ind_macd', 'MACD'), stoch: (t: Tr) => t('chart.ind_stoch', 'Stochastic'), adx: (t: Tr) => t('chart.ind_adx', 'ADX / DMI'),
};

const PARAM_KEYS: Readonly<Record<string, (t: Tr) => string>> = {
  period: (t: Tr) => t('chart.param_period', 'Length'), multiplier: (t: Tr) => t('chart.param_multiplier', 'Multiplier'), fast: (t: Tr) => t('chart.param_fast', 'Fast length'),
  slow: (t: Tr) => t('chart.param_slow', 'Slow length'), signal: (t: Tr) => t('chart.param_signal', 'Signal length'), k: (t: Tr) => t('chart.param_k', '%K length'),
  smooth: (t: Tr) => t('chart.param_smooth', '%K smoothing'), d: (t: Tr) => t('chart.param_d', '%D smoothing'), smoothing: (t: Tr) => t('chart.param_adx_smoothing', 'ADX smoothing'),
  conversion: (t: Tr) => t('chart.param_conversion', 'Conversion line length'), base: (t: Tr) => t('chart.param_base', 'Base line length'),
  spanB: (t: Tr) => t('chart.param_span_b', 'Leading span B length'), displacement: (t: Tr) => t('chart.param_displacement', 'Lagging span offset'),
  atr: (t: Tr) => t('chart.param_atr', 'ATR length'), rows: (t: Tr) => t('chart.param_rows', 'Rows'), valueArea: (t: Tr) => t('chart.param_value_area', 'Value area %'),
  average: (t: Tr) => t('chart.param_average', 'Average length (0 = off)'),
};

const OPTION_KEYS: Readonly<Record<string, (t: Tr) => string>> = {
  close: (t: Tr) => t('chart.src_close', 'Close'), open: (t: Tr) => t('chart.src_open', 'Open'), high: (t: Tr) => t('chart.src_high', 'High'), low: (t: Tr) => t('chart.src_low', 'Low'),
  hl2: (t: Tr) => t('chart.src_hl2', '(H+L)/2'), hlc3: (t: Tr) => t('chart.src_hlc3', '(H+L+C)/3'), ohlc4: (t: Tr) => t('chart.src_ohlc4', '(O+H+L+C)/4'),
  classic: (t: Tr) => t('chart.pivot_classic', 'Classic'), fibonacci: (t: Tr) => t('chart.pivot_fibonacci', 'Fibonacci'),
  camarilla: (t: Tr) => t('chart.pivot_camarilla', 'Camarilla'), woodie: (t: Tr) => t('chart.pivot_woodie', 'Woodie'),
};

const GROUPS: ReadonlyArray<[IndicatorDef['group'], (t: Tr) => string]> = [
  ['trend', (t: Tr) => t('chart.group_trend', 'Trend')], ['volatility', (t: Tr) => t('chart.group_volatility', 'Volatility')],
  ['volume', (t: Tr) => t('charts.volume', 'Volume')], ['oscillator', (t: Tr) => t('chart.oscillators', 'Oscillators')],
];

const MULTI_PERIODS: Readonly<Record<string, number[]>> = { sma: [20, 50, 100, 200], ema: [9, 21, 50, 200] };

/** The key a multi-instance add button adds: the first listed period not on the chart yet. */
export function nextInstanceKey(kind: string, keys: readonly string[]): string {
  for (const period of MULTI_PERIODS[kind] ?? []) {
    const key = indicatorKey(normalizeIndicator(kind, [period])!);
    if (!keys.includes(key)) return key;
  }
  return defaultKey(kind)!;
}

/** A number typed with a point or a comma, or null. */
export function readParam(text: string): number | null {
  const trimmed = text.trim().replace(',', '.');
  if (trimmed === '' || !/^-?\d*(\.\d*)?$/.test(trimmed) || trimmed === '.' || trimmed === '-') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

export const indicatorName = (t: Tr, kind: string) => NAME_KEYS[kind]?.(t) ?? kind;

function ParamField({ label, value, decimal, onCommit }: { label: string; value: number; decimal: boolean; onCommit(v: number): void }) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text === null) return;
    const n = readParam(text);
    setText(null);
    if (n !== null) onCommit(n);
  };
  return (
    <label className="flex items-center justify-between gap-2 px-2 py-1">
      <span className="text-fg-2">{label}</span>
      <input
        className="w-20 rounded border border-line bg-bg-1 px-1 py-0.5 text-right text-fg-1"
        inputMode="decimal"
        step={decimal ? 0.1 : 1}
        value={text ?? String(value)}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !isComposingKey(e)) commit();
        }}
      />
    </label>
  );
}

export function IndicatorSettings({ indicatorKeyText, onChange }: { indicatorKeyText: string; onChange(next: string): void }) {
  const t = useI18n((s) => s.t);
  const spec = parseIndicatorKey(indicatorKeyText);
  if (!spec) return null;
  const def = indicatorDef(spec.kind)!;
  const replace = (values: number[], option?: string) => {
    const next = normalizeIndicator(spec.kind, values, option ?? spec.option);
    if (next) onChange(indicatorKey(next));
  };
  const current = indicatorKey(spec);
  const fallback = defaultKey(spec.kind);
  return (
    <div className="border-t border-line py-1" data-testid="indicator-settings">
      {def.params.map((param, i) => {
        return (
          <ParamField
            key={`${current}-${param.name}`}
            label={PARAM_KEYS[param.name]?.(t) ?? param.name}
            value={spec.values[i]!}
            decimal={Boolean(param.decimal)}
            onCommit={(v) => replace(spec.values.map((old, j) => (j === i ? v : old)))}
          />
        );
      })}
      {def.option && (
        <label className="flex items-center justify-between gap-2 px-2 py-1">
          <span className="text-fg-2">{def.kind === 'pivots' ? t('chart.param_pivot_type', 'Type') : t('chart.param_source', 'Source')}</span>
          <select className="rounded border border-line bg-bg-1 px-1 py-0.5 text-fg-1" value={spec.option} onChange={(e) => replace(spec.values, e.target.value)}>
            {def.option.choices.map((c) => (
              <option key={c} value={c}>{OPTION_KEYS[c]?.(t) ?? c}</option>
            ))}
          </select>
        </label>
      )}
      {fallback && fallback !== current && (
        <button type="button" className="px-2 py-1 text-[11px] text-accent hover:underline" onClick={() => onChange(fallback)}>
          {t('chart.reset_defaults', 'Reset to defaults')}
        </button>
      )}
    </div>
  );
}

export interface IndicatorMenuProps {
  keys: readonly string[];
  sessions: boolean;
  onKeys(keys: string[]): void;
  onSessions(on: boolean): void;
}

export function IndicatorMenu({ keys, sessions, onKeys, onSessions }: IndicatorMenuProps) {
  const t = useI18n((s) => s.t);
  const [editing, setEditing] = useState<string | null>(null);
  const count = keys.length + (sessions ? 1 : 0);
  const replaceKey = (old: string, next: string) => {
    onKeys(keys.map((k) => (k === old ? next : k)).filter((k, i, all) => all.indexOf(k) === i));
    setEditing(next);
  };
  return (
    <PaneMenu
      label={<>{t('charts.indicators', 'Indicators')}{count > 0 && <span className="rounded bg-bg-3 px-1 text-[10px] text-accent">{count}</span>}</>}
      title={t('charts.indicators', 'Indicators')}
      width={280}
      testId="indicator-menu"
    >
      {() => (
        <div>
          {keys.length > 0 && <MenuHeading>{t('chart.on_this_chart', 'On this chart')}</MenuHeading>}
          {keys.map((key) => {
            const def = indicatorDef(key.split(':')[0]!);
            const editable = Boolean(def && (def.params.length > 0 || def.option));
            return (
              <div key={key}>
                <div className="flex items-center gap-2 px-2 py-1">
                  <span className="h-2 w-2 rounded-full" style={{ background: def?.color }} />
                  <span className="flex-1 truncate text-fg-1">{indicatorLabel(key, false, (kind) => NAME_KEYS[kind]?.(t))}</span>
                  {editable && (
                    <button type="button" className="text-fg-3 hover:text-fg-1" title={t('chart.indicator_settings', 'Settings')} onClick={() => setEditing(editing === key ? null : key)}>
                      ⚙
                    </button>
                  )}
                  <button type="button" className="text-fg-3 hover:text-neg" title={t('chart.remove_indicator', 'Remove')} onClick={() => onKeys(keys.filter((k) => k !== key))}>
                    ✕
                  </button>
                </div>
                {editing === key && <IndicatorSettings indicatorKeyText={key} onChange={(next) => replaceKey(key, next)} />}
              </div>
            );
          })}
          {GROUPS.map(([group, label]) => (
            <div key={group}>
              <MenuHeading>{label(t)}</MenuHeading>
              {INDICATORS.filter((d) => d.group === group).map((d) => {
                const on = keys.some((k) => k.split(':')[0] === d.kind);
                if (d.multi) {
                  return (
                    <button key={d.kind} type="button" data-kind={d.kind} className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-fg-1 hover:bg-bg-3"
                      onClick={() => onKeys(addIndicator(keys, nextInstanceKey(d.kind, keys)))}>
                      <span className="w-3 text-fg-3">+</span>
                      <span>{indicatorName(t, d.kind)}</span>
                    </button>
                  );
                }
                return (
                  <label key={d.kind} data-kind={d.kind} className="flex w-full cursor-pointer items-center gap-2 rounded px-2 py-1 text-fg-1 hover:bg-bg-3">
                    <input type="checkbox" checked={on} onChange={() => onKeys(on ? keys.filter((k) => k.split(':')[0] !== d.kind) : addIndicator(keys, defaultKey(d.kind)!))} />
                    <span>{indicatorName(t, d.kind)}</span>
                  </label>
                );
              })}
            </div>
          ))}
          <MenuHeading>{t('chart.sessions_group', 'Market sessions')}</MenuHeading>
          <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-fg-1 hover:bg-bg-3">
            <input type="checkbox" checked={sessions} onChange={() => onSessions(!sessions)} data-testid="sessions-toggle" />
            <span>{t('chart.sessions_toggle', 'Sessions')}</span>
          </label>
          <p className="px-2 pb-1 text-[10px] text-fg-3">{t('chart.sessions_hint', 'Sydney, Tokyo, London and New York. Bands show on intraday charts.')}</p>
        </div>
      )}
    </PaneMenu>
  );
}

// The chart-type, compare and snapshot menus of a pane.
import { Camera, FolderOpen, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { Translator as Tr } from '../../core/i18n/translator';
import { MAX_COMPARE } from '../stage/focus';
import { MenuItem, PaneMenu } from './Menu';
import { COMPARE_COLORS } from './data';
import type { ChartType } from './settings';
import { CHART_TYPES } from './settings';
import { folderOf, revealImage, type SavedImage } from './snapshot';

const TYPE_KEYS: Readonly<Record<ChartType, (t: Tr) => string>> = {
  candles: (t: Tr) => t('chart.type_candles', 'Candles'), heikin_ashi: (t: Tr) => t('chart.type_heikin_ashi', 'Heikin Ashi'), bars: (t: Tr) => t('chart.type_bars', 'Bars'),
  line: (t: Tr) => t('chart.type_line', 'Line'), area: (t: Tr) => t('chart.type_area', 'Area'),
};

export function ChartTypeMenu({ value, onChange }: { value: ChartType; onChange(type: ChartType): void }) {
  const t = useI18n((s) => s.t);
  return (
    <PaneMenu label={TYPE_KEYS[value](t)} title={t('chart.chart_type', 'Chart type')} width={160} testId="chart-type">
      {(close) => CHART_TYPES.map((type) => (
        <MenuItem key={type} active={type === value} testId={`type-${type}`} onClick={() => { close(); onChange(type); }}>
          {TYPE_KEYS[type](t)}
        </MenuItem>
      ))}
    </PaneMenu>
  );
}

export interface CompareMenuProps {
  compare: readonly string[];
  suggestions: readonly string[];
  onAdd(symbol: string): void;
  onRemove(symbol: string): void;
}

export function CompareMenu({ compare, suggestions, onAdd, onRemove }: CompareMenuProps) {
  const t = useI18n((s) => s.t);
  const [text, setText] = useState('');
  const full = compare.length >= MAX_COMPARE;
  const add = (s: string) => {
    if (!s.trim() || full) return;
    onAdd(s);
    setText('');
  };
  return (
    <PaneMenu
      label={<>{t('chart.compare', 'Compare')}{compare.length > 0 && <span className="rounded bg-bg-3 px-1 text-[10px] text-accent">{compare.length}</span>}</>}
      title={t('chart.compare_title', 'Compare with another symbol')}
      width={260}
      testId="compare-menu"
    >
      {() => (
        <div className="p-1">
          <p className="px-1 pb-1 text-[10px] text-fg-3">{t('chart.compare_hint', 'Drawn on a percent scale from the first bar in view.')}</p>
          {compare.map((s, i) => (
            <div key={s} className="flex items-center gap-2 px-1 py-0.5">
              <span className="h-0.5 w-3" style={{ background: COMPARE_COLORS[i] }} />
              <span className="flex-1 text-fg-1">{s}</span>
              <button type="button" className="text-fg-3 hover:text-neg" title={t('chart.remove_indicator', 'Remove')} onClick={() => onRemove(s)}>✕</button>
            </div>
          ))}
          <form className="flex gap-1 py-1" onSubmit={(e) => { e.preventDefault(); add(text); }}>
            <input
              className="min-w-0 flex-1 rounded border border-line bg-bg-1 px-2 py-1 text-fg-1"
              placeholder={full ? t('chart.compare_full', 'Up to 5 symbols') : t('chart.compare_placeholder', 'Symbol, e.g. ETH/USDT')}
              disabled={full}
              value={text}
              data-testid="compare-input"
              onChange={(e) => setText(e.target.value)}
            />
            <button type="submit" disabled={full} className="rounded bg-accent px-2 text-[11px] font-semibold text-bg-1 disabled:opacity-40">{t('chart.compare_add', 'Add')}</button>
          </form>
          {!full && suggestions.slice(0, 8).map((s) => (
            <MenuItem key={s} onClick={() => add(s)}>{s}</MenuItem>
          ))}
        </div>
      )}
    </PaneMenu>
  );
}

export interface SnapshotMenuProps {
  layout?: boolean;
  canShare: boolean;
  onCopy(): void;
  onSave(): void;
  onShare(): void;
}

export function SnapshotMenu({ layout = false, canShare, onCopy, onSave, onShare }: SnapshotMenuProps) {
  const t = useI18n((s) => s.t);
  return (
    <PaneMenu
      label={<Camera size={14} />}
      title={layout ? t('chart.snapshot_layout', 'Picture of all charts') : t('chart.snapshot', 'Take a snapshot')}
      width={180}
      testId={layout ? 'layout-snapshot' : 'snapshot-menu'}
    >
      {(close) => (
        <>
          <MenuItem onClick={() => { close(); onCopy(); }}>{t('chart.copy_image', 'Copy image')}</MenuItem>
          <MenuItem testId="save-image" onClick={() => { close(); onSave(); }}>{t('chart.save_image', 'Save image')}</MenuItem>
          {canShare && <MenuItem onClick={() => { close(); onShare(); }}>{t('chart.share_image', 'Share')}</MenuItem>}
        </>
      )}
    </PaneMenu>
  );
}

/** Says where a saved picture went, with the folder one press away; gone after 15 s. */
export function SavedImageNotice({ saved, onClose }: { saved: SavedImage; onClose(): void }) {
  const t = useI18n((s) => s.t);
  useEffect(() => {
    const timer = setTimeout(onClose, 15_000);
    return () => clearTimeout(timer);
  }, [saved, onClose]);
  const path = saved.ok ? saved.path : null;
  return (
    <div
      role={saved.ok ? 'status' : 'alert'}
      className="pointer-events-auto absolute top-1 right-2 z-[5] flex max-w-[calc(100%-1rem)] items-center gap-2 rounded border border-line bg-bg-2 px-2 py-1 text-[11px] shadow-lg"
      data-testid="saved-image-notice"
    >
      <span className={`min-w-0 truncate ${saved.ok ? 'text-fg-1' : 'text-neg'}`} title={path ?? (saved.ok ? undefined : saved.error)}>
        {!saved.ok
          ? t('share.save_failed', 'Could not save the picture')
          : path
            ? t('chart.saved_to', 'Saved to {folder}', { folder: folderOf(path) })
            : t('share.downloaded', 'Picture downloaded')}
      </span>
      {path && (
        <button type="button" className="flex shrink-0 items-center gap-1 rounded px-1 text-accent hover:bg-bg-3" data-testid="open-folder" onClick={() => revealImage(path)}>
          <FolderOpen size={12} aria-hidden />
          {t('chart.open_folder', 'Open folder')}
        </button>
      )}
      <button type="button" className="shrink-0 rounded text-fg-3 hover:text-fg-1" aria-label={t('app.close', 'Close')} title={t('app.close', 'Close')} onClick={onClose}>
        <X size={12} aria-hidden />
      </button>
    </div>
  );
}

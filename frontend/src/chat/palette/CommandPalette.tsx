// The keyboard-driven list of ready-made requests and quick actions, over the chat.
import {
  Activity, BarChart3, Bot, Grid3x3, LayoutPanelLeft, List, MessageSquarePlus, Play, Plug, ScanSearch, Settings, Shield, ShieldOff, SlidersHorizontal,
  ArrowLeftRight, type LucideIcon,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { filterCommands, groupCommands, type CommandIcon, type CommandResult } from './commands';
import { usePaletteCommands } from './usePaletteCommands';
import { isComposingKey } from '../keys';

const ICONS: Record<CommandIcon, LucideIcon> = {
  chart: BarChart3, list: List, pulse: Activity, shield: Shield, mode: SlidersHorizontal, chat: MessageSquarePlus, kill: ShieldOff,
  resume: Play, scan: ScanSearch, grid: Grid3x3, plug: Plug, exchange: ArrowLeftRight, model: Bot, panel: LayoutPanelLeft, settings: Settings,
};

export interface CommandPaletteProps {
  open: boolean;
  onClose(): void;
  onResult(result: CommandResult): void;
}

export function CommandPalette({ open, onClose, onResult }: CommandPaletteProps) {
  const t = useI18n((s) => s.t);
  const commands = usePaletteCommands();
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const matches = useMemo(() => filterCommands(commands, search), [commands, search]);
  const groups = useMemo(() => groupCommands(matches), [matches]);
  const ordered = useMemo(() => groups.flatMap((g) => g.commands), [groups]);

  useEffect(() => {
    if (!open) return;
    setSearch('');
    setSelected(0);
    const timer = setTimeout(() => input.current?.focus(), 10);
    return () => clearTimeout(timer);
  }, [open]);

  useEffect(() => setSelected(0), [search]);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!panel.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, onClose]);

  if (!open) return null;

  const runAt = async (index: number) => {
    const command = ordered[index];
    if (!command) return;
    onClose();
    const result = await command.run();
    if (result && (result.query || result.mode)) onResult(result);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') {
      if (isComposingKey(event)) return;
      event.preventDefault();
      onClose();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(0, ordered.length - 1)));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (event.key === 'Enter' && !isComposingKey(event)) {
      event.preventDefault();
      void runAt(selected);
    }
  };

  let index = -1;
  return (
    <div className="absolute inset-x-3 bottom-full layer-menu mb-2" data-command-palette="">
      <div ref={panel} className="overflow-hidden rounded-xl border border-line bg-bg-2 shadow-2xl">
        <div className="flex items-center gap-2 border-b border-line px-3 py-2">
          <span className="font-mono text-sm text-accent">/</span>
          <input
            ref={input}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={onKeyDown}
            placeholder={t('cmd.search_placeholder', 'Search commands... esc to close')}
            className="min-w-0 flex-1 bg-transparent text-sm text-fg-1 outline-none placeholder:text-fg-3"
            aria-label={t('cmd.search_placeholder', 'Search commands... esc to close')}
            role="combobox"
            aria-expanded="true"
            aria-controls="command-palette-list"
          />
          <span className="text-[10px] text-fg-3">{t('cmd.esc_to_close', 'esc to close')}</span>
        </div>
        <div ref={list} id="command-palette-list" role="listbox" className="max-h-80 overflow-y-auto py-1">
          {ordered.length === 0 ? <div className="px-3 py-4 text-center text-xs text-fg-3">{t('cmd.no_matches', 'No commands match')}</div> : null}
          {groups.map((g) => (
            <div key={g.group} role="group" aria-label={g.group}>
              <div className="px-3 pt-2 pb-0.5 text-[10px] font-semibold tracking-wide text-fg-3 uppercase">{g.group}</div>
              {g.commands.map((c) => {
                index += 1;
                const at = index;
                const Icon = ICONS[c.icon];
                return (
                  <div
                    key={c.id}
                    role="option"
                    aria-selected={at === selected}
                    data-index={at}
                    data-command={c.id}
                    className={`mx-1 flex cursor-pointer items-center gap-2.5 rounded-md px-2 py-1.5 ${at === selected ? 'bg-accent/15' : ''}`}
                    onMouseMove={() => at !== selected && setSelected(at)}
                    onClick={() => void runAt(at)}
                  >
                    <Icon size={14} className={at === selected ? 'text-accent' : 'text-fg-3'} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm text-fg-1" title={c.label}>{c.label}</span>
                      <span className="block text-[11px] text-fg-3">{c.description}</span>
                    </span>
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

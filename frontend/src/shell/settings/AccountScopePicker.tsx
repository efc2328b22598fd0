// The account a settings tab works on: a button showing the chosen account and a menu of all.
import { Check, ChevronDown, Shield } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { useI18n } from '../../core/i18n/store';
import { LivePaperBadge } from '../../core/widgets/LivePaperBadge';
import type { AccountOption } from './accountOptions';

export interface AccountScopePickerProps {
  options: readonly AccountOption[];
  selectedKey: string | null;
  onSelectKey(key: string): void;
}

function OptionMark({ option, size }: { option: AccountOption; size: number }) {
  return option.exchange ? <VenueLogo name={option.exchange} size={size} /> : <Shield size={size - 2} className="shrink-0 text-accent" />;
}

export function AccountScopePicker({ options, selectedKey, onSelectKey }: AccountScopePickerProps) {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const shown = options.find((o) => o.key === selectedKey) ?? options[0];

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const activeTag = t('exchange.active_badge', 'Active');
  return (
    <div ref={root} className="relative" data-scope-picker>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex max-w-full min-w-56 items-center gap-2 rounded-lg border border-line bg-bg-3 px-3 py-1.5 text-left text-sm text-fg-1 hover:border-accent/50"
      >
        {shown ? <OptionMark option={shown} size={18} /> : null}
        <span className="min-w-0 flex-1 truncate">{shown?.label || t('settings.select_scope', 'Select Scope')}</span>
        {shown?.exchange ? <LivePaperBadge live={!shown.isPaper} /> : null}
        {shown?.isActiveAccount ? <span className="text-xs text-fg-3">({activeTag})</span> : null}
        <ChevronDown size={14} className={`shrink-0 text-fg-3 transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open ? (
        <div className="absolute right-0 z-20 mt-1 w-80 max-w-[90vw] rounded-lg border border-line bg-bg-2 shadow-xl">
          <div className="border-b border-line px-3 py-2 text-[11px] font-semibold tracking-wide text-fg-3 uppercase">
            {t('settings.select_account_scope', 'Select Account / Scope')}
          </div>
          <ul role="listbox" className="max-h-64 overflow-y-auto py-1">
            {options.map((option) => {
              const selected = option.key === shown?.key;
              return (
                <li key={option.key} role="option" aria-selected={selected} data-scope-key={option.key}>
                  <button
                    type="button"
                    onClick={() => {
                      onSelectKey(option.key);
                      setOpen(false);
                    }}
                    className={`flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-bg-3 ${selected ? 'text-accent' : 'text-fg-1'}`}
                  >
                    <OptionMark option={option} size={18} />
                    <span className="min-w-0 flex-1 truncate">{option.label}</span>
                    {option.exchange ? <LivePaperBadge live={!option.isPaper} /> : null}
                    {option.isActiveAccount ? <span className="rounded bg-accent/15 px-1.5 py-px text-[10px] font-semibold text-accent">{activeTag}</span> : null}
                    {selected ? <Check size={14} className="shrink-0" /> : <span className="w-3.5 shrink-0" />}
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

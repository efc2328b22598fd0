// What the agent remembered per account, with category chips, search and delete.
import { Brain, Search, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { deleteMemory, listMemories } from '../../core/bridge/agent';
import type { MemoryRow } from '../../core/bridge/types';
import { useI18n } from '../../core/i18n/store';
import { confirmDialog } from '../../core/window/confirm';
import { AccountScopePicker } from './AccountScopePicker';
import { memoryAccountKey } from './accountOptions';
import { accountMemories, categoryChips, categoryTone, filterMemories, shownCategory } from './memoryList';
import { useAccountOptions, useActiveScope } from './useSettingsAccounts';

const MEMORY_LIMIT = 200;

export function MemoryTab() {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  const active = useActiveScope();
  const options = useAccountOptions(memoryAccountKey);
  const preferred = active.exchange ? memoryAccountKey(active.exchange, active.paper, active.accountId) : null;
  // The active account's entry when there is one, else the first (also once a list arrives late).
  const fallbackKey = preferred && options.some((o) => o.key === preferred) ? preferred : (options[0]?.key ?? null);
  const [selected, setSelected] = useState<string | null>(fallbackKey);
  const [rows, setRows] = useState<MemoryRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [category, setCategory] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [failedId, setFailedId] = useState<number | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    listMemories(null, MEMORY_LIMIT, null, null)
      .then((list) => {
        if (mounted.current) setRows(Array.isArray(list) ? list : []);
      }, () => {
        if (mounted.current) setRows([]);
      })
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (options.length > 0 && !options.some((o) => o.key === selected)) setSelected(fallbackKey);
  }, [options, selected, fallbackKey]);

  const option = options.find((o) => o.key === selected);
  const mine = useMemo(() => accountMemories(rows, option), [rows, option]);
  const chips = useMemo(() => categoryChips(mine), [mine]);
  const shown = useMemo(() => filterMemories(mine, category, search), [mine, category, search]);

  const remove = async (memory: MemoryRow) => {
    const yes = await confirmDialog(t('settings.delete_memory_msg', "The agent won't remember this anymore."), {
      title: t('settings.delete_memory_title', 'Delete memory?'),
      confirmLabel: t('app.delete', 'Delete'),
      danger: true,
    });
    if (!yes) return;
    setFailedId(null);
    const deleted = await deleteMemory(memory.id, memory.cloud_id ?? null).catch(() => false);
    if (!mounted.current) return;
    // Taken off only when it is gone: a memory that stayed would come back at the next opening.
    if (deleted) setRows((list) => list.filter((m) => m.id !== memory.id));
    else setFailedId(memory.id);
  };

  const chip = (key: string | null, label: string) => (
    <button
      key={key ?? '*'}
      type="button"
      aria-pressed={category === key}
      onClick={() => setCategory(key)}
      className={`rounded-full border px-2.5 py-0.5 text-xs ${category === key ? 'border-accent bg-accent/15 text-accent' : 'border-line text-fg-2 hover:bg-bg-3'}`}
    >
      {label}
    </button>
  );

  let list;
  if (loading) {
    list = <p className="py-6 text-center text-sm text-fg-3">{t('settings.loading_memories', 'Loading memories...')}</p>;
  } else if (options.length === 0) {
    list = (
      <div className="flex flex-col items-center gap-1 py-8 text-center">
        <Brain size={22} className="text-fg-3" />
        <p className="text-sm font-medium text-fg-1">{t('settings.no_exchange_accounts', 'No exchange accounts connected')}</p>
        <p className="max-w-sm text-xs text-fg-3">{t('settings.memory_connect_hint', 'Connect an exchange or broker account to start recording trading memories.')}</p>
      </div>
    );
  } else if (shown.length === 0) {
    list = (
      <div className="flex flex-col items-center gap-1 py-8 text-center">
        <Brain size={22} className="text-fg-3" />
        <p className="text-sm font-medium text-fg-1">{t('settings.no_memories_yet', 'No memories for {account} yet', { account: option?.label || t('settings.this_account', 'this account') })}</p>
        <p className="max-w-md text-xs text-fg-3">{t('settings.memory_isolation_desc', 'Memories formed while trading on this account (setups, order decisions, market observations) stay isolated here and never leak into your other exchange accounts.')}</p>
      </div>
    );
  } else {
    list = (
      <ul className="flex flex-col gap-2">
        {shown.map((m) => {
          const c = shownCategory(m.category);
          return (
            <li key={m.id} className="group rounded-lg border border-line bg-bg-3/50 p-3" data-memory-id={m.id}>
              <div className="flex items-start gap-3">
                <p className="min-w-0 flex-1 text-sm whitespace-pre-wrap text-fg-1">{m.content}</p>
                <button
                  type="button"
                  title={t('settings.delete_memory', 'Delete memory')}
                  aria-label={t('settings.delete_memory', 'Delete memory')}
                  onClick={() => void remove(m)}
                  className="shrink-0 rounded p-1 text-fg-3 opacity-0 group-hover:opacity-100 hover:bg-neg/15 hover:text-neg focus:opacity-100"
                >
                  <Trash2 size={14} />
                </button>
              </div>
              <div className="mt-2 flex items-center gap-2 text-[11px] text-fg-3">
                <span className={`rounded px-1.5 py-px font-medium ${categoryTone(c)}`}>{c}</span>
                <span>{fmt.date(m.created_at_ms)}</span>
              </div>
              {failedId === m.id ? (
                <p role="alert" className="mt-2 text-xs text-neg">{t('settings.delete_memory_failed', 'This memory could not be deleted. Try again.')}</p>
              ) : null}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <div className="flex flex-col gap-3" data-tab-content="memory">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <p className="min-w-0 flex-1 basis-64 text-xs leading-relaxed text-fg-3">
          {t('settings.memory_intro', 'The agent stores observations, trade rationales, and setups per account. You can review and remove anything here.')}
        </p>
        {options.length > 0 ? (
          <AccountScopePicker
            options={options}
            selectedKey={selected}
            onSelectKey={(key) => {
              setSelected(key);
              setCategory(null);
            }}
          />
        ) : null}
      </div>
      {options.length > 0 && !loading ? (
        <>
          <div className="flex flex-wrap gap-1.5">
            {chip(null, t('settings.all_count', 'All ({count})', { count: mine.length }))}
            {chips.map((c) => chip(c.category, `${c.category} (${c.count})`))}
          </div>
          <label className="flex items-center gap-2 rounded-lg border border-line bg-bg-3 px-3 py-1.5">
            <Search size={14} className="text-fg-3" />
            <input
              type="search"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder={t('settings.search_memories', 'Search memories...')}
              aria-label={t('settings.search_memories', 'Search memories...')}
              className="min-w-0 flex-1 bg-transparent text-sm text-fg-1 placeholder:text-fg-3 focus:outline-none"
            />
          </label>
        </>
      ) : null}
      <div className="max-h-[45vh] overflow-y-auto pr-1">{list}</div>
    </div>
  );
}

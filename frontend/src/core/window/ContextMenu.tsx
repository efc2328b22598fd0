// Our own right-click menu in place of the browser's: clipboard actions for the clicked target.
import { ClipboardPaste, Copy, Scissors, SquareDashedText, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n/store';
import { copyText, readText } from '../widgets/clipboard';

type Field = HTMLInputElement | HTMLTextAreaElement;

export interface MenuTarget {
  x: number;
  y: number;
  editable: boolean;
  hasSelection: boolean;
  text: string;
  start: number;
  end: number;
  field: Field | null;
  /** A password field: its text never leaves it through the menu. */
  secret: boolean;
}

// Wide enough for the longest entry of every language on one line ("Seleccionar todo  Ctrl+A").
export const MENU_WIDTH = 216;
const ENTRY_HEIGHT = 32;
const EDGE = 8;

/** Where a menu of `entries` entries opened at (x, y) is drawn, 8 px inside the window. */
export function menuPosition(x: number, y: number, entries: number, viewport: { width: number; height: number }) {
  const height = entries * ENTRY_HEIGHT + 8;
  return {
    left: Math.max(0, Math.min(x, viewport.width - MENU_WIDTH - EDGE)),
    top: Math.max(0, Math.min(y, viewport.height - height - EDGE)),
  };
}

function isField(el: EventTarget | null): el is Field {
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
}

function selectionOf(field: Field): { start: number; end: number } {
  try {
    return { start: field.selectionStart ?? 0, end: field.selectionEnd ?? 0 };
  } catch {
    // inputs such as type="number" have no selection
    return { start: 0, end: 0 };
  }
}

export function readMenuTarget(event: MouseEvent): MenuTarget {
  const target = event.target instanceof Element ? event.target : null;
  const field = isField(target) ? target : null;
  const editable = field !== null || (target instanceof HTMLElement && target.isContentEditable);
  const secret = field instanceof HTMLInputElement && field.type === 'password';
  let text = '';
  let start = 0;
  let end = 0;
  if (field) {
    ({ start, end } = selectionOf(field));
    if (!secret) text = field.value.slice(start, end);
  }
  if (text === '' && !secret) text = window.getSelection()?.toString() ?? '';
  return { x: event.clientX, y: event.clientY, editable, hasSelection: text.trim() !== '', text, start, end, field, secret };
}

/** Sets a field's value the way typing does, so controlled inputs see the change. */
export function setFieldValue(field: Field, value: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  if (setter) setter.call(field, value);
  else field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function placeCaret(field: Field, at: number): void {
  field.focus();
  try {
    field.setSelectionRange(at, at);
  } catch {
    // not every input type has a caret
  }
}

export async function cutFrom(target: MenuTarget): Promise<void> {
  if (target.secret) return;
  await copyText(target.text);
  const { field, start, end } = target;
  if (!field) return;
  setFieldValue(field, field.value.slice(0, start) + field.value.slice(end));
  placeCaret(field, start);
}

export async function pasteInto(target: MenuTarget): Promise<void> {
  const text = await readText();
  const { field, start, end } = target;
  if (!field || text === '') return;
  setFieldValue(field, field.value.slice(0, start) + text + field.value.slice(end));
  placeCaret(field, start + text.length);
}

export function selectAllIn(target: MenuTarget): void {
  if (target.field) {
    target.field.focus();
    target.field.select();
    return;
  }
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.selectNodeContents(document.body);
  selection.removeAllRanges();
  selection.addRange(range);
}

interface Entry {
  id: string;
  label: string;
  hint: string;
  Icon: LucideIcon;
  disabled: boolean;
  run(): void | Promise<void>;
}

export function ContextMenu() {
  const t = useI18n((s) => s.t);
  const [target, setTarget] = useState<MenuTarget | null>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onMenu = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      setTarget(readMenuTarget(event));
    };
    window.addEventListener('contextmenu', onMenu, true);
    return () => window.removeEventListener('contextmenu', onMenu, true);
  }, []);

  const open = target !== null;
  useEffect(() => {
    if (!open) return undefined;
    const close = () => setTarget(null);
    const onDown = (event: MouseEvent) => {
      if (event.button !== 2 && !(event.target instanceof Node && menu.current?.contains(event.target))) close();
    };
    // Taken here, so it does not also stop a running answer or close a dialog.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      close();
    };
    // One tick later, so the press that opened the menu does not close it.
    const timer = setTimeout(() => {
      window.addEventListener('mousedown', onDown, true);
      window.addEventListener('scroll', close, true);
      window.addEventListener('keydown', onKey, true);
    }, 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  if (!target) return null;
  const copy: Entry = { id: 'copy', label: t('common.copy', 'Copy'), hint: 'Ctrl+C', Icon: Copy, disabled: !target.hasSelection, run: () => void copyText(target.text) };
  const selectAll: Entry = { id: 'select_all', label: t('common.select_all', 'Select all'), hint: 'Ctrl+A', Icon: SquareDashedText, disabled: false, run: () => selectAllIn(target) };
  const entries: Entry[] = target.secret
    ? [
        { id: 'paste', label: t('common.paste', 'Paste'), hint: 'Ctrl+V', Icon: ClipboardPaste, disabled: false, run: () => pasteInto(target) },
        selectAll,
      ]
    : target.editable
    ? [
        { id: 'cut', label: t('common.cut', 'Cut'), hint: 'Ctrl+X', Icon: Scissors, disabled: !target.hasSelection, run: () => cutFrom(target) },
        copy,
        { id: 'paste', label: t('common.paste', 'Paste'), hint: 'Ctrl+V', Icon: ClipboardPaste, disabled: false, run: () => pasteInto(target) },
        selectAll,
      ]
    : [copy, selectAll];
  const { left, top } = menuPosition(target.x, target.y, entries.length, { width: window.innerWidth, height: window.innerHeight });

  return createPortal(
    <div
      className="fixed inset-0 layer-context-menu"
      data-context-layer=""
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) setTarget(null);
      }}
    >
      <div
        ref={menu}
        role="menu"
        className="animate-fade-in absolute rounded-lg border border-line bg-bg-2 p-1 shadow-2xl"
        style={{ left, top, width: MENU_WIDTH }}
      >
        {entries.map(({ id, label, hint, Icon, disabled, run }) => (
          <button
            key={id}
            type="button"
            role="menuitem"
            data-entry={id}
            disabled={disabled}
            // Keeps the field's selection: a press on the menu must not move the focus.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              setTarget(null);
              void run();
            }}
            className="flex h-7.5 w-full items-center gap-2 rounded px-2 text-left text-[13px] text-fg-1 hover:bg-bg-3 disabled:cursor-default disabled:text-fg-3 disabled:opacity-50 disabled:hover:bg-transparent"
          >
            <Icon size={14} className="shrink-0 text-fg-3" />
            <span className="flex-1 whitespace-nowrap">{label}</span>
            <span className="text-[11px] text-fg-3">{hint}</span>
          </button>
        ))}
      </div>
    </div>,
    document.body,
  );
}

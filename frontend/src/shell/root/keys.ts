// The window's keys: the guard that keeps browser keys from reloading, printing or saving the page,
// and the shortcut matcher of the App root.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat?: boolean;
  target?: EventTarget | null;
}

export type GuardAction = 'reload' | 'swallow' | null;

function isElement(target: EventTarget | null | undefined): target is HTMLElement {
  return typeof HTMLElement !== 'undefined' && target instanceof HTMLElement;
}

/** Inputs and text areas: where some shortcuts stand aside. */
export function isTextField(target: EventTarget | null | undefined): boolean {
  return isElement(target) && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');
}

function isEditable(target: EventTarget | null | undefined): boolean {
  return isTextField(target) || (isElement(target) && target.isContentEditable);
}

const DEVTOOL_LETTERS = new Set(['i', 'j', 'c']);

/** What the guard does with a key press, before any shortcut sees it. */
export function guardAction(e: KeyPress): GuardAction {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (e.key === 'F5' || (mod && key === 'r' && !e.shiftKey && !e.altKey)) return 'reload';
  if (mod && (key === 'p' || key === 'u')) return 'swallow';
  if (mod && key === 's') return isEditable(e.target) ? null : 'swallow';
  // Developer tools: F12, Ctrl+Shift+I/J/C, and Cmd+Alt+I/J/C on the Mac.
  if (e.key === 'F12') return 'swallow';
  if (mod && (e.shiftKey || (e.metaKey && e.altKey)) && DEVTOOL_LETTERS.has(key)) return 'swallow';
  return null;
}

/** Capture-phase guard on the window, plus drops that never replace the page. Returns its remover. */
export function installKeyGuard(reload: () => void = () => window.location.reload()): () => void {
  const onKey = (e: KeyboardEvent) => {
    const action = guardAction(e);
    if (action === null) return;
    e.preventDefault();
    if (action === 'reload') reload();
    else e.stopPropagation();
  };
  const prevent = (e: Event) => e.preventDefault();
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('dragover', prevent);
  window.addEventListener('drop', prevent);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('dragover', prevent);
    window.removeEventListener('drop', prevent);
  };
}

export interface Shortcut {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  /** Whether it also runs while the key lands in an input or a text area. */
  inTextFields: boolean;
  run(): void;
}

/** The first shortcut of the table that the press matches, or null. */
export function matchShortcut(table: readonly Shortcut[], e: KeyPress): Shortcut | null {
  if (e.repeat) return null;
  const mod = e.ctrlKey || e.metaKey;
  for (const s of table) {
    if (Boolean(s.ctrl) !== mod || Boolean(s.shift) !== e.shiftKey || Boolean(s.alt) !== e.altKey) continue;
    if (s.key.toLowerCase() !== e.key.toLowerCase()) continue;
    if (!s.inTextFields && isTextField(e.target)) continue;
    return s;
  }
  return null;
}

/** One bubbling keydown listener on the window running the table. Returns its remover. */
export function installShortcuts(table: readonly Shortcut[]): () => void {
  const onKey = (e: KeyboardEvent) => {
    const hit = matchShortcut(table, e);
    if (!hit) return;
    e.preventDefault();
    hit.run();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}

/** Clicks on outside links open in the system browser (or a new tab) instead of replacing the page. */
export function installOutsideLinks(open: (url: string) => void): () => void {
  const onClick = (e: MouseEvent) => {
    if (e.button !== 0 || e.defaultPrevented) return;
    const anchor = isElement(e.target as EventTarget) ? (e.target as HTMLElement).closest('a') : null;
    const href = anchor?.getAttribute('href') ?? '';
    if (!/^(https?:\/\/|mailto:)/i.test(href)) return;
    e.preventDefault();
    open(href);
  };
  document.addEventListener('click', onClick, true);
  return () => document.removeEventListener('click', onClick, true);
}

// Dictation into a text field: the session bound to the field's text, its caret and the page.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { apiBase } from '../../core/endpoints';
import { useI18n } from '../../core/i18n/store';
import { isDesktop } from '../../core/shellBridge';
import { playSound } from '../../core/sounds/player';
import { captureSupported, startCapture } from './capture';
import { caretAfterChange } from './dictationText';
import { DictationSession, type DictationDeps, type DictationSocket, type DictationView } from './dictationSession';
import { fetchTicket } from './ticket';

export function dictationSocketUrl(base: string = apiBase): string {
  return `${base.replace(/\/+$/, '').replace(/^http/i, 'ws')}/dictation`;
}

export function dictationSupported(): boolean {
  return isDesktop() || captureSupported();
}

export interface UseDictationArgs {
  text: string;
  setText(text: string): void;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
}

export type DictationHook = DictationView & {
  supported: boolean;
  start(): void;
  stop(): void;
  cancel(): void;
  clearError(): void;
};

type DepOverrides = Partial<Omit<DictationDeps, 'readField' | 'writeField' | 'onChange'>>;

export function useDictation({ text, setText, textareaRef }: UseDictationArgs, overrides: DepOverrides = {}): DictationHook {
  const textRef = useRef(text);
  textRef.current = text;
  const setTextRef = useRef(setText);
  setTextRef.current = setText;
  const pendingCaret = useRef<number | null>(null);
  const [view, setView] = useState<DictationView | null>(null);
  const session = useRef<DictationSession | null>(null);

  if (!session.current) {
    const deps: DictationDeps = {
      supported: dictationSupported,
      startCapture,
      fetchTicket,
      openSocket: (protocols) => new WebSocket(dictationSocketUrl(), protocols) as unknown as DictationSocket,
      language: () => useI18n.getState().language,
      playSound: (name) => playSound(name),
      ...overrides,
      readField: () => {
        const el = textareaRef.current;
        return { text: textRef.current, caret: el ? el.selectionEnd ?? textRef.current.length : textRef.current.length };
      },
      writeField: (next, caret) => {
        const el = textareaRef.current;
        const before = textRef.current;
        if (caret !== undefined) {
          el?.focus();
          pendingCaret.current = caret;
        } else if (el && document.activeElement === el) {
          pendingCaret.current = caretAfterChange(before, next, el.selectionEnd ?? before.length);
        }
        textRef.current = next;
        setTextRef.current(next);
        if (next === before && pendingCaret.current !== null && el) {
          el.setSelectionRange(pendingCaret.current, pendingCaret.current);
          pendingCaret.current = null;
        }
      },
      onChange: (v) => setView(v),
    };
    session.current = new DictationSession(deps);
  }

  // The user typed while dictating.
  useEffect(() => {
    session.current?.userEdited(text);
  }, [text]);

  // The caret moves with the dictated words once the field shows them.
  useLayoutEffect(() => {
    const el = textareaRef.current;
    if (pendingCaret.current === null || !el) return;
    const at = Math.min(pendingCaret.current, el.value.length);
    pendingCaret.current = null;
    el.setSelectionRange(at, at);
  }, [text, textareaRef]);

  useEffect(() => () => session.current?.dispose(), []);

  const s = session.current;
  return {
    ...(view ?? s.current),
    supported: (overrides.supported ?? dictationSupported)(),
    start: () => s.start(),
    stop: () => s.stop(),
    cancel: () => s.cancel(),
    clearError: () => s.clearError(),
  };
}

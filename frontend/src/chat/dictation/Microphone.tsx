// The composer's microphone: first-use notice, recording with its time and level bars, finishing,
// and the engine's notice or error; the grey words are drawn over the text area.
import { Loader2, Mic, Square } from 'lucide-react';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useSessions } from '../../agent/sessions';
import { useI18n } from '../../core/i18n/store';
import { useVoiceInput } from '../../shell/settings/voiceInput';
import { isComposingKey } from '../keys';
import { DictationOverlay } from './DictationOverlay';
import { useDictation } from './useDictation';

export interface MicrophoneProps {
  text: string;
  setText(text: string): void;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
  /** The goal form's microphone: the short notice, and only errors shown. */
  compact?: boolean;
}

let cancelActive: (() => void) | null = null;
/** Drops the grey words of the composer's dictation (before a send). */
export function cancelComposerDictation(): void {
  cancelActive?.();
}

function clock(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function Microphone({ text, setText, textareaRef, compact = false }: MicrophoneProps) {
  const t = useI18n((s) => s.t);
  const enabled = useVoiceInput((s) => s.enabled);
  const disclosed = useVoiceInput((s) => s.disclosed);
  const d = useDictation({ text, setText, textareaRef });
  const [askOpen, setAskOpen] = useState(false);
  const sessionId = useSessions((s) => s.currentId);

  useEffect(() => {
    if (compact) return;
    cancelActive = d.cancel;
    return () => {
      if (cancelActive === d.cancel) cancelActive = null;
    };
  });

  // Opening another conversation ends the dictation.
  const seenSession = useRef(sessionId);
  useEffect(() => {
    if (seenSession.current === sessionId) return;
    seenSession.current = sessionId;
    d.cancel();
  }, [sessionId, d]);

  useEffect(() => {
    const el = textareaRef.current;
    if (!el || d.state === 'idle') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || isComposingKey(event)) return;
      event.preventDefault();
      d.cancel();
    };
    el.addEventListener('keydown', onKey);
    return () => el.removeEventListener('keydown', onKey);
  }, [d.state, textareaRef, d]);

  if (!enabled || !d.supported) return null;

  const message = compact ? d.error : d.error ?? d.notice;
  const begin = () => {
    if (disclosed) d.start();
    else setAskOpen(true);
  };

  let button;
  if (d.state === 'recording') {
    button = (
      <button
        type="button"
        // Amber while the socket reconnects: the words still come, but the user should see the wait.
        className={`flex items-center gap-1.5 rounded-md px-1.5 py-0.5 ${d.reconnecting ? 'bg-warn/15 text-warn' : 'bg-neg/15 text-neg'}`}
        title={d.reconnecting ? t('prompt.dictation_reconnecting', 'Reconnecting. Keep talking, nothing is lost.') : t('prompt.stop_dictation_title', 'Stop listening (Esc removes the grey words)')}
        onClick={() => d.stop()}
        data-mic="recording"
        data-reconnecting={d.reconnecting || undefined}
      >
        <Square size={10} fill="currentColor" />
        <span className="font-mono text-[11px] tabular-nums">{clock(d.elapsedMs)}</span>
        <span className="flex h-4 items-center gap-px" aria-hidden="true">
          {d.levels.map((level, i) => (
            <span key={i} className="w-[2px] rounded-full bg-current" style={{ height: 3 + level * 13, opacity: 0.4 + 0.6 * level }} />
          ))}
        </span>
      </button>
    );
  } else if (d.state === 'finishing') {
    button = (
      <span className="flex items-center px-1.5 text-fg-3" title={t('prompt.dictation_finishing', 'Writing your last words...')} data-mic="finishing">
        <Loader2 size={15} className="animate-spin" />
      </span>
    );
  } else {
    button = (
      <button
        type="button"
        className="rounded px-1.5 py-0.5 text-fg-3 hover:text-fg-1"
        title={t('prompt.dictate_title', 'Dictate: your words appear here as you speak, ready to edit')}
        aria-label={t('prompt.dictate_title', 'Dictate: your words appear here as you speak, ready to edit')}
        onClick={begin}
        data-mic="idle"
      >
        <Mic size={15} />
      </button>
    );
  }

  return (
    <>
      {button}
      {d.interim ? <DictationOverlay text={text} interim={d.interim} textareaRef={textareaRef} /> : null}
      {askOpen && d.state === 'idle' ? (
        <div className="absolute bottom-full left-0 layer-menu mb-2 w-80 rounded-lg border border-line bg-bg-2 p-3 text-xs text-fg-2 shadow-xl" data-voice-disclosure="">
          <p>
            {compact
              ? t('prompt.voice_disclosure', "Speak and it becomes editable text here. Your audio is sent securely to transcribe it; it isn't stored.")
              : t('prompt.voice_disclosure_long', "Tap the mic and speak. Your audio is sent securely to turn it into text you can edit before sending. It isn't stored.")}
          </p>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" className="rounded px-2 py-1 text-fg-3 hover:text-fg-1" onClick={() => setAskOpen(false)}>{t('app.dismiss', 'Dismiss')}</button>
            <button
              type="button"
              className="rounded bg-accent px-2 py-1 font-semibold text-bg-1"
              onClick={() => {
                setAskOpen(false);
                useVoiceInput.getState().markDisclosed();
                d.start();
              }}
            >
              {t('prompt.allow_record', 'Allow & record')}
            </button>
          </div>
        </div>
      ) : null}
      {message ? (
        <div className="absolute bottom-full left-0 layer-menu mb-2 flex max-w-sm items-start gap-2 rounded-lg border border-line bg-bg-2 px-3 py-2 text-xs shadow-xl" role="status" data-dictation-message="">
          <span className={d.error ? 'text-neg' : 'text-fg-2'}>{message}</span>
          <button type="button" className="shrink-0 text-fg-3 hover:text-fg-1" onClick={() => d.clearError()}>{t('app.dismiss', 'Dismiss')}</button>
        </div>
      ) : null}
    </>
  );
}

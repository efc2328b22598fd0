// The input under the chat: text, prompt modes, attachments, the conversation-size gauge and the
// send and stop buttons. While the agent waits for the user it gives its place to the approval
// card or the agent's question.
import { Paperclip } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { belongsToSession, useAgentQuestions } from '../agent/agentQuestions';
import { approvalKeyOf, useApprovalGate } from '../agent/approvalGate';
import { useSessions } from '../agent/sessions';
import { useUnsentDrafts } from '../agent/unsentDrafts';
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { useDismiss } from '../core/window/dismiss';
import { useExchanges } from '../exchanges/connections';
import { AgentPrompt } from './AgentPrompt';
import { ApprovalCard } from './ApprovalCard';
import { AutoGoalForm } from './AutoGoalForm';
import { AttachmentChips } from './AttachmentChips';
import { addFiles, pastedName, pictureAttachment, PICKER_ACCEPT, MAX_ATTACHMENTS, type ChatAttachment } from './attachments';
import { composerExtras } from './composerExtras';
import { compactionTitle, cycleMode, MODE_ORDER, modeHint, modeLabel, modePlaceholder, useCompactionView } from './composerState';
import { usePromptPrefill } from './pendingPrompt';
import type { PromptMode } from './sendRules';
import { ComposerSnow } from './ComposerSnow';
import { isComposingKey } from './keys';

export const MAX_TEXTAREA_PX = 200;

export interface SentinelComposerConfig {
  placeholder?: string;
  snowLevel?: number;
}

export interface ComposerProps {
  onSend(text: string, mode: PromptMode, files: ChatAttachment[]): void;
  onStop(): void;
  onInsomniaSynthesize(goalText: string): void;
  generating: boolean;
  insomniaActive: boolean;
  mode?: PromptMode;
  onModeChange?(mode: PromptMode): void;
  files?: ChatAttachment[];
  onFilesChange?(update: (list: ChatAttachment[]) => ChatAttachment[]): void;
  sentinel?: SentinelComposerConfig;
  initialText?: string;
  /** The current conversation is the armed Sentinel's. */
  sentinelSession?: boolean;
}

function Gauge({ pct, compacting }: { pct: number; compacting: boolean }) {
  const r = 7;
  const c = 2 * Math.PI * r;
  const colour = compacting || pct >= 75 ? (pct >= 90 ? 'text-neg' : 'text-warn') : 'text-fg-3';
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" className={colour} aria-hidden="true">
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeWidth="2" strokeDasharray={`${(Math.min(100, pct) / 100) * c} ${c}`} transform="rotate(-90 9 9)" />
    </svg>
  );
}

export function Composer(props: ComposerProps) {
  const t = useI18n((s) => s.t);
  const { generating, insomniaActive, sentinel } = props;
  const [ownMode, setOwnMode] = useState<PromptMode>('default');
  const requestedMode = props.mode ?? ownMode;
  const mode: PromptMode = insomniaActive ? 'insomnia' : requestedMode;
  const setMode = (next: PromptMode) => (props.onModeChange ? props.onModeChange(next) : setOwnMode(next));
  const [ownFiles, setOwnFiles] = useState<ChatAttachment[]>([]);
  const files = props.files ?? ownFiles;
  const setFiles = props.onFilesChange ?? ((update: (l: ChatAttachment[]) => ChatAttachment[]) => setOwnFiles(update));
  const [text, setText] = useState(props.initialText ?? '');
  const [menuOpen, setMenuOpen] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const paperMode = useTradingState((s) => s.paperMode);
  const godActive = useTradingState((s) => s.godMode.active);
  const accountForMode = useExchanges((s) => s.connected.some((c) => (c.testnet === true) === paperMode || (paperMode && c.testnet == null)));
  const sessionId = useSessions((s) => s.currentId);
  const approval = useApprovalGate((s) => s.queue[0] ?? null);
  const prompt = useAgentQuestions((s) => s.queue[0] ?? null);
  const compaction = useCompactionView();
  const pending = usePromptPrefill((s) => s.pending);
  const Extras = composerExtras();

  // A queued request always gets its card, whatever the gate's setting: the gate queues one only when
  // it must wait for the user (with the gate off, while trading is halted), so nothing waits unseen.
  const showApproval = !sentinel && approval !== null;
  const showPrompt = !sentinel && !showApproval && prompt !== null && belongsToSession(prompt, sessionId);
  const inGoalForm = !sentinel && mode === 'insomnia' && !insomniaActive;

  const caretToEnd = () => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  };

  // A given initial text is focused with the caret at its end.
  useEffect(() => {
    if (props.initialText) caretToEnd();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_TEXTAREA_PX, el.scrollHeight)}px`;
  }, [text]);

  // Other screens fill the composer through the prefill store.
  useEffect(() => {
    if (pending === null) return;
    const store = usePromptPrefill.getState();
    const filled = store.consume();
    const image = store.consumeImage();
    if (filled !== null) setText(filled);
    if (image) {
      setFiles((list) => (list.length >= MAX_ATTACHMENTS ? list : [...list, pictureAttachment(image)]));
      if (mode === 'insomnia') setMode('default');
    }
    requestAnimationFrame(caretToEnd);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pending]);

  useEffect(() => {
    const onFill = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail !== 'string') return;
      setText(detail);
      requestAnimationFrame(caretToEnd);
    };
    window.addEventListener('vorn:prompt-fill', onFill);
    return () => window.removeEventListener('vorn:prompt-fill', onFill);
  }, []);

  // A message of this conversation that never left comes back into its text.
  const unsent = useUnsentDrafts((s) => s.drafts[sessionId ?? '']);
  useEffect(() => {
    if (sentinel || unsent === undefined) return;
    const back = useUnsentDrafts.getState().take(sessionId);
    if (back !== null) setText((old) => (old.trim() ? `${back}\n\n${old}` : back));
  }, [unsent, sessionId, sentinel]);

  useDismiss(menuOpen, () => setMenuOpen(false), [menu]);

  const send = () => {
    const trimmed = text.trim();
    if (!trimmed && files.length === 0) return;
    Extras.cancelDictation?.();
    props.onSend(trimmed, mode, files.filter((f) => !f.loading));
    setText('');
    setFiles(() => []);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !isComposingKey(event)) {
      event.preventDefault();
      send();
      return;
    }
    if (event.key === 'Tab' && event.shiftKey && !sentinel) {
      event.preventDefault();
      setMode(cycleMode(mode, event.ctrlKey || event.metaKey));
      return;
    }
    if (event.key === '/' && text === '' && Extras.openPalette) {
      event.preventDefault();
      Extras.openPalette();
    }
  };

  const onPaste = (event: React.ClipboardEvent) => {
    const pictures = Array.from(event.clipboardData?.items ?? [])
      .filter((i) => i.kind === 'file' && i.type.startsWith('image/'))
      .map((i) => i.getAsFile())
      .filter((f): f is File => f !== null)
      .map((f) => new File([f], pastedName(f.type), { type: f.type }));
    if (pictures.length === 0) return;
    event.preventDefault();
    addFiles(pictures, files, setFiles);
  };

  const canAttach = accountForMode || Boolean(sentinel);
  const placeholder = sentinel?.placeholder
    ?? (generating ? t('app.queue_another', 'Queue another message...')
      : insomniaActive ? t('prompt.chip_in_place', 'Chip in with guidance, or type "halt" to stop the run...')
        : props.sentinelSession ? t('prompt.sentinel_place', 'Chip in with context or guidance for Didizaza Duvizeze...')
          : godActive ? t('prompt.god_state_place', 'God State active. Say what to do...') : modePlaceholder(mode));
  const canSend = text.trim() !== '' || files.length > 0;
  const gaugeShown = !sentinel && (compaction.compacting || compaction.usagePct >= 40);
  // The Sentinel's box snows at the level its configuration gives.
  const snowActive = (sentinel ? sentinel.snowLevel !== undefined : mode === 'default') && !godActive && !showApproval && !showPrompt;

  let body: ReactNode;
  if (showApproval) body = <ApprovalCard key={approvalKeyOf(approval)} request={approval} />;
  else if (showPrompt) body = <AgentPrompt key={String(prompt.rpcId)} item={prompt} />;
  else if (inGoalForm) body = <AutoGoalForm onSubmit={props.onInsomniaSynthesize} modeButton={modeButton()} />;
  else {
    body = (
      <div className="relative rounded-xl border border-line bg-bg-2 focus-within:border-accent/60">
        {snowActive ? <ComposerSnow conversation={sessionId} level={sentinel?.snowLevel} /> : null}
        <AttachmentChips files={files} onRemove={(id) => setFiles((list) => list.filter((f) => f.id !== id))} />
        <textarea
          ref={area}
          rows={1}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          placeholder={placeholder}
          data-composer=""
          className="block max-h-[200px] w-full resize-none bg-transparent px-3 pt-2.5 pb-1 text-sm text-fg-1 outline-none placeholder:text-fg-3"
        />
        <div className="flex items-center gap-1.5 px-2 pb-2">
          {!sentinel ? modeButton() : null}
          <button
            type="button"
            className="rounded px-1.5 py-0.5 text-fg-3 hover:text-fg-1 disabled:opacity-50"
            title={canAttach ? t('tooltip.attach_files', 'Attach files (images, docs, code)') : t('exchange.connect_to_attach', 'Connect an exchange to attach files')}
            aria-label={t('tooltip.attach_files', 'Attach files (images, docs, code)')}
            onClick={() => canAttach && picker.current?.click()}
          >
            <Paperclip size={15} />
          </button>
          <input
            ref={picker}
            type="file"
            multiple
            accept={PICKER_ACCEPT}
            className="hidden"
            data-file-picker=""
            onChange={(e) => {
              if (e.target.files) addFiles(e.target.files, files, setFiles);
              e.target.value = '';
            }}
          />
          {Extras.Microphone ? <Extras.Microphone text={text} setText={setText} textareaRef={area} /> : null}
          {Extras.PaletteButton ? <Extras.PaletteButton /> : null}
          <span className="flex-1" />
          {gaugeShown ? <span title={compactionTitle(compaction)} data-gauge=""><Gauge pct={compaction.usagePct} compacting={compaction.compacting} /></span> : null}
          {generating && !canSend ? (
            <button type="button" className="rounded-md bg-neg/90 px-3 py-1 text-xs font-semibold text-bg-1" onClick={props.onStop}>
              {t('app.stop', 'Stop')}
            </button>
          ) : (
            <button type="button" disabled={!canSend} className="rounded-md bg-accent px-3 py-1 text-xs font-semibold text-bg-1 disabled:opacity-40" onClick={send}>
              {t('interaction.send', 'Send')}
            </button>
          )}
        </div>
      </div>
    );
  }

  function modeButton() {
    return (
      <div className="relative" ref={menu}>
        <button
          type="button"
          className="rounded border border-line px-2 py-0.5 text-[11px] text-fg-2 hover:text-fg-1"
          title={t('prompt.mode_title', 'Mode: {mode} · Shift+Tab to cycle', { mode: modeLabel(mode) })}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          data-mode-button={mode}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          {modeLabel(mode)} ▾
        </button>
        {menuOpen ? (
          <div role="menu" className="absolute bottom-full left-0 layer-menu mb-1 w-72 rounded-lg border border-line bg-bg-2 p-1 shadow-xl">
            {MODE_ORDER.map((m) => {
              const blocked = m !== 'default' && !accountForMode;
              return (
                <button
                  key={m}
                  type="button"
                  role="menuitem"
                  disabled={blocked}
                  title={blocked ? t('prompt.connect_for_mode', 'Connect an exchange to use this mode') : undefined}
                  className="flex w-full flex-col items-start rounded px-2 py-1.5 text-left hover:bg-bg-3 disabled:opacity-50"
                  onClick={() => {
                    setMenuOpen(false);
                    if (!blocked) setMode(m);
                  }}
                >
                  <span className="text-xs text-fg-1">
                    {modeLabel(m)}
                    {m === mode ? <span className="ml-1 text-accent">{t('app.active', 'active')}</span> : null}
                    {blocked ? <span className="ml-1 text-fg-3">· {t('app.connect_exchange', 'connect exchange')}</span> : null}
                  </span>
                  <span className="text-[11px] text-fg-3">{modeHint(m)}</span>
                </button>
              );
            })}
          </div>
        ) : null}
      </div>
    );
  }

  const paletteResult = (result: { query?: string; mode?: PromptMode }) => {
    if (result.mode) setMode(result.mode);
    if (result.query) {
      setText(result.query);
      setTimeout(caretToEnd, 10);
    }
  };

  return (
    <div className="relative shrink-0 px-3 pt-1 pb-2" data-composer-root="">
      {!sentinel && Extras.Palette ? <Extras.Palette onResult={paletteResult} onClosed={() => setTimeout(() => area.current?.focus(), 10)} /> : null}
      {body}
      {!sentinel && !showApproval && !showPrompt ? (
        <p className="mt-1 px-1 text-[11px] text-fg-3" data-mode-hint="">
          {godActive
            ? t('prompt.god_hint', 'All position limits lifted. The agent can trade any size, any exchange. Kill switch and balance checks still apply.')
            : modeHint(mode)}
        </p>
      ) : null}
    </div>
  );
}

// The box for telling the Sentinel what to do: ask chips by account kind and mode, and the composer
// in its Sentinel configuration. Pictures are re-encoded small, text files sent as text.
import { useEffect, useState, type ReactNode } from 'react';
import type { ChatAttachment } from '../../chat/attachments';
import { Composer } from '../../chat/Composer';
import { Snowfall, useSnowAllowed } from '../../chat/ComposerSnow';
import { useHolidayLookActive } from '../../shell/holiday';
import { useSnowLevel } from '../../shell/holiday/snow';
import { translate, useI18n } from '../../core/i18n/store';
import type { SentinelRecord } from '../record';
import { normalisePlan } from '../record';
import { useSentinelStore } from '../store';
import { accountKind } from '../screen/model';
import { SENTINEL_FILL_EVENT } from '../screen/WatchingSection';
import { canvasEncoder, fitPicture } from './pictures';

export const MAX_PICTURES = 2;
export const MAX_TEXT_FILES = 3;
const FLAKES = 30;

interface Chip { key: string; text: string }

export function tellItChips(kind: 'coins' | 'forex' | 'stocks', watch: boolean, hasTarget: boolean): Chip[] {
  const c = (key: string, text: string): Chip => ({ key, text: translate(key, text) });
  const what = c('sentinel.ask_what_set', 'What have you set up for me?');
  const how = c('sentinel.ask_how', 'How is it going?');
  const gold = c('sentinel.ask_watch_gold', 'Tell me about gold every hour');
  if (kind === 'forex') {
    const own = watch
      ? [c('sentinel.ask_alert_eurusd', 'Tell me when EURUSD goes above 1.10'), c('sentinel.ask_watch_majors', 'Watch the major currency pairs')]
      : [c('sentinel.plan_chip_safer', 'Play it safer'), c('sentinel.plan_chip_only_fx', 'Only gold and EURUSD'), c('sentinel.plan_chip_guard_fx', 'Stop trading, just guard'), c('sentinel.plan_chip_keep', 'Keep more profit safe')];
    return [...own, gold, what, how];
  }
  if (kind === 'stocks') {
    const own = watch
      ? [c('sentinel.ask_alert_aapl', 'Tell me when Apple moves 3% in a day'), c('sentinel.ask_watch_shares', 'Watch the shares I hold')]
      : [c('sentinel.plan_chip_safer', 'Play it safer'), c('sentinel.plan_chip_only_stocks', 'Only SPY and QQQ'), c('sentinel.plan_chip_guard', 'Stop buying, just guard')];
    return [...own, what, how];
  }
  if (watch) return [c('sentinel.ask_alert_btc', 'Tell me when BTC goes above 75K'), c('sentinel.ask_watch_top', 'Watch the 20 biggest coins'), gold, what, how];
  return [
    c('sentinel.plan_chip_aggressive', 'Be more aggressive'), c('sentinel.plan_chip_safer', 'Play it safer'),
    hasTarget ? c('sentinel.plan_chip_no_target', 'Remove the target') : c('sentinel.plan_chip_target', 'Set a 20% target'),
    c('sentinel.plan_chip_only', 'Only BTC and ETH'), c('sentinel.plan_chip_guard', 'Stop buying, just guard'), c('sentinel.plan_chip_keep', 'Keep more profit safe'), how,
  ];
}

export interface Instruction { text: string; images: string[]; files: Array<{ name: string; text: string }> }

/** What is sent for a text and its ready attachments. */
export async function buildInstruction(text: string, files: readonly ChatAttachment[], encoderFor = canvasEncoder): Promise<Instruction> {
  const ready = files.filter((f) => !f.loading && !f.readError);
  const pictures = ready.filter((f) => f.type.startsWith('image/') && f.dataUrl).slice(0, MAX_PICTURES);
  const images = (await Promise.all(pictures.map((p) => fitPicture(encoderFor(p.dataUrl!))))).filter((u): u is string => u !== null);
  const texts = ready.filter((f) => !f.type.startsWith('image/') && typeof f.textContent === 'string').slice(0, MAX_TEXT_FILES);
  const unreadable = files.filter((f) => !f.type.startsWith('image/') && typeof f.textContent !== 'string');
  const notes = unreadable.map((f) => translate('sentinel.file_unreadable', '[{name}: this kind of file cannot be read]', { name: f.name }));
  return { text: [text.trim(), ...notes].filter(Boolean).join(' '), images, files: texts.map((f) => ({ name: f.name, text: f.textContent! })) };
}

export function TellItBox({ exchange, watch, record }: { exchange: string; watch: boolean; record?: SentinelRecord }): ReactNode {
  const t = useI18n((s) => s.t);
  const [files, setFiles] = useState<ChatAttachment[]>([]);
  const [prefill, setPrefill] = useState<{ text: string; n: number }>({ text: '', n: 0 });
  const [failed, setFailed] = useState(false);
  const [sending, setSending] = useState(false);
  const kind = record ? accountKind(record) : 'coins';
  const hasTarget = record ? normalisePlan(record.tradingPlan).hunt.target > 0 : false;
  const fill = (text: string) => setPrefill((p) => ({ text, n: p.n + 1 }));
  // In the holiday season the box snows on its own clock, per exchange, and its chips are frosted.
  const season = useHolidayLookActive();
  const snow = useSnowAllowed();
  const snowLevel = useSnowLevel(`sentinel:${exchange}`, snow);
  useEffect(() => {
    const onFill = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string') fill(detail);
    };
    window.addEventListener(SENTINEL_FILL_EVENT, onFill);
    return () => window.removeEventListener(SENTINEL_FILL_EVENT, onFill);
  }, []);
  const send = async (text: string, attached: ChatAttachment[]) => {
    if (sending) return;
    setSending(true);
    setFailed(false);
    const instruction = await buildInstruction(text, attached);
    const at = await useSentinelStore.getState().instruct(exchange, instruction.text, instruction.images, instruction.files);
    setSending(false);
    if (!at) {
      // Nothing is lost: the text and attachments come back for another try.
      setFailed(true);
      setFiles(attached);
      fill(text);
    }
  };
  return (
    <div className="shrink-0 border-t border-line" data-testid="sentinel-tell-it">
      <div className="relative flex flex-wrap gap-1 px-3 pt-2">
        {snow ? <Snowfall count={FLAKES} level={snowLevel} className="" /> : null}
        {tellItChips(kind, watch, hasTarget).map((chip) => (
          <button key={chip.key} type="button" className={`rounded-full border border-line px-2 py-0.5 text-[11px] text-fg-2 hover:bg-bg-3 ${season ? 'ob-chip-frost' : ''}`} onClick={() => fill(chip.text)}>
            {chip.text}
          </button>
        ))}
      </div>
      {failed && <p role="alert" className="px-3 pt-1 text-xs text-neg">{t('sentinel.tell_it_failed', 'That did not reach Didizaza Duvizeze. Try again.')}</p>}
      <Composer
        key={prefill.n}
        initialText={prefill.text}
        onSend={(text, _mode, attached) => void send(text, attached)}
        onStop={() => undefined}
        onInsomniaSynthesize={() => undefined}
        generating={sending}
        insomniaActive={false}
        files={files}
        onFilesChange={(update) => setFiles(update)}
        sentinel={{ placeholder: t('sentinel.tell_it_place', 'Tell Didizaza Duvizeze what to do...'), ...(snow ? { snowLevel } : {}) }}
      />
    </div>
  );
}

// The chat's share card: the picture of an order or a closed trade, its caption, and the buttons
// that save it, copy the caption and open a network's share page.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { OrderShare, TradeShare } from '../../agent/toolResults';
import { copyText } from '../../core/widgets/clipboard';
import { useI18n } from '../../core/i18n/store';
import { isDesktop } from '../../core/shellBridge';
import { drawShare, HEIGHT, WIDTH, type ShareData } from './draw';
import { copyPicture, downloadPicture, NETWORKS, openSharePage, preparePicture, revealSaved, saveToDownloads, type CopyOutcome, type Network } from './save';
import { closedCaption, orderCaption, orderFileName, SHARE_URL, tradeFileName } from './texts';

export const HINT_MS = 15_000;
const SAVE_RESET_MS = 4_000;
const COPIED_MS = 2_000;

const NETWORK_NAMES: Record<Network, string> = { x: 'X', whatsapp: 'WhatsApp', telegram: 'Telegram', facebook: 'Facebook', linkedin: 'LinkedIn' };

type SaveState = 'idle' | 'saving' | 'saved' | 'downloaded' | 'failed';

function pasteKeys(): string {
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent) ? 'Cmd+V' : 'Ctrl+V';
}

export function ShareCard({ order, trade }: { order?: OrderShare; trade?: TradeShare }) {
  const t = useI18n((s) => s.t);
  const language = useI18n((s) => s.language);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [showAmount, setShowAmount] = useState(false);
  const [save, setSave] = useState<SaveState>('idle');
  const [copied, setCopied] = useState(false);
  const [hint, setHint] = useState<CopyOutcome | null>(null);
  const [sharing, setSharing] = useState(false);
  const data: ShareData | null = order ? { kind: 'order', order } : trade ? { kind: 'trade', trade, showAmount } : null;
  const caption = useMemo(() => (order ? orderCaption(order) : trade ? closedCaption(trade, showAmount) : ''), [order, trade, showAmount, language]);
  const fileName = order ? orderFileName(order) : trade ? tradeFileName(trade) : 'orbeline-trade.png';
  const nativeShare = !isDesktop() && typeof navigator.canShare === 'function';

  useEffect(() => {
    if (canvas.current && data) drawShare(canvas.current, data);
  }, [order, trade, showAmount, language]);

  useEffect(() => {
    if (!hint) return undefined;
    const timer = setTimeout(() => setHint(null), HINT_MS);
    return () => clearTimeout(timer);
  }, [hint]);

  useEffect(() => {
    if (save === 'idle' || save === 'saving') return undefined;
    const timer = setTimeout(() => setSave('idle'), SAVE_RESET_MS);
    return () => clearTimeout(timer);
  }, [save]);

  if (!data) return null;

  const onSave = async () => {
    const el = canvas.current;
    if (!el || save === 'saving') return;
    setSave('saving');
    if (isDesktop()) {
      try {
        const saved = await saveToDownloads(el, fileName);
        setSave('saved');
        revealSaved(saved.path);
      } catch (err) {
        console.warn('[share] native image save failed:', err);
        setSave('failed');
      }
      return;
    }
    await copyPicture(el);
    setSave(downloadPicture(el, fileName) ? 'downloaded' : 'failed');
  };

  const onShare = async (network: Network | 'native') => {
    const el = canvas.current;
    if (!el || sharing) return;
    setSharing(true);
    try {
      if (network === 'native') {
        const blob = await new Promise<Blob | null>((r) => el.toBlob(r, 'image/png'));
        const files = blob ? [new File([blob], fileName, { type: 'image/png' })] : [];
        if (navigator.canShare?.({ files })) await navigator.share({ files, text: caption }).catch(() => undefined);
        return;
      }
      setHint(await preparePicture(el, fileName));
      openSharePage(network, caption, SHARE_URL);
    } finally {
      setSharing(false);
    }
  };

  const saveLabel = {
    idle: t('share.save_image', 'Save image'), saving: t('share.saving', 'Saving...'), saved: t('share.saved_downloads', 'Saved to Downloads'),
    downloaded: t('share.downloaded', 'Picture downloaded'), failed: t('share.save_failed', 'Could not save the picture'),
  }[save];
  const hintText = hint === 'pasted' ? t('share.hint_pasted', 'Picture copied. Paste it into your post with {keys}.', { keys: pasteKeys() })
    : hint === 'saved' ? t('share.hint_saved', 'Picture saved to Downloads. Add it to your post.')
      : hint === 'downloaded' ? t('share.hint_downloaded', 'Picture downloaded. Add it to your post.')
        : hint === 'failed' ? t('share.hint_failed', 'Could not copy the picture. Save it, then add it to your post.') : null;

  return (
    <div className="max-w-[620px] rounded-lg border border-line bg-bg-2 p-3" data-testid="share-card">
      <div className="mb-2 text-xs font-medium text-fg-2">{t('share.share_this_trade', 'Share this trade')}</div>
      <canvas ref={canvas} className="w-full rounded-[10px]" style={{ aspectRatio: `${WIDTH} / ${HEIGHT}` }} data-testid="share-picture" />
      {trade ? (
        <label className="mt-2 flex items-center gap-1.5 text-xs text-fg-2">
          <input type="checkbox" checked={showAmount} onChange={(e) => setShowAmount(e.target.checked)} />
          {t('share.show_amount', 'Show the amount won or lost')}
        </label>
      ) : null}
      <div className="mt-2 flex flex-wrap gap-2 text-xs">
        <button type="button" disabled={save === 'saving'} className="rounded border border-line px-2.5 py-1 hover:bg-bg-3" onClick={() => void onSave()} data-testid="share-save">{saveLabel}</button>
        <button type="button" className="rounded border border-line px-2.5 py-1 hover:bg-bg-3"
          onClick={() => void copyText(caption).then((ok) => {
            if (!ok) return;
            setCopied(true);
            setTimeout(() => setCopied(false), COPIED_MS);
          })}>
          {copied ? t('exchange.copied', 'Copied!') : t('share.copy_caption', 'Copy caption')}
        </button>
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-1.5 text-xs">
        <span className="text-fg-3">{t('share.share_to', 'Share to')}</span>
        {nativeShare ? <button type="button" disabled={sharing} className="rounded border border-accent px-2 py-0.5" onClick={() => void onShare('native')}>{t('share.share_native', 'Share')}</button> : null}
        {NETWORKS.map((n) => (
          <button key={n} type="button" disabled={sharing} data-network={n}
            className={`rounded border px-2 py-0.5 disabled:opacity-50 ${n === 'x' && !nativeShare ? 'border-accent text-fg-1' : 'border-line text-fg-2 hover:bg-bg-3'}`}
            onClick={() => void onShare(n)}>
            {NETWORK_NAMES[n]}
          </button>
        ))}
      </div>
      {hintText ? <p className="mt-2 text-xs text-fg-2" data-testid="share-hint">{hintText}</p> : null}
    </div>
  );
}

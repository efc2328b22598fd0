// The files attached to the message being written.
import { FileText, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { formatSize, type ChatAttachment } from './attachments';
import { ImagePreview } from './ImagePreview';

export function AttachmentChips({ files, onRemove }: { files: readonly ChatAttachment[]; onRemove(id: number): void }) {
  const t = useI18n((s) => s.t);
  const [preview, setPreview] = useState<string | null>(null);
  if (files.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1.5 px-2 pt-2">
      {files.map((f) => {
        const bad = f.readError === 'binary' || f.readError === 'failed';
        const tooLarge = f.readError !== undefined && !bad;
        return (
          <div key={f.id} className="flex max-w-[220px] items-center gap-1.5 rounded-md border border-line bg-bg-3 px-1.5 py-1 text-[11px]" data-attachment={f.name}>
            {f.loading ? (
              <span className="h-3 w-3 animate-spin rounded-full border border-fg-3 border-t-transparent" />
            ) : f.dataUrl ? (
              <button type="button" onClick={() => setPreview(f.dataUrl!)}>
                <img src={f.dataUrl} alt="" className="h-6 w-6 rounded object-cover" />
              </button>
            ) : bad || tooLarge ? (
              <TriangleAlert size={12} className="text-neg" />
            ) : (
              <FileText size={12} className="text-fg-3" />
            )}
            <span className="min-w-0 truncate text-fg-1">{f.name}</span>
            <span className={tooLarge ? 'text-neg' : 'text-fg-3'}>{tooLarge ? f.readError : formatSize(f.size)}</span>
            <button type="button" aria-label={t('prompt.remove_attachment', 'Remove attachment')} className="text-fg-3 hover:text-fg-1" onClick={() => onRemove(f.id)}>
              ✕
            </button>
          </div>
        );
      })}
      {preview ? <ImagePreview src={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

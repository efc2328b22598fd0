// Files attached to a message: picked, pasted or dropped. Pictures are read as data URLs, text files
// as text; anything else is listed but never read.
import { getFmt, translate } from '../core/i18n/store';
import type { ChatAttachment as StreamAttachment } from '../agent/agentStream';

export interface ChatAttachment {
  id: number;
  name: string;
  size: number;
  type: string;
  loading: boolean;
  dataUrl?: string;
  textContent?: string;
  /** "binary", "failed" or the too-large text of a picture. */
  readError?: string;
}

export const MAX_ATTACHMENTS = 5;
export const MAX_PICTURE_BYTES = 4.5 * 1024 * 1024;
export const PICKER_ACCEPT =
  'image/*,text/*,.pdf,.json,.csv,.md,.ts,.tsx,.js,.jsx,.py,.rs,.go,.toml,.yaml,.yml,.sql,.sh,.log,.conf,.env,.xml';

const PICTURE_EXT = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;
const TEXT_EXT =
  /\.(md|markdown|json|csv|ya?ml|toml|tsx?|jsx?|py|rs|go|java|c|cpp|h|hpp|html|css|xml|sql|sh|bash|txt|log|conf|env|gitignore|lock|ini|cfg|properties)$/i;

export function isPicture(file: { type: string; name: string }): boolean {
  return file.type.startsWith('image/') || PICTURE_EXT.test(file.name);
}

export function isTextFile(file: { type: string; name: string }): boolean {
  return file.type.startsWith('text/') || TEXT_EXT.test(file.name);
}

export function formatSize(bytes: number): string {
  return getFmt().bytes(bytes);
}

export function readAs(file: Blob, how: 'dataUrl' | 'text'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    if (how === 'dataUrl') reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}

type SetList = (update: (list: ChatAttachment[]) => ChatAttachment[]) => void;

/**
 * Adds files to the attachment list: at most `MAX_ATTACHMENTS` in all (the rest are dropped without a
 * word); each appears at once as loading and is filled in when read. Returns the records added.
 */
export function addFiles(files: ArrayLike<File>, current: readonly ChatAttachment[], setList: SetList): ChatAttachment[] {
  const free = Math.max(0, MAX_ATTACHMENTS - current.length);
  const accepted = Array.from(files).slice(0, free);
  const now = Date.now();
  const added = accepted.map((file, index): ChatAttachment => ({
    id: now + index, name: file.name, size: file.size, type: file.type, loading: true,
  }));
  if (added.length === 0) return [];
  setList((list) => [...list, ...added]);
  const finish = (id: number, fields: Partial<ChatAttachment>) =>
    setList((list) => list.map((a) => (a.id === id ? { ...a, ...fields, loading: false } : a)));
  accepted.forEach((file, index) => {
    const { id } = added[index]!;
    if (isPicture(file)) {
      if (file.size > MAX_PICTURE_BYTES) {
        finish(id, { readError: translate('chat.file_too_large', 'too large ({size} · max 4.5MB)', { size: formatSize(file.size) }) });
        return;
      }
      readAs(file, 'dataUrl').then((dataUrl) => finish(id, { dataUrl }), () => finish(id, { readError: 'failed' }));
    } else if (isTextFile(file)) {
      readAs(file, 'text').then((textContent) => finish(id, { textContent }), () => finish(id, { readError: 'failed' }));
    } else {
      finish(id, { readError: 'binary' });
    }
  });
  return added;
}

/** The name a pasted picture gets: "pasted-2026-12-15T02-30-00.png". */
export function pastedName(type: string, now = new Date()): string {
  const stamp = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
  const subtype = type.startsWith('image/') && type.length > 6 ? type.slice(6) : 'png';
  return `pasted-${stamp}.${subtype}`;
}

/** A picture from the prefill store as an attachment record. */
export function pictureAttachment(image: { name: string; dataUrl: string }, now = Date.now()): ChatAttachment {
  const type = /^data:([^;,]+)[;,]/.exec(image.dataUrl)?.[1] ?? 'image/png';
  return { id: now, name: image.name, size: Math.round((image.dataUrl.length * 3) / 4), type, loading: false, dataUrl: image.dataUrl };
}

/** What the stream store takes: ready files only. */
export function toStreamFiles(list: readonly ChatAttachment[]): StreamAttachment[] {
  return list.filter((a) => !a.loading).map((a) => ({
    name: a.name,
    ...(a.dataUrl ? { dataUrl: a.dataUrl } : {}),
    ...(typeof a.textContent === 'string' ? { text: a.textContent } : {}),
    ...(a.readError ? { failed: true } : {}),
  }));
}

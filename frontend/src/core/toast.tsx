import { CircleCheck, CircleX, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import { create } from 'zustand';
import { useI18n } from './i18n/store';
import { playSound, type SoundName } from './sounds';

export type ToastTone = 'success' | 'warn' | 'error' | 'info';

export interface Toast {
  id: number;
  tone: ToastTone;
  title: string;
  body?: string;
}

export const TOAST_LIFETIME_MS = 4_000;

interface ToastState {
  toasts: readonly Toast[];
  push(toast: Omit<Toast, 'id'>): number;
  dismiss(id: number): void;
}

const TONES: Record<ToastTone, { sound: SoundName; Icon: LucideIcon; icon: string; border: string }> = {
  success: { sound: 'notify', Icon: CircleCheck, icon: 'text-pos', border: 'border-pos/40' },
  warn: { sound: 'alert', Icon: TriangleAlert, icon: 'text-warn', border: 'border-warn/40' },
  error: { sound: 'error', Icon: CircleX, icon: 'text-neg', border: 'border-neg/40' },
  info: { sound: 'notify', Icon: Info, icon: 'text-info', border: 'border-info/40' },
};

// A store of its own, so raising a toast re-renders only the Toaster.
export const useToasts = create<ToastState>()((set, get) => ({
  toasts: [],
  push(toast) {
    // Unique within the page even for several toasts in the same millisecond.
    const id = Date.now() + Math.random();
    playSound(TONES[toast.tone].sound, { soft: true });
    set({ toasts: [...get().toasts, { ...toast, id }] });
    setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    return id;
  },
  dismiss(id) {
    const toasts = get().toasts;
    if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
  },
}));

function raise(tone: ToastTone) {
  return (title: string, body?: string): void => {
    useToasts.getState().push(body === undefined ? { tone, title } : { tone, title, body });
  };
}

export const toast = {
  success: raise('success'),
  warn: raise('warn'),
  error: raise('error'),
  info: raise('info'),
};

export function Toaster() {
  const toasts = useToasts((s) => s.toasts);
  const dismiss = useToasts((s) => s.dismiss);
  const t = useI18n((s) => s.t);
  if (toasts.length === 0) return null;
  return (
    <div className="pointer-events-none fixed right-4 bottom-4 layer-toast flex w-72 flex-col gap-2">
      {toasts.map((item) => {
        const tone = TONES[item.tone];
        return (
          <div
            key={item.id}
            role={item.tone === 'error' || item.tone === 'warn' ? 'alert' : 'status'}
            data-tone={item.tone}
            className={`vorn-toast-in pointer-events-auto flex items-start gap-2 rounded-lg border bg-bg-2 px-3 py-2.5 shadow-lg ${tone.border}`}
          >
            <tone.Icon size={16} className={`mt-px shrink-0 ${tone.icon}`} aria-hidden />
            <div className="min-w-0 flex-1">
              <div className="text-sm leading-tight text-fg-1">{item.title}</div>
              {item.body ? <div className="mt-0.5 text-xs text-fg-3">{item.body}</div> : null}
            </div>
            <button
              type="button"
              aria-label={t('common.dismiss', 'Dismiss')}
              className="shrink-0 text-fg-3 hover:text-fg-1"
              onClick={() => dismiss(item.id)}
            >
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}

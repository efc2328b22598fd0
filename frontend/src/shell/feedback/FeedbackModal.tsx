import { CheckCircle2, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../../account/auth';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { Modal } from '../../core/window/Modal';
import { useFeedbackPrompt } from './feedbackPrompt';
import { SUPPORT_EMAIL, feedbackPayload, sendFeedback, type FeedbackCategory } from './sendFeedback';

const CATEGORIES: ReadonlyArray<{ id: FeedbackCategory; label(t: Translator): string; placeholder(t: Translator): string }> = [
  { id: 'bug', label: (t) => t('feedback.cat_bug', 'Bug report'), placeholder: (t) => t('feedback.place_bug', 'What happened? What did you expect?') },
  { id: 'feature', label: (t) => t('feedback.cat_feature', 'Feature request'), placeholder: (t) => t('feedback.place_feature', 'Describe the feature and why it matters...') },
  { id: 'ux', label: (t) => t('feedback.cat_ux', 'UX / design'), placeholder: (t) => t('feedback.place_ux', 'What felt off or could be smoother?') },
  { id: 'trading', label: (t) => t('feedback.cat_trading', 'Trading logic'), placeholder: (t) => t('feedback.place_trading', 'What did the agent do or not do?') },
  { id: 'other', label: (t) => t('feedback.cat_other', 'Other'), placeholder: (t) => t('feedback.place_other', 'Anything on your mind...') },
];

/** The form keeps its content while open and is cleared this long after closing. */
export const FEEDBACK_RESET_MS = 300;

export interface FeedbackModalProps {
  open: boolean;
  onClose(): void;
}

export function FeedbackModal({ open, onClose }: FeedbackModalProps) {
  const t = useI18n((s) => s.t);
  const email = useAuthStore((s) => s.session?.email ?? null);
  const [category, setCategory] = useState<FeedbackCategory>('bug');
  const [text, setText] = useState('');
  const [rating, setRating] = useState<number | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (resetTimer.current) clearTimeout(resetTimer.current);
  }, []);

  useEffect(() => {
    if (open && resetTimer.current) {
      clearTimeout(resetTimer.current);
      resetTimer.current = null;
    }
  }, [open]);

  const close = () => {
    onClose();
    if (resetTimer.current) clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => {
      resetTimer.current = null;
      setCategory('bug');
      setText('');
      setRating(null);
      setSent(false);
      setError(null);
    }, FEEDBACK_RESET_MS);
  };

  const submit = async () => {
    if (text.trim() === '' || sending) return;
    setSending(true);
    setError(null);
    try {
      await sendFeedback(feedbackPayload(category, text, rating, email));
      setSent(true);
      useFeedbackPrompt.getState().recordSubmitted();
    } catch (err) {
      const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
      setError(message || t('feedback.send_failed', 'Failed to send.'));
    } finally {
      setSending(false);
    }
  };

  const chosen = CATEGORIES.find((c) => c.id === category) ?? CATEGORIES[0];
  const label = 'mb-1.5 block text-[11px] font-semibold tracking-wide text-fg-3';

  return (
    <Modal
      open={open}
      onClose={close}
      title={t('feedback.modal_title', 'Send feedback')}
      subtitle={t('feedback.modal_subtitle', 'Help us improve Orbeline')}
    >
      {sent ? (
        <div className="flex flex-col items-center py-4 text-center" data-testid="feedback-thanks">
          <CheckCircle2 className="h-10 w-10 text-pos" aria-hidden="true" />
          <h3 className="mt-3 text-base font-semibold text-fg-1">{t('feedback.thanks_title', 'Thanks for your feedback!')}</h3>
          <p className="mt-1 text-sm text-fg-3">{t('feedback.thanks_sub', 'We read every submission. It goes straight to the team.')}</p>
          <button type="button" onClick={close} className="mt-5 rounded-lg border border-line px-4 py-2 text-sm text-fg-1 hover:bg-bg-3">
            {t('app.close', 'Close')}
          </button>
        </div>
      ) : (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <span className={label}>{t('feedback.cat_label', 'CATEGORY')}</span>
          <div className="flex flex-wrap gap-1.5">
            {CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                aria-pressed={c.id === category}
                onClick={() => setCategory(c.id)}
                className={`rounded-full border px-3 py-1 text-xs ${c.id === category ? 'border-accent bg-accent/15 text-fg-1' : 'border-line text-fg-2 hover:bg-bg-3'}`}
              >
                {c.label(t)}
              </button>
            ))}
          </div>
          <label className={`${label} mt-4`} htmlFor="feedback-text">{t('feedback.tell_more_label', 'TELL US MORE')}</label>
          <textarea
            id="feedback-text"
            rows={4}
            value={text}
            placeholder={chosen?.placeholder(t)}
            onChange={(event) => setText(event.target.value)}
            className="w-full resize-none rounded-lg border border-line bg-bg-1 px-3 py-2 text-sm text-fg-1 placeholder:text-fg-3 focus:border-accent focus:outline-none"
          />
          <span className={`${label} mt-4`}>{t('feedback.rating_label', 'OVERALL EXPERIENCE (OPTIONAL)')}</span>
          <div className="flex gap-1" data-testid="feedback-stars">
            {[1, 2, 3, 4, 5].map((n) => (
              <button
                key={n}
                type="button"
                aria-pressed={rating !== null && n <= rating}
                title={n === 1 ? t('feedback.one_star', '1 star') : t('feedback.n_stars', '{n} stars', { n })}
                onClick={() => setRating(rating === n ? null : n)}
                className={`text-2xl leading-none ${rating !== null && n <= rating ? 'text-accent' : 'text-fg-3/40 hover:text-fg-3'}`}
              >
                ★
              </button>
            ))}
          </div>
          {error ? (
            <div role="alert" className="mt-4 rounded-lg border border-neg/40 bg-neg/10 px-3 py-2 text-sm text-neg">{error}</div>
          ) : null}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" onClick={close} className="rounded-lg border border-line px-4 py-2 text-sm text-fg-1 hover:bg-bg-3">
              {t('app.cancel', 'Cancel')}
            </button>
            <button
              type="submit"
              disabled={text.trim() === '' || sending}
              className="flex items-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-bg-1 hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {sending ? (
                <>
                  <Loader2 className="vorn-busy-spin h-4 w-4" aria-hidden="true" />
                  {t('feedback.sending', 'Sending...')}
                </>
              ) : t('app.send_feedback', 'Send feedback')}
            </button>
          </div>
          <p className="mt-4 text-[11px] text-fg-3">{t('feedback.disclaimer', 'Your feedback is stored securely and only visible to the Orbeline team.')}</p>
          <p className="mt-1 text-[11px] text-fg-3">
            {t('feedback.support_line', 'Need help with your account? Email')}{' '}
            <span className="select-text text-fg-2">{SUPPORT_EMAIL}</span>
          </p>
        </form>
      )}
    </Modal>
  );
}

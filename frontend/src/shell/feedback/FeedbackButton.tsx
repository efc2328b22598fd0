import { MessageSquarePlus } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { FeedbackModal } from './FeedbackModal';
import { useFeedbackPrompt } from './feedbackPrompt';

/** The status bar's Feedback button; it owns the feedback modal and opens it by itself once due. */
export function FeedbackButton() {
  const t = useI18n((s) => s.t);
  const shouldPulse = useFeedbackPrompt((s) => s.shouldPulse);
  const autoOpen = useFeedbackPrompt((s) => s.autoOpen);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (autoOpen && !open) {
      setOpen(true);
      useFeedbackPrompt.getState().recordPrompted();
    }
  }, [autoOpen, open]);

  return (
    <>
      <button
        type="button"
        title={t('app.send_feedback', 'Send feedback')}
        data-pulsing={shouldPulse ? 'yes' : 'no'}
        onClick={() => {
          if (useFeedbackPrompt.getState().shouldPulse) useFeedbackPrompt.getState().recordPrompted();
          setOpen(true);
        }}
        className={`flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] hover:bg-bg-3 ${shouldPulse ? 'vorn-feedback-pulse text-accent' : 'text-status-bar-fg'}`}
      >
        <MessageSquarePlus className="h-3.5 w-3.5" aria-hidden="true" />
        {t('app.feedback', 'Feedback')}
      </button>
      <FeedbackModal
        open={open}
        onClose={() => {
          setOpen(false);
          useFeedbackPrompt.getState().dismissAutoOpen();
        }}
      />
    </>
  );
}

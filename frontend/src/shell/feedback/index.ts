export { FeedbackButton } from './FeedbackButton';
export { FEEDBACK_RESET_MS, FeedbackModal } from './FeedbackModal';
export type { FeedbackModalProps } from './FeedbackModal';
export {
  FEEDBACK_PROMPT_KEY, MIN_TURNS, PROMPT_PAUSE_MS, readFeedbackRecord, shouldPrompt, useFeedbackPrompt,
} from './feedbackPrompt';
export type { FeedbackPromptState, FeedbackRecord } from './feedbackPrompt';
export { FEEDBACK_CATEGORIES, SUPPORT_EMAIL, feedbackPayload, sendFeedback } from './sendFeedback';
export type { FeedbackCategory, FeedbackPayload } from './sendFeedback';
export { appVersionLabel } from './buildInfo';

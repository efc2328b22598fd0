import { send } from '../../core/bridge/http';
import { apiBase } from '../../core/endpoints';
import { invoke, isDesktop } from '../../core/shellBridge';
import { appVersionLabel } from './buildInfo';

export const FEEDBACK_CATEGORIES = ['bug', 'feature', 'ux', 'trading', 'other'] as const;
export type FeedbackCategory = (typeof FEEDBACK_CATEGORIES)[number];

export const SUPPORT_EMAIL = 'support@orbeline.app';

export interface FeedbackPayload {
  category: FeedbackCategory;
  body: string;
  rating: number | null;
  app_version: string;
  user_email: string | null;
  submitted_at: string;
  platform: 'desktop' | 'web';
}

export function feedbackPayload(
  category: FeedbackCategory, text: string, rating: number | null, email: string | null, now = new Date(),
): FeedbackPayload {
  return {
    category,
    body: text.trim(),
    rating,
    app_version: appVersionLabel(),
    user_email: email || null,
    submitted_at: now.toISOString(),
    platform: isDesktop() ? 'desktop' : 'web',
  };
}

/** Desktop: the shell's `api_post`; browser: an unauthenticated JSON POST to the backend. */
export async function sendFeedback(payload: FeedbackPayload): Promise<void> {
  if (isDesktop()) {
    await invoke('api_post', { path: '/feedback', body: payload });
    return;
  }
  const reply = await send(`${apiBase.replace(/\/$/, '')}/feedback`, { method: 'POST', body: payload });
  if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
}

// The messages the chat sends when the user answers a plan or an Auto Mode proposal: the agent and
// the history reader know these exact words.
import { translate } from '../../core/i18n/store';

export interface CardReply {
  text: string;
  display: string;
}

const AUTO_NOTE = ' IMPORTANT: You marked this plan as requiring Auto mode. After executing any preparatory steps, you MUST emit an <insomnia_proposal> block with specific goals derived from this plan so the user can confirm the continuous run. Do NOT start monitoring silently — the proposal card is required.';

export function planAccepted(needsInsomnia: boolean): CardReply {
  return { text: `APPROVED: execute the plan now.${needsInsomnia ? AUTO_NOTE : ''}`, display: translate('chat.plan_approved', 'Plan approved ✓') };
}

export function planRevised(feedback: string): CardReply {
  return { text: `REVISE PLAN: here is my feedback: ${feedback}`, display: feedback };
}

export function planRejected(): CardReply {
  return { text: "REJECTED: please discard this plan. Ask me what I'd like to do instead.", display: translate('plan.rejected', 'Plan rejected') };
}

export function autoProposalRevised(feedback: string): CardReply {
  return {
    text: `REVISE INSOMNIA PROPOSAL: here is my feedback: ${feedback}. Please emit a new corrected <insomnia_proposal> block.`,
    display: feedback,
  };
}

export function autoProposalDeclined(): CardReply {
  return {
    text: "DECLINED: please discard the insomnia proposal. Ask me what I'd like to do instead.",
    display: translate('chat.auto_mode_declined', 'Auto Mode declined'),
  };
}

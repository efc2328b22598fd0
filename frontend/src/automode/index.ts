// Auto Mode for the rest of the page. The views are heavy: take them through React.lazy.
export { conversationRun, haltRun, notifyChipIn, useConversationRun, useRunInCheck } from './chatAdapter';
export { screenRunApproval, judgeRunOrder } from './orderGuard';
export {
  activeAutoRuns, endReasonText, fetchActiveEquity, fetchRunEquity, formatDuration, formatElapsed, formatRunMoney,
  parseDuration, parseDurationLoose, parseGoalText, runCurrency, useAutoEngineStatus, useAutoRunStore,
} from './runStore';
export type { AutoGoal, AutoRun, RunEvent } from './types';

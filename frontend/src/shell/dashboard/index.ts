export { AccountDashboard, stoppedText, budgetShare, budgetTone } from './AccountDashboard';
export { usePrivacy, PRIVACY_KEY } from './privacy';
export { useLiveAccountQuery, accountFromLiveSnapshot, ordersFromLiveSnapshot, positionsFromLiveSnapshot, dailyPnlFromLiveSnapshot } from './liveQuery';
export { AnimatedFigure, ErrorLine, Sparkline } from './Figures';
export { errorLineFor } from './errorLine';
export { MarketHoursBadge } from './MarketBadge';

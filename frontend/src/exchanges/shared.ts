// Values two or more of the exchange screens agree on.

/** Opens the exchanges dialog wherever the App root listens. */
export const OPEN_EXCHANGES_EVENT = 'vorn:open-exchanges';

/** Sent as the secret of venues that take none (and of a cTrader token without refresh token). */
export const NO_SECRET = 'ndtqbbf-fbmxj';

export { MoneyText, RollingMoney, RollingNumber, splitCents } from './figures';
export { LivePaperBadge } from './LivePaperBadge';
export { DecimalInput } from './DecimalInput';
export { copyText, readText } from './clipboard';
export { Switch } from './Switch';
export { memoryMatchesAccount } from './memories';
export { parseMoney } from '../format/parse';

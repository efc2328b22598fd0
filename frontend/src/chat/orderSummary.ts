// What an approval card shows for a tool call: read from the tool's arguments, whatever names the
// agent's tools give them. Quantity, price and value come from the reader the approval tier uses,
// so the card never shows an order larger or smaller than the one the gate classed.
import {
  FOREX_LOT_UNITS, firstText, isForexVenue, numberOf, orderAccount, orderExchange, orderNotional, orderPrice, orderQuantity, type OrderAccount,
} from '../agent/orderFigures';
import { normaliseToolName } from '../agent/approvalGate';
import { currentLocale, formatInQuote, formatQuantity, symbolQuote } from '../core/format/money';
import { translate } from '../core/i18n/store';
import { assetClassOf, cashModelOf, venueDisplayName, type AssetClass } from '../core/venues';

export interface OrderSummary {
  isOrder: boolean;
  exchange: string;
  exchangeDisplayName: string;
  symbol: string;
  side: 'buy' | 'sell' | null;
  orderType: string;
  quantity: number | null;
  quantityStr: string;
  price: number | null;
  priceStr: string;
  stopLoss: number | null;
  takeProfit: number | null;
  stopLossStr: string | null;
  takeProfitStr: string | null;
  estimatedNotional: string | null;
  assetClass: AssetClass;
  isForex: boolean;
}

const ORDER_TOOLS = new Set([
  'place_order', 'limit_order', 'market_order', 'create_order', 'submit_order', 'order', 'trade', 'short_sell', 'buy_to_cover',
  'place_bracket_order',
]);

type Args = Record<string, unknown>;

function firstNumber(args: Args, keys: readonly string[]): number | null {
  for (const key of keys) {
    const n = numberOf(args[key]);
    if (n !== null) return n;
  }
  return null;
}

export interface SummaryContext {
  activeExchange: string;
  connected: ReadonlyArray<OrderAccount>;
}

function plain(n: number, min: number, max: number): string {
  return new Intl.NumberFormat(currentLocale(), { minimumFractionDigits: min, maximumFractionDigits: max }).format(n);
}

export function orderSummary(toolName: string, params: unknown, context: SummaryContext): OrderSummary {
  const args: Args = typeof params === 'object' && params !== null && !Array.isArray(params) ? (params as Args) : {};
  const tool = normaliseToolName(toolName);
  const isOrder = ORDER_TOOLS.has(tool);
  const exchange = orderExchange(args, context.activeExchange || 'binance');
  const account = orderAccount(exchange, context.connected);
  const assetClass = assetClassOf(exchange, account);
  const isForex = isForexVenue(exchange, account);
  const symbol = firstText(args, ['symbol', 'pair', 'asset', 'ticker', 'instrument']).trim().toUpperCase();

  const sideText = (firstText(args, ['side', 'action', 'order_side']) ||
    (tool === 'short_sell' ? 'sell' : tool === 'buy_to_cover' ? 'buy' : '')).toLowerCase();
  const side = /buy|long/.test(sideText) ? 'buy' : /sell|short/.test(sideText) ? 'sell' : null;

  const quantity = orderQuantity(args);
  let unit = translate('approval.units', 'Units');
  if (isForex) unit = quantity === 1 ? translate('approval.lot', 'Lot') : translate('approval.lots', 'Lots');
  else if (assetClass === 'stocks') unit = quantity === 1 ? translate('approval.share', 'Share') : translate('approval.shares', 'Shares');
  else if (symbol.includes('/')) {
    const base = symbol.slice(0, symbol.indexOf('/')).replace(/[_-]/g, '');
    if (base) unit = base;
  } else if (symbol.endsWith('USDT') || symbol.endsWith('USD')) {
    const base = symbol.replace(/[_-]/g, '').replace(/(USDT|USDC|BUSD|USD)$/, '');
    if (base) unit = base;
  }
  const quantityStr = quantity === null ? '' : `${formatQuantity(quantity)} ${unit}`;

  const price = orderPrice(args);
  // Figures are in the quote the symbol names (ETH/BTC in BTC), else in the account's cash.
  const currency = (symbol && symbolQuote(symbol)) || account?.currency || cashModelOf(exchange, account).cashCurrency || 'USD';
  const priceStr = price !== null && price > 0
    ? formatInQuote(price, currency, 'price')
    : translate('approval.market_execution', 'Market Execution');
  const stopLoss = firstNumber(args, ['sl', 'stop_loss', 'stopLoss', 'stop_loss_price']);
  const takeProfit = firstNumber(args, ['tp', 'take_profit', 'takeProfit', 'take_profit_price']);

  const typeText = (firstText(args, ['type', 'order_type', 'orderType']) || (tool === 'limit_order' ? 'limit' : '')).toUpperCase();
  let orderType: string;
  if (typeText.includes('STOP')) orderType = typeText.includes('LIMIT') ? 'STOP_LIMIT' : 'STOP';
  else if (typeText.includes('LIMIT') || (price !== null && price > 0 && !typeText.includes('MARKET'))) orderType = 'LIMIT';
  else orderType = typeText || 'MARKET';

  const notional = orderNotional(args, isForex);
  let estimatedNotional: string | null = null;
  if (notional !== null) {
    estimatedNotional = formatInQuote(notional, currency, 'value');
  } else if (quantity !== null && isForex) {
    estimatedNotional = translate('approval.lots_units', '{qty} Lots (~{units} Units)', {
      qty: String(quantity), units: plain(quantity * FOREX_LOT_UNITS, 0, 0),
    });
  }

  return {
    isOrder, exchange, exchangeDisplayName: venueDisplayName(exchange, account), symbol, side, orderType, quantity, quantityStr,
    price, priceStr, stopLoss, takeProfit,
    stopLossStr: stopLoss === null ? null : formatInQuote(stopLoss, currency, 'price'),
    takeProfitStr: takeProfit === null ? null : formatInQuote(takeProfit, currency, 'price'),
    estimatedNotional, assetClass, isForex,
  };
}

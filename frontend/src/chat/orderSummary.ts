// What an approval card shows for a tool call: read from the tool's arguments, whatever names the
// agent's tools give them. Kind, side, price and value come from the order reader the Auto Mode
// trade limit judges by, so the card never shows an order larger or smaller than the one judged.
import {
  DOLLAR_STABLES, FOREX_LOT_UNITS, amountInDollars, firstText, isForexVenue, numberOf, orderAccount, orderCurrency, orderInLots,
  orderExchange, orderKind, orderLivePrice, orderNamedPrice, orderQuantity, orderSide, type OrderAccount,
} from '../agent/orderFigures';
import { toolKey, toolWorth, tradesAsOrder, valuedOrder } from '../agent/agentTools';
import { readSymbol } from '../core/bridge/symbols';
import { currentLocale, formatInQuote, formatQuantity } from '../core/format/money';
import { getFmt, translate } from '../core/i18n/store';
import { assetClassOf, venueDisplayName, type AssetClass } from '../core/venues';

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
  /** The most the order can be worth (the figure the trade limit judges), in `currency`; null when unknown. */
  notional: number | null;
  estimatedNotional: string | null;
  /** The currency of the order's figures (its market's quote); null when the order does not let us know. */
  currency: string | null;
  /** The worth in dollars, shown beside a worth in another currency when its dollar price is known. */
  dollarNotional: number | null;
  dollarNotionalStr: string | null;
  assetClass: AssetClass;
  isForex: boolean;
}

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
  /** The market's live price; read from the price store when not given. */
  livePrice?: number | null;
}

function plain(n: number, min: number, max: number): string {
  return new Intl.NumberFormat(currentLocale(), { minimumFractionDigits: min, maximumFractionDigits: max }).format(n);
}

/**
 * A figure in the order's currency. One whose currency is unknown says so: it never takes a dollar
 * sign it may not have.
 */
function inCurrency(value: number, currency: string | null, kind: 'price' | 'value'): string {
  if (currency !== null) return formatInQuote(value, currency, kind);
  // The digits a coin's figure keeps: five significant ones below 1.
  const abs = Math.abs(value);
  const digits = abs > 0 && abs < 1 ? Math.min(20, Math.ceil(-Math.log10(abs)) + 4) : 8;
  const amount = getFmt().number(value, { minimumFractionDigits: 0, maximumFractionDigits: digits });
  return translate('approval.currency_unknown', '{amount} (currency unknown)', { amount });
}

export function orderSummary(toolName: string, params: unknown, context: SummaryContext): OrderSummary {
  const args: Args = typeof params === 'object' && params !== null && !Array.isArray(params) ? (params as Args) : {};
  const tool = toolKey(toolName);
  // The tools' table the gate and the run's trade limit judge by.
  const isOrder = tradesAsOrder(tool);
  const exchange = orderExchange(args, context.activeExchange || 'binance');
  const account = orderAccount(exchange, context.connected);
  const assetClass = assetClassOf(exchange, account);
  const isForex = isForexVenue(exchange, account);

  const side = orderSide(tool, args);
  // Size, price, kind and worth as the order acts: a stop rests at its price, a close goes to market
  // with the position's size, a change keeps the order's figures it does not give.
  const valued = valuedOrder(tool, args, exchange, null) ?? { tool, args };
  const symbol = firstText(valued.args, ['symbol', 'pair', 'asset', 'ticker', 'instrument']).trim().toUpperCase();

  const quantity = orderQuantity(valued.args);
  let unit = translate('approval.units', 'Units');
  if (orderInLots(args, exchange, account)) unit = quantity === 1 ? translate('approval.lot', 'Lot') : translate('approval.lots', 'Lots');
  else if (assetClass === 'stocks') unit = quantity === 1 ? translate('approval.share', 'Share') : translate('approval.shares', 'Shares');
  else {
    const market = readSymbol(symbol);
    if (market?.quote) unit = market.base;
  }
  const quantityStr = quantity === null ? '' : `${formatQuantity(quantity)} ${unit}`;

  // A market order executes at the market whatever target or stop it names.
  const price = orderNamedPrice(valued.tool, valued.args);
  // Figures are in the currency the gate values the order in: its market's quote (ETH/BTC, ETHBTC,
  // ETH-BTC in BTC), else the account's own; unknown otherwise.
  const currency = orderCurrency(args, exchange, account);
  const priceStr = price !== null && price > 0
    ? inCurrency(price, currency, 'price')
    : translate('approval.market_execution', 'Market Execution');
  const stopLoss = firstNumber(args, ['sl', 'stop_loss', 'stopLoss', 'stop_loss_price']);
  const takeProfit = firstNumber(args, ['tp', 'take_profit', 'takeProfit', 'take_profit_price']);

  const typeText = firstText(valued.args, ['type', 'order_type', 'orderType']).toUpperCase();
  const kind = orderKind(valued.tool, valued.args);
  let orderType: string;
  if (kind === 'stop') orderType = 'STOP';
  else if (kind === 'limit') orderType = typeText.includes('STOP') ? 'STOP_LIMIT' : 'LIMIT';
  else orderType = typeText && !typeText.includes('MARKET') ? typeText : 'MARKET';

  const live = context.livePrice !== undefined ? context.livePrice : orderLivePrice(args, exchange);
  const judged = toolWorth(tool, args, exchange, live, context.connected);
  const worth = judged === 'none' ? null : judged;
  const notional = worth?.value ?? null;
  let estimatedNotional: string | null = null;
  let dollarNotional: number | null = null;
  if (worth !== null) {
    estimatedNotional = inCurrency(worth.value, worth.currency, 'value');
    // What the gate compares with its dollar threshold, where the worth is in another currency.
    if (worth.currency !== null && !DOLLAR_STABLES.has(worth.currency.toUpperCase())) dollarNotional = amountInDollars(worth, exchange);
  } else if (quantity !== null && isForex) {
    estimatedNotional = translate('approval.lots_units', '{qty} Lots (~{units} Units)', {
      qty: String(quantity), units: plain(quantity * FOREX_LOT_UNITS, 0, 0),
    });
  }

  return {
    isOrder, exchange, exchangeDisplayName: venueDisplayName(exchange, account), symbol, side, orderType, quantity, quantityStr,
    price, priceStr, stopLoss, takeProfit, notional,
    stopLossStr: stopLoss === null ? null : inCurrency(stopLoss, currency, 'price'),
    takeProfitStr: takeProfit === null ? null : inCurrency(takeProfit, currency, 'price'),
    estimatedNotional, currency, dollarNotional,
    dollarNotionalStr: dollarNotional === null ? null : translate('approval.about_dollars', '(about {amount})', {
      amount: getFmt().money(dollarNotional, { currency: 'USD' }),
    }),
    assetClass, isForex,
  };
}

export * from './catalog';
export * from './accountCurrency';

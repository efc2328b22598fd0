export * from './languages';
export * from './translator';
export * from './store';
export { BoldText, boldSpans } from './BoldText';

export { isComposingKey } from '../core/composition';

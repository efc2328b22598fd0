// An Enter or Escape that ends an input-method composition belongs to the composition: it must not
// send, commit, close or throw away. WebKit may deliver it with `isComposing` false but keyCode 229,
// so both are read, on a native event or on React's.
export function isComposingKey(event: {
  isComposing?: boolean;
  keyCode?: number;
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
}): boolean {
  return event.isComposing === true || event.nativeEvent?.isComposing === true || event.keyCode === 229 || event.nativeEvent?.keyCode === 229;
}

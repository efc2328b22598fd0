// Enter that ends an input-method composition must not send or answer: WebKit may deliver it with
// `isComposing` false but keyCode 229, so both are read.
export function isComposingKey(event: { keyCode?: number; nativeEvent?: { isComposing?: boolean; keyCode?: number } }): boolean {
  return event.nativeEvent?.isComposing === true || event.keyCode === 229 || event.nativeEvent?.keyCode === 229;
}

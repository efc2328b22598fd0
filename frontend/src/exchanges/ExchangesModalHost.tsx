// Opens the exchanges dialog from anywhere: other screens dispatch `vorn:open-exchanges` on the
// document (the reconnect prompt's "Manage all accounts", the agent), or the owner passes `open`.
import { useCallback, useEffect, useState } from 'react';
import { ExchangesModal } from './ExchangesModal';
import { OPEN_EXCHANGES_EVENT } from './shared';

export { OPEN_EXCHANGES_EVENT };

export interface ExchangesModalHostProps {
  /** Opened by the owner (the App root's requested modal); the document event opens it too. */
  open?: boolean;
  onClose?: () => void;
}

export function ExchangesModalHost({ open = false, onClose }: ExchangesModalHostProps) {
  const [byEvent, setByEvent] = useState(false);

  useEffect(() => {
    const show = () => setByEvent(true);
    document.addEventListener(OPEN_EXCHANGES_EVENT, show);
    return () => document.removeEventListener(OPEN_EXCHANGES_EVENT, show);
  }, []);

  const close = useCallback(() => {
    setByEvent(false);
    onClose?.();
  }, [onClose]);

  return <ExchangesModal open={open || byEvent} onClose={close} />;
}

// The connected accounts and the connect wizard.
import { Modal } from '../core/window/Modal';
import { useI18n } from '../core/i18n/store';

export interface ExchangesModalProps {
  open: boolean;
  onClose: () => void;
}

export function ExchangesModal({ open, onClose }: ExchangesModalProps) {
  const t = useI18n((s) => s.t);
  return (
    <Modal open={open} onClose={onClose} title={t('exchange.modal_title', 'Exchanges & Brokers')} attention="connections" widthClass="max-w-2xl" />
  );
}

// The whole result of one tool call, as the tool server returned it.
import type { StreamItem } from '../agent/agentStream';
import { useI18n } from '../core/i18n/store';
import { Modal } from '../core/window/Modal';
import { useCopy } from './chatTime';

export function ToolResultModal({ item, onClose }: { item: StreamItem | null; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const { copied, copy } = useCopy(2000);
  const shown = item?.result || item?.text || '';
  return (
    <Modal
      open={item !== null}
      onClose={onClose}
      title={`↳ ${item?.meta || t('chat.tool_call', 'tool call')}`}
      subtitle={t('chat.tool_call_result', 'Tool call result')}
      widthClass="max-w-2xl"
    >
      <div className="mb-1 flex items-center justify-between">
        <span className="text-xs font-semibold text-fg-2">{t('chat.result', 'Result')}</span>
        <button
          type="button"
          className="text-xs text-fg-3 hover:text-fg-1"
          onClick={() => copy(shown)}
        >
          {copied ? t('chat.copied_excl', 'copied!') : t('chat.copy', 'copy')}
        </button>
      </div>
      <pre className="max-h-[50vh] overflow-auto whitespace-pre-wrap break-words rounded-md bg-bg-3 p-3 font-mono text-xs text-fg-1">
        {shown || t('chat.no_result', '(no result captured)')}
      </pre>
      <p className="mt-2 text-[11px] text-fg-3">{t('chat.raw_tool_note', 'Raw tool arguments and MCP server response.')}</p>
    </Modal>
  );
}

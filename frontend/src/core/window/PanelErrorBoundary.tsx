// Keeps a panel that fails to render from taking the window down: its place shows the failure and a
// Retry button.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useI18n } from '../i18n/store';

interface Props {
  name: string;
  children?: ReactNode;
}

function FailureBox({ name, error, onRetry }: { name: string; error: unknown; onRetry(): void }) {
  const t = useI18n((s) => s.t);
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div role="alert" className="m-3 flex flex-col items-start gap-2 rounded-lg border border-neg/40 bg-neg/10 p-4 text-sm">
      <div className="font-semibold text-neg">{t('common.panel_failed_render', '{name} failed to render', { name })}</div>
      <pre className="max-h-40 w-full overflow-auto text-xs whitespace-pre-wrap text-fg-2">{message}</pre>
      <button type="button" className="rounded-lg border border-line bg-bg-2 px-3 py-1 text-xs text-fg-1 hover:bg-bg-3" onClick={onRetry}>
        {t('common.retry', 'Retry')}
      </button>
    </div>
  );
}

export class PanelErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    console.error(`[ErrorBoundary:${this.props.name}]`, error);
  }

  retry = () => this.setState({ error: null, failed: false });

  render() {
    if (this.state.failed) return <FailureBox name={this.props.name} error={this.state.error} onRetry={this.retry} />;
    return this.props.children;
  }
}


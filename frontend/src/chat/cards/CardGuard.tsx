// A market card that fails to draw leaves nothing behind; the conversation goes on.
import { Component, type ReactNode } from 'react';

export class CardGuard extends Component<{ name: string; children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.warn(`[${this.props.name}] not drawn:`, error);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}

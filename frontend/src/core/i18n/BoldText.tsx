import { Fragment, type ReactNode } from 'react';

/**
 * A text whose `**bold**` spans are shown strong. The spans become React nodes, so nothing in the
 * text is ever read as markup; an unpaired `**` stays as written.
 */
export function boldSpans(text: string): ReactNode[] {
  const parts = text.split('**');
  const nodes: ReactNode[] = [];
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i] ?? '';
    const closed = i % 2 === 1 && i < parts.length - 1;
    if (closed) nodes.push(<strong key={i}>{part}</strong>);
    else if (i % 2 === 1) nodes.push(<Fragment key={i}>{'**' + part}</Fragment>);
    else if (part) nodes.push(<Fragment key={i}>{part}</Fragment>);
  }
  return nodes;
}

export function BoldText({ text }: { text: string }) {
  return <>{boldSpans(text)}</>;
}

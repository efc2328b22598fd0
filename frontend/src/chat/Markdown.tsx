// Agent text as Markdown. The renderer is its own chunk, fetched on first need; until it is there a
// message shows as plain text.
import { useEffect, useState, type ComponentType } from 'react';

type Renderer = ComponentType<{ text: string }>;

let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;

export function loadMarkdown(): Promise<Renderer> {
  loading ??= import('./markdownRenderer').then((m) => {
    renderer = m.MarkdownRenderer;
    return renderer;
  });
  return loading;
}

/** Agent text before (or instead of) its Markdown is drawn. */
export function PlainText({ text }: { text: string }) {
  return <div className="whitespace-pre-wrap break-words text-sm text-fg-1">{text}</div>;
}

export function Markdown({ text }: { text: string }) {
  const [ready, setReady] = useState<Renderer | null>(() => renderer);
  useEffect(() => {
    if (ready) return;
    let live = true;
    loadMarkdown().then((r) => live && setReady(() => r), () => undefined);
    return () => {
      live = false;
    };
  }, [ready]);
  if (!ready) return <PlainText text={text} />;
  const Ready = ready;
  return <Ready text={text} />;
}

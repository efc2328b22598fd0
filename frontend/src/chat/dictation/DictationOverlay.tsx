// The grey interim words drawn over the text area: a transparent copy of the area's text with the
// grey range coloured, following its size, position, spacing and scroll.
import { useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';

export function DictationOverlay({ text, interim, textareaRef }: {
  text: string;
  interim: { start: number; end: number };
  textareaRef: RefObject<HTMLTextAreaElement | null>;
}) {
  const [style, setStyle] = useState<CSSProperties | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = textareaRef.current;
    if (!el) return;
    const place = () => {
      const cs = getComputedStyle(el);
      const scrollBar = el.offsetWidth - el.clientWidth - parseFloat(cs.borderLeftWidth || '0') - parseFloat(cs.borderRightWidth || '0');
      setStyle({
        position: 'absolute', top: el.offsetTop, left: el.offsetLeft, width: el.offsetWidth, height: el.offsetHeight,
        padding: cs.padding, paddingRight: `${parseFloat(cs.paddingRight || '0') + Math.max(0, scrollBar)}px`,
        font: cs.font, lineHeight: cs.lineHeight, letterSpacing: cs.letterSpacing, whiteSpace: 'pre-wrap', overflowWrap: 'break-word',
        overflow: 'hidden', pointerEvents: 'none', border: cs.border, borderColor: 'transparent',
      });
      if (box.current) box.current.scrollTop = el.scrollTop;
    };
    place();
    el.addEventListener('scroll', place);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(el);
    // The area's own text turns transparent; its caret stays visible.
    const { color, caretColor } = el.style;
    el.style.color = 'transparent';
    el.style.caretColor = 'var(--fg-1, currentColor)';
    return () => {
      el.removeEventListener('scroll', place);
      observer?.disconnect();
      el.style.color = color;
      el.style.caretColor = caretColor;
    };
  }, [textareaRef, text]);

  if (!style) return null;
  return (
    <div ref={box} style={style} className="text-sm text-fg-1" aria-hidden="true" data-dictation-overlay="">
      {text.slice(0, interim.start)}
      <span className="text-fg-3" data-interim="">{text.slice(interim.start, interim.end)}</span>
      {text.slice(interim.end)}
      {'\u200b'}
    </div>
  );
}

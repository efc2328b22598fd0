// A long stored conversation opens without parsing every answer: the rows at its end draw their
// Markdown at once, the others show plain text until they come near view, and then stay drawn.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAgentStream, type StreamItem } from '../src/agent/agentStream';
import { ChatView } from '../src/chat/ChatView';
import { loadMarkdown } from '../src/chat/Markdown';
import { idleChat } from './support/chatStream';

type Notice = (entries: Array<{ target: Element; isIntersecting: boolean }>) => void;

const observers: Array<{ notice: Notice; watched: Set<Element>; options: IntersectionObserverInit | undefined }> = [];

class FakeIntersectionObserver {
  private readonly entry: (typeof observers)[number];
  constructor(notice: Notice, options?: IntersectionObserverInit) {
    this.entry = { notice, watched: new Set(), options };
    observers.push(this.entry);
  }
  observe(el: Element) {
    this.entry.watched.add(el);
  }
  unobserve(el: Element) {
    this.entry.watched.delete(el);
  }
  disconnect() {
    this.entry.watched.clear();
  }
}

const TABLE = ['| level | price |', '|---|---|', '| R1 | 65,400 |'].join('\n');

function storedConversation(count: number): StreamItem[] {
  return Array.from({ length: count }, (_, i) => ({ id: `h-${i}`, kind: 'agent', historical: true, text: `answer ${i}\n\n${TABLE}` }));
}

const rowOf = (i: number) => document.querySelectorAll('[data-agent-row]')[i]!;

beforeEach(async () => {
  await loadMarkdown();
  observers.length = 0;
  vi.stubGlobal('IntersectionObserver', FakeIntersectionObserver);
  idleChat(storedConversation(30));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a long stored conversation', () => {
  it('draws Markdown for its last rows at once and for the others once near view', () => {
    render(<ChatView />);
    const rows = document.querySelectorAll('[data-agent-row]');
    expect(rows).toHaveLength(30);
    // The last twenty are drawn; the first ten wait as plain text, watched from the list.
    expect(Array.from(rows).map((row) => row.querySelector('table') !== null)).toEqual([...Array(10).fill(false), ...Array(20).fill(true)]);
    expect(rowOf(0).textContent).toContain('| level | price |');
    const [list] = observers;
    expect(observers).toHaveLength(1);
    expect(list!.options?.root).toBe(document.querySelector('[data-chat-list]'));
    expect(list!.watched.size).toBe(10);

    const target = [...list!.watched].find((el) => rowOf(3).contains(el))!;
    act(() => list!.notice([{ target, isIntersecting: false }]));
    expect(rowOf(3).querySelector('table')).toBeNull();
    act(() => list!.notice([{ target, isIntersecting: true }]));
    expect(rowOf(3).querySelector('table')).not.toBeNull();
    expect(rowOf(3).textContent).not.toContain('|---|');
    expect(list!.watched.size).toBe(9);

    // A new answer at the end moves no drawn row back to plain text.
    act(() => useAgentStream.setState({ items: [...storedConversation(30), { id: 'new', kind: 'agent', text: 'fresh', historical: true }] }));
    expect(rowOf(29).querySelector('table')).not.toBeNull();
    expect(rowOf(10).querySelector('table')).not.toBeNull();
  });
});

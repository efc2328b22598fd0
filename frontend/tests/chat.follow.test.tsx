// The chat list follows the conversation to its end until the user scrolls up themselves: a move
// the page makes on its own (content shrinking under the view, the "you" pill shifting it) leaves
// it following, so a row that comes next (a run's summary) is in view.
import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAgentStream, type StreamItem } from '../src/agent/agentStream';
import { ChatView } from '../src/chat/ChatView';
import { idleChat } from './support/chatStream';

const VIEW = 300;
const ROW = 100;

function answers(count: number): StreamItem[] {
  return Array.from({ length: count }, (_, i) => ({ id: `a-${i}`, kind: 'agent', historical: true, text: `answer ${i}` }));
}

/**
 * The list's box as a browser lays it out: a row is ROW high, the view VIEW, the position clamped,
 * and a move reported by a scroll event after it.
 */
function laidOut(list: HTMLElement) {
  let top = 0;
  const height = () => list.querySelectorAll('[data-item-kind]').length * ROW;
  const bottom = () => Math.max(0, height() - VIEW);
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => VIEW });
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: height });
  Object.defineProperty(list, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (v: number) => {
      const next = Math.min(Math.max(0, v), bottom());
      if (next === top) return;
      top = next;
      setTimeout(() => fireEvent.scroll(list), 0);
    },
  });
  return { bottom, at: () => top };
}

// Frames run as soon as the test lets timers go.
beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => setTimeout(() => run(performance.now()), 0) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  idleChat(answers(10));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// Rows are taken once a frame and the list scrolls on the frame after: a few rounds of frames.
const frames = async () => {
  for (let i = 0; i < 6; i += 1) await act(() => new Promise((go) => setTimeout(go, 0)));
};

describe('the chat list and its end', () => {
  const moves: Array<[string, (list: HTMLElement) => void, boolean]> = [
    ['moved off its end by the page (content shrinking, the pill coming or going), it follows the next row', () => undefined, true],
    ['scrolled up by the wheel, it stays', (list) => fireEvent.wheel(list), false],
    ['scrolled up by the scroll bar, it stays', (list) => fireEvent.pointerDown(list), false],
    ['scrolled up by Page Up, it stays', () => fireEvent.keyDown(document.body, { key: 'PageUp' }), false],
    ['moved up by Tab to an earlier row, it stays', (list) => {
      fireEvent.keyDown(document.querySelector('textarea') ?? document.body, { key: 'Tab' });
      fireEvent.focusIn(list.querySelector('[data-item-kind]')!);
    }, false],
    ['given focus by the page, not by Tab, it follows the next row', (list) => {
      fireEvent.focusIn(list.querySelector('[data-item-kind]')!);
    }, true],
  ];
  it.each(moves)('%s', async (_name, by, follows) => {
    render(<ChatView />);
    const list = document.querySelector<HTMLElement>('[data-chat-list]')!;
    const box = laidOut(list);
    act(() => useAgentStream.getState().pushItem({ id: 'first', kind: 'agent', text: 'one more' }));
    await frames();
    expect(box.at()).toBe(box.bottom());

    by(list);
    list.scrollTop = box.bottom() - 2 * ROW;
    await frames();
    fireEvent.pointerUp(window);
    const left = box.at();

    act(() => useAgentStream.getState().pushItem({ id: 'summary', kind: 'agent', text: 'the run is halted' }));
    await frames();
    expect(box.at()).toBe(follows ? box.bottom() : left);
    expect(document.querySelector('[data-jump-bottom]') !== null).toBe(!follows);
  });

  // A row that arrives while the wheel's pause still lasts is not followed at once (the wheel may be
  // taking the list up); once the pause ends the list goes on following if the user left it at its end.
  it.each([
    ['the wheel', (list: HTMLElement) => fireEvent.wheel(list)],
    ['the scroll bar, once let go', (list: HTMLElement) => fireEvent.pointerDown(list)],
  ])('back at its end by %s, a row that came meanwhile is followed', async (_name, by) => {
    render(<ChatView />);
    const list = document.querySelector<HTMLElement>('[data-chat-list]')!;
    const box = laidOut(list);
    await frames();
    by(list);
    list.scrollTop = box.bottom();
    await frames();
    act(() => useAgentStream.getState().pushItem({ id: 'late', kind: 'agent', text: 'a row during the pause' }));
    await frames();
    fireEvent.pointerUp(window);
    await vi.waitFor(() => expect(box.at()).toBe(box.bottom()));
    expect(document.querySelector('[data-jump-bottom]')).toBeNull();
  });
});

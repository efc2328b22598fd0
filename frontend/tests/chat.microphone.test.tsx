// The composer's microphone: the first-use notice, and a capture failure shown with its text while
// the typed words stay.
import { fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { Microphone } from '../src/chat/dictation/Microphone';
import { useVoiceInput } from '../src/shell/settings/voiceInput';

function Field() {
  const [text, setText] = useState('keep me');
  const ref = useRef<HTMLTextAreaElement>(null);
  return (
    <div className="relative">
      <textarea ref={ref} value={text} onChange={(e) => setText(e.target.value)} data-field="" />
      <Microphone text={text} setText={setText} textareaRef={ref} />
    </div>
  );
}

beforeEach(() => {
  // The desktop bridge makes dictation available (its ticket never comes); this page has no microphone to open.
  window.__ORBELINE_BRIDGE__ = { invoke: () => new Promise(() => undefined), listen: async () => () => undefined };
  useVoiceInput.setState({ enabled: true, disclosed: false });
});

describe('microphone', () => {
  it('asks once, remembers the answer, and shows a capture failure without losing the text', async () => {
    render(<Field />);
    fireEvent.click(screen.getByRole('button', { name: /Dictate/ }));
    expect(screen.getByText(/Tap the mic and speak/)).toBeInTheDocument();
    fireEvent.click(screen.getByText('Dismiss'));
    expect(screen.queryByText(/Tap the mic and speak/)).toBeNull();
    expect(useVoiceInput.getState().disclosed).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: /Dictate/ }));
    fireEvent.click(screen.getByText('Allow & record'));
    expect(useVoiceInput.getState().disclosed).toBe(true);
    expect(await screen.findByText("Your system doesn't support voice input. You can keep typing.")).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Dictate/ })).toBeInTheDocument();
    expect((document.querySelector('[data-field]') as HTMLTextAreaElement).value).toBe('keep me');
    fireEvent.click(screen.getByText('Dismiss'));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('is absent while voice input is off', () => {
    useVoiceInput.setState({ enabled: false });
    render(<Field />);
    expect(screen.queryByRole('button', { name: /Dictate/ })).toBeNull();
  });
});

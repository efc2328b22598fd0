import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import {
  FEEDBACK_PROMPT_KEY, FEEDBACK_RESET_MS, FeedbackButton, PROMPT_PAUSE_MS, appVersionLabel, feedbackPayload,
  readFeedbackRecord, sendFeedback, shouldPrompt, useFeedbackPrompt, type FeedbackRecord,
} from '../src/shell/feedback';
import { installFakeShell, type FakeShell } from './support/fakeShell';

const DAY = 86_400_000;
const NOW = Date.parse('2026-12-14T12:00:00Z');

function record(completedTurns: number, lastPromptedAt: number | null = null, lastSubmittedAt: number | null = null): FeedbackRecord {
  return { completedTurns, lastPromptedAt, lastSubmittedAt };
}

function resetStore(stored: FeedbackRecord = record(0)) {
  useFeedbackPrompt.setState({ ...stored, shouldPulse: shouldPrompt(stored), autoOpen: false });
}

describe('whether to prompt', () => {
  it.each([
    ['fresh record', record(0), false],
    ['two turns', record(2), false],
    ['third turn, never prompted', record(3), true],
    ['prompted 29 days ago', record(10, NOW - 29 * DAY), false],
    ['prompted exactly 30 days ago', record(10, NOW - PROMPT_PAUSE_MS), true],
    ['prompted 31 days ago', record(10, NOW - 31 * DAY), true],
    ['feedback sent once', record(50, NOW - 400 * DAY, NOW - 300 * DAY), false],
  ])('%s', (_name, r, expected) => {
    expect(shouldPrompt(r, NOW)).toBe(expected);
  });

  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
    ['wrong types', '{"completedTurns":"7","lastPromptedAt":"yesterday","lastSubmittedAt":true}'],
  ])('a record that is %s reads as fresh', (_name, raw) => {
    if (raw !== null) localStorage.setItem(FEEDBACK_PROMPT_KEY, raw);
    expect(readFeedbackRecord()).toEqual(record(0));
  });
});

describe('the prompt store and the button', () => {
  let now = NOW;
  beforeEach(() => {
    now = NOW;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    resetStore();
  });
  afterEach(() => vi.restoreAllMocks());

  const stored = () => JSON.parse(localStorage.getItem(FEEDBACK_PROMPT_KEY) ?? 'null') as FeedbackRecord;
  const dialog = () => screen.queryByRole('dialog', { name: 'Send feedback' });
  const turn = () => act(() => useFeedbackPrompt.getState().recordTurnCompleted());

  it('opens the form by itself after the third turn, then waits 30 days', async () => {
    render(<FeedbackButton />);
    const button = screen.getByRole('button', { name: 'Feedback' });
    turn();
    turn();
    expect(dialog()).toBeNull();
    expect(button).toHaveAttribute('data-pulsing', 'no');
    turn();
    expect(dialog()).not.toBeNull();
    expect(button).toHaveAttribute('data-pulsing', 'no');
    expect(stored()).toEqual(record(3, NOW));

    await userEvent.click(within(dialog() as HTMLElement).getByRole('button', { name: 'Cancel' }));
    expect(dialog()).toBeNull();
    now = NOW + 29 * DAY;
    turn();
    expect(dialog()).toBeNull();
    now = NOW + 30 * DAY;
    turn();
    expect(dialog()).not.toBeNull();
    expect(stored()).toEqual(record(5, NOW + 30 * DAY));
  });

  it('a due record pulses after a restart; a click opens the form and stops the pulse', async () => {
    resetStore(record(10, NOW - 31 * DAY));
    render(<FeedbackButton />);
    const button = screen.getByRole('button', { name: 'Feedback' });
    expect(button).toHaveAttribute('data-pulsing', 'yes');
    expect(dialog()).toBeNull();
    await userEvent.click(button);
    expect(dialog()).not.toBeNull();
    expect(button).toHaveAttribute('data-pulsing', 'no');
    expect(stored().lastPromptedAt).toBe(NOW);
  });

  it('a click without pulse does not count as a prompt', async () => {
    resetStore(record(1));
    render(<FeedbackButton />);
    await userEvent.click(screen.getByRole('button', { name: 'Feedback' }));
    expect(dialog()).not.toBeNull();
    expect(localStorage.getItem(FEEDBACK_PROMPT_KEY)).toBeNull();
  });

  it('after one send, no turn and no time prompts again', () => {
    act(() => useFeedbackPrompt.getState().recordSubmitted());
    render(<FeedbackButton />);
    for (let i = 0; i < 5; i += 1) turn();
    now = NOW + 365 * DAY;
    turn();
    expect(dialog()).toBeNull();
    expect(useFeedbackPrompt.getState().shouldPulse).toBe(false);
    expect(stored()).toEqual(record(6, null, NOW));
  });
});

describe('the feedback form', () => {
  let shell: FakeShell;
  let posted: Array<Record<string, unknown> | undefined>;
  let answer: () => unknown;

  beforeEach(() => {
    resetStore();
    posted = [];
    answer = () => ({ ok: true });
    shell = installFakeShell({
      api_post: (args) => {
        posted.push(args);
        return answer();
      },
    });
    useAuthStore.setState({ session: { email: 'ada@example.com', name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 } });
  });
  afterEach(() => {
    shell.uninstall();
    useAuthStore.setState({ session: null });
    vi.useRealTimers();
  });

  async function openForm() {
    render(<FeedbackButton />);
    await userEvent.click(screen.getByRole('button', { name: 'Feedback' }));
    return screen.getByRole('dialog', { name: 'Send feedback' });
  }

  it('sends the chosen category, the trimmed text and the rating, then thanks', async () => {
    const form = await openForm();
    const send = within(form).getByRole('button', { name: 'Send feedback' });
    const text = within(form).getByRole('textbox');
    expect(text).toHaveAttribute('placeholder', 'What happened? What did you expect?');
    await userEvent.type(text, '   ');
    expect(send).toBeDisabled();
    await userEvent.click(within(form).getByRole('button', { name: 'Trading logic' }));
    expect(text).toHaveAttribute('placeholder', 'What did the agent do or not do?');
    await userEvent.type(text, ' It sold too early. ');
    await userEvent.click(within(form).getByTitle('4 stars'));
    expect(within(form).getAllByRole('button', { pressed: true }).map((b) => b.textContent)).toEqual(['Trading logic', '★', '★', '★', '★']);
    await userEvent.click(send);
    await screen.findByText('Thanks for your feedback!');
    expect(posted).toHaveLength(1);
    const body = posted[0]?.body as Record<string, unknown>;
    expect(posted[0]?.path).toBe('/feedback');
    expect(Object.keys(body)).toEqual(['category', 'body', 'rating', 'app_version', 'user_email', 'submitted_at', 'platform']);
    expect(body).toMatchObject({ category: 'trading', body: 'It sold too early.', rating: 4, user_email: 'ada@example.com', platform: 'desktop' });
    expect(body.app_version).toMatch(/^\d+\.\d+\.\d+-[0-9a-f]{7}$/);
    expect(body.submitted_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(useFeedbackPrompt.getState().lastSubmittedAt).not.toBeNull();
  });

  it('a rating clicked twice is cleared and sent as null', async () => {
    const form = await openForm();
    await userEvent.click(within(form).getByTitle('1 star'));
    await userEvent.click(within(form).getByTitle('1 star'));
    await userEvent.type(within(form).getByRole('textbox'), 'fine');
    await userEvent.click(within(form).getByRole('button', { name: 'Send feedback' }));
    await screen.findByText('Thanks for your feedback!');
    expect((posted[0]?.body as Record<string, unknown>).rating).toBeNull();
  });

  it.each([
    ['the shell error text', () => { throw 'backend returned 503'; }, 'backend returned 503'],
    ['the generic text for an empty rejection', () => { throw ''; }, 'Failed to send.'],
  ])('a failed send shows %s and keeps the form', async (_name, fail, shown) => {
    answer = fail;
    const form = await openForm();
    await userEvent.type(within(form).getByRole('textbox'), 'keep me');
    await userEvent.click(within(form).getByRole('button', { name: 'Send feedback' }));
    expect(await within(form).findByRole('alert')).toHaveTextContent(shown);
    expect(within(form).getByRole('textbox')).toHaveValue('keep me');
    expect(useFeedbackPrompt.getState().lastSubmittedAt).toBeNull();
    answer = () => ({ ok: true });
    await userEvent.click(within(form).getByRole('button', { name: 'Send feedback' }));
    await screen.findByText('Thanks for your feedback!');
    expect(posted).toHaveLength(2);
  });

  it('keeps the form while open and clears it after closing', async () => {
    const form = await openForm();
    await userEvent.click(within(form).getByRole('button', { name: 'Other' }));
    await userEvent.type(within(form).getByRole('textbox'), 'draft');
    vi.useFakeTimers();
    act(() => within(form).getByRole('button', { name: 'Cancel' }).click());
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => vi.advanceTimersByTime(FEEDBACK_RESET_MS));
    vi.useRealTimers();
    await userEvent.click(screen.getByRole('button', { name: 'Feedback' }));
    const again = screen.getByRole('dialog', { name: 'Send feedback' });
    expect(within(again).getByRole('textbox')).toHaveValue('');
    expect(within(again).getByRole('button', { name: 'Bug report' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('the browser path', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [200, null],
    [503, 'HTTP 503'],
  ])('posts without a token; status %i fails with %s', async (status, failure) => {
    localStorage.setItem('orbeline.auth-token', 'secret-token');
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response('{}', { status }));
    const payload = feedbackPayload('ux', ' slow ', null, null, new Date('2026-12-14T10:00:00.123Z'));
    expect(payload).toMatchObject({ body: 'slow', platform: 'web', user_email: null, submitted_at: '2026-12-14T10:00:00.123Z' });
    const sending = sendFeedback(payload);
    if (failure) await expect(sending).rejects.toThrow(failure);
    else await sending;
    const [url, init] = fetchSpy.mock.calls[0] ?? [];
    expect(String(url)).toMatch(/\/feedback$/);
    expect(init?.method).toBe('POST');
    const headers = new Headers(init?.headers);
    expect(headers.get('authorization')).toBeNull();
    expect(headers.get('content-type')).toBe('application/json');
  });

  it('labels the version with the first seven characters of the revision', () => {
    expect(appVersionLabel('2.3.68', '0577971abcdef0123456789abcdef0123456789')).toBe('2.3.68-0577971');
  });
});


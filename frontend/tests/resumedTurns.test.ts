import { describe, expect, it } from 'vitest';
import { turnItemsToHistory } from '../src/core/resumedTurns';

const LONG = 'x'.repeat(200);

describe('turnItemsToHistory', () => {
  it.each([
    [
      'a user message with two pictures and no text',
      [{ type: 'userMessage', id: 'u1', timestamp: 5, content: [
        { type: 'image', url: 'https://cdn.example/a.png' },
        { type: 'image', data: 'AAAA', mediaType: 'image/png' },
      ] }],
      [{ id: 'u1', kind: 'user', text: '[2 image(s)]', images: ['https://cdn.example/a.png', 'data:image/png;base64,AAAA'], timestamp: 5 }],
    ],
    [
      'a user message with texts of both forms',
      [{ type: 'user_message', content: ['hello', { type: 'input_text', text: 'world' }, { type: 'image' }], created_at: '2024-06-12T10:00:00Z' }],
      [{ kind: 'user', text: 'hello\nworld', timestamp: Date.parse('2024-06-12T10:00:00Z') }],
    ],
    [
      'a user message with only a message field',
      [{ type: 'userMessage', message: 'buy btc', createdAt: 'not a date' }],
      [{ kind: 'user', text: 'buy btc' }],
    ],
    ['an empty user message', [{ type: 'userMessage', content: [], message: '' }], []],
    [
      'agent messages',
      [{ type: 'agentMessage', text: 'Done.', id: 7 }, { type: 'agent_message', message: 'Also.' }, { type: 'agentMessage', text: '' }],
      [{ kind: 'agent', text: 'Done.' }, { kind: 'agent', text: 'Also.' }],
    ],
    [
      'an MCP tool call with a long result',
      [{ type: 'mcpToolCall', server: 'vorn', tool: 'place_order', result: { content: [{ type: 'text', text: LONG }, ''] }, timestamp: 9 }],
      [{ kind: 'tool_call', text: `${'x'.repeat(117)}...`, meta: 'vorn · place_order' }],
    ],
    [
      'Sentinel scans: meta as sent or made JSON; one without a scan left out',
      [
        { type: 'sentinelScan', id: 's1', text: 'Scan', meta: '{"exchange":"binance"}', timestamp: 3 },
        { type: 'sentinel_scan', meta: { action: 'scan' } },
        { type: 'sentinelScan', text: 'no scan' },
      ],
      [{ id: 's1', kind: 'sentinel_scan', text: 'Scan', meta: '{"exchange":"binance"}', timestamp: 3 }, { kind: 'sentinel_scan', text: '', meta: '{"action":"scan"}' }],
    ],
    [
      'a tool call without a result',
      [{ type: 'mcpToolCall', tool: 'get_quote' }, { type: 'dynamicToolCall', namespace: 'ui', tool: 'open_modal', content_items: [] }],
      [{ kind: 'tool_call', text: '[get_quote]', meta: 'get_quote' }, { kind: 'tool_call', text: '[open_modal]', meta: 'ui · open_modal' }],
    ],
    [
      'a function call answered by its output',
      [
        { type: 'function_call', call_id: 'c1', name: 'get_balance' },
        { type: 'function_call_output', call_id: 'c1', output: '{"usd": 5}' },
      ],
      [{ kind: 'tool_call', text: '{"usd": 5}', meta: 'get_balance' }],
    ],
    [
      'a function call without output, and an output of an unknown call',
      [{ type: 'function_call', call_id: 'c2', name: 'cancel_all' }, { type: 'function_call_output', call_id: 'zz', output: '' }],
      [{ kind: 'tool_call', text: '[cancel_all]', meta: 'cancel_all' }, { kind: 'tool_call', text: '[]', meta: '' }],
    ],
    [
      'reasoning of every form',
      [
        { type: 'reasoning', text: 'think' },
        { type: 'thought', content: ['a', { text: 'b' }] },
        { type: 'reasoning_summary', summary: [{ text: 'short' }] },
        { type: 'ReasonItem', message: 'm' },
        { type: 'reasoningItem' },
      ],
      [
        { kind: 'reasoning', text: 'think' },
        { kind: 'reasoning', text: 'a\nb' },
        { kind: 'reasoning', text: 'short' },
        { kind: 'reasoning', text: 'm' },
      ],
    ],
    ['items without a type or of other types', [{ text: 'x' }, { type: 'turnDiff', text: 'y' }, 'junk', null], []],
  ])('%s', (_case, items, expected) => {
    expect(turnItemsToHistory({ items })).toEqual(expected);
  });

  it('takes a turn without items as empty', () => {
    expect(turnItemsToHistory({})).toEqual([]);
    expect(turnItemsToHistory(null)).toEqual([]);
  });

  const outputText = (output: string) =>
    turnItemsToHistory({ items: [{ type: 'function_call_output', call_id: 'c', output }] })[0]?.text;

  it.each([
    ['exactly 120 characters stay whole', 'y'.repeat(120), 'y'.repeat(120)],
    ['120 emoji stay whole', '😀'.repeat(120), '😀'.repeat(120)],
    ['an emoji across the cut stays whole', `${'y'.repeat(116)}😀${'z'.repeat(10)}`, `${'y'.repeat(116)}😀...`],
  ])('%s', (_case, output, expected) => {
    expect(outputText(output)).toBe(expected);
  });
});

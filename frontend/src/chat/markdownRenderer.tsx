// The agent's Markdown, drawn. Agent text is outside input: no raw HTML, no picture is ever
// fetched (a remote image would tell its host when the message was read), and a link opens only in
// the system browser; anything but an absolute http, https or mailto link stays plain text.
import { createContext, memo, useContext, useEffect, useMemo, useState, type ReactElement, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from '../core/bridge/http';
import { registerUserReset } from '../core/userChange';

const OPENABLE = /^(https?:\/\/|mailto:)/i;

function MarkdownLink({ href, children }: { href?: string; children?: ReactNode }) {
  if (!href || !OPENABLE.test(href)) return <span data-plain-link="">{children}</span>;
  return (
    <a
      href={href}
      className="text-accent underline underline-offset-2 hover:opacity-80"
      rel="noreferrer noopener"
      onClick={(event) => {
        // The window's own link handler may already have sent it to the browser.
        if (event.defaultPrevented) return;
        event.preventDefault();
        openUrl(href);
      }}
    >
      {children}
    </a>
  );
}

const HEADER_CELL = 'border border-line bg-bg-3 px-2 py-1 text-left font-semibold';
const BODY_CELL = 'border border-line px-2 py-1 align-top';

const components: Components = {
  a: ({ href, children }) => <MarkdownLink href={href}>{children}</MarkdownLink>,
  img: ({ alt }) => <span data-image-alt="" className="text-fg-3 italic">{alt ?? ''}</span>,
  h1: ({ children }) => <h1 className="mt-3 mb-1.5 text-base font-semibold text-fg-1">{children}</h1>,
  h2: ({ children }) => <h2 className="mt-3 mb-1.5 text-[15px] font-semibold text-fg-1">{children}</h2>,
  h3: ({ children }) => <h3 className="mt-2.5 mb-1 text-sm font-semibold text-fg-1">{children}</h3>,
  h4: ({ children }) => <h4 className="mt-2 mb-1 text-sm font-medium text-fg-1">{children}</h4>,
  p: ({ children }) => <p className="my-1.5 leading-relaxed">{children}</p>,
  ul: ({ children, className }) => (
    <ul className={`my-1.5 pl-5 ${className?.includes('contains-task-list') ? 'list-none pl-1' : 'list-disc'}`}>{children}</ul>
  ),
  ol: ({ children }) => <ol className="my-1.5 list-decimal pl-5">{children}</ol>,
  li: ({ children }) => <li className="my-0.5">{children}</li>,
  table: ({ children }) => (
    <div className="my-2 overflow-x-auto">
      <table className="w-full border-collapse text-xs">{children}</table>
    </div>
  ),
  // The delimiter row's alignment arrives as the cell's style (text-align); numbers read right-aligned.
  th: ({ children, style }) => <th className={HEADER_CELL} style={style}>{children}</th>,
  td: ({ children, style }) => <td className={BODY_CELL} style={style}>{children}</td>,
  code: ({ children, className }) => (
    <code className={`rounded bg-bg-3 px-1 py-0.5 font-mono text-[0.85em] ${className ?? ''}`}>{children}</code>
  ),
  pre: ({ children }) => <pre className="my-2 overflow-x-auto rounded-md bg-bg-3 p-2 text-xs [&_code]:bg-transparent [&_code]:p-0">{children}</pre>,
  blockquote: ({ children }) => <blockquote className="my-2 border-l-2 border-line pl-3 text-fg-2">{children}</blockquote>,
  hr: () => <hr className="my-3 border-line" />,
};

const plugins = [remarkGfm];

/** One block parsed whole. */
export const Block = memo(function Block({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} components={components} skipHtml>
      {text}
    </ReactMarkdown>
  );
});

/** Definitions that other blocks refer to: such a text is drawn whole. */
const REFERENCES = /^ {0,3}\[[^\]\n]+\]:/m;

/**
 * Top-level blocks of a Markdown text, split at blank lines outside code fences, so that a growing
 * answer draws its finished blocks once.
 */
export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker[0]!;
      else if (marker[0] === fence) fence = null;
    }
    if (fence === null && line.trim() === '' && current.length > 0) {
      blocks.push(current.join('\n'));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join('\n'));
  return blocks;
}

// A long table is drawn in groups of rows, each parsed once: while an answer streams only the
// group still growing is parsed again, not the whole table at every delta.
const TABLE_GROUP = 50;
// Past this many rows one table costs a layout of every row at each delta (its columns fit all
// rows), so the groups become tables of their own with fixed column widths: a new row lays out its
// group alone, and a group out of view is neither laid out nor painted.
const LARGE_TABLE = 200;
const DELIMITER_ROW = /^ {0,3}\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;
const ROW = /^ {0,3}\|/;

function cellTexts(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  return row.split(/(?<!\\)\|/);
}

function cellCount(line: string): number {
  return cellTexts(line).length;
}

/** A block that is one table and nothing else, with body rows that each start with "|"; else null. */
export function tableParts(block: string): { head: string; rows: string[] } | null {
  const lines = block.split('\n');
  const [header, delimiter] = lines;
  if (lines.length < 3 || header === undefined || delimiter === undefined) return null;
  if (!/^ {0,3}\S/.test(header) || !header.includes('|') || !delimiter.includes('|') || !DELIMITER_ROW.test(delimiter)) return null;
  if (cellCount(header) !== cellCount(delimiter)) return null;
  const rows = lines.slice(2);
  return rows.every((row) => ROW.test(row)) ? { head: `${header}\n${delimiter}`, rows } : null;
}

/**
 * Column widths of a large table in percent, from the longest text of each column in the header
 * and the first group of rows, so they hold while later rows arrive.
 */
export function columnWidths(head: string, rows: readonly string[]): number[] {
  const header = cellTexts(head.slice(0, head.indexOf('\n')));
  const longest = header.map((cell) => cell.trim().length + 2);
  for (const row of rows.slice(0, TABLE_GROUP)) {
    cellTexts(row).forEach((cell, i) => {
      if (i < longest.length) longest[i] = Math.max(longest[i]!, cell.trim().length + 2);
    });
  }
  const total = longest.reduce((a, b) => a + b, 0);
  return longest.map((width) => Math.round((width / total) * 10_000) / 100);
}

const Fragment = ({ children }: { children?: ReactNode }) => <>{children}</>;

// A large table is several tables on screen and one table to assistive technology: the outer
// element has the table role, the parts' rows and cells theirs. The roles come from the context, not
// from the parse, so rows parsed while the table was small are the same elements once it is large.
const InLargeTable = createContext(false);
const useRole = (name: string) => (useContext(InLargeTable) ? name : undefined);
const partComponents: Components = {
  ...components,
  table: Fragment,
  thead: ({ children }) => <thead role={useRole('rowgroup')}>{children}</thead>,
  tr: ({ children }) => <tr role={useRole('row')}>{children}</tr>,
  th: ({ children, style }) => <th role={useRole('columnheader')} className={HEADER_CELL} style={style}>{children}</th>,
  td: ({ children, style }) => <td role={useRole('cell')} className={BODY_CELL} style={style}>{children}</td>,
};
const rowComponents: Components = { ...partComponents, thead: () => null, tbody: Fragment };

const TableHead = memo(function TableHead({ head }: { head: string }) {
  return <ReactMarkdown remarkPlugins={plugins} components={partComponents} skipHtml>{head}</ReactMarkdown>;
});

// Finished groups of rows, parsed: when a table passes LARGE_TABLE rows it is drawn anew as parts,
// and parsing all its rows again in that one frame would block the page.
export const finishedGroups = new Map<string, ReactElement>();
const FINISHED_KEPT = 16;
// They hold a user's chat text: the next user starts without them.
registerUserReset('finishedGroups', () => finishedGroups.clear());

function keepFinished(text: string, parsed: ReactElement): void {
  if (finishedGroups.get(text) === parsed) return;
  finishedGroups.set(text, parsed);
  if (finishedGroups.size > FINISHED_KEPT) finishedGroups.delete(finishedGroups.keys().next().value!);
}

/** Rows parsed under the table's own header and delimiter, so cells keep their alignment. */
const TableRows = memo(function TableRows({ head, rows, finished }: { head: string; rows: string; finished: boolean }) {
  const text = `${head}\n${rows}`;
  const parsed = useMemo(
    () => finishedGroups.get(text) ?? ReactMarkdown({ children: text, remarkPlugins: plugins, components: rowComponents, skipHtml: true }),
    [text],
  );
  if (finished) keepFinished(text, parsed);
  return parsed;
});

function groupsOf(rows: readonly string[]): string[] {
  const groups: string[] = [];
  for (let i = 0; i < rows.length; i += TABLE_GROUP) groups.push(rows.slice(i, i + TABLE_GROUP).join('\n'));
  return groups;
}

function TableBlock({ head, rows }: { head: string; rows: string[] }) {
  if (rows.length > LARGE_TABLE) return <LargeTableBlock head={head} rows={rows} />;
  return (
    <div className="my-2 overflow-x-auto">
      <table className="w-full border-collapse text-xs">
        <TableHead head={head} />
        <tbody>{groupsOf(rows).map((group, index, all) => <TableRows key={index} head={head} rows={group} finished={index < all.length - 1} />)}</tbody>
      </table>
    </div>
  );
}

const PART = 'w-full table-fixed border-collapse text-xs';
/** A first guess at a group's height while it is out of view and was never drawn. */
const GROUP_HEIGHT_PX = TABLE_GROUP * 25;

/** Groups parsed in the first frame of a large table none of whose rows were parsed before. */
const FIRST_GROUPS = 1;

/** How many leading groups are already parsed (kept from the table's smaller self). */
function keptLead(head: string, groups: readonly string[]): number {
  let count = 0;
  while (count < groups.length - 1 && finishedGroups.has(`${head}\n${groups[count]}`)) count += 1;
  return count;
}

function LargeTableBlock({ head, rows }: { head: string; rows: string[] }) {
  const groups = groupsOf(rows);
  // The first group is finished long before the stream ends: the widths are worked out once.
  const first = groups[0] ?? '';
  const widths = useMemo(() => columnWidths(head, first.split('\n')), [head, first]);
  const columns = <colgroup>{widths.map((width, i) => <col key={i} style={{ width: `${width}%` }} />)}</colgroup>;
  // A table that arrives whole (a stored conversation, an answer in one piece) would parse all its
  // rows in one task and hold the page for a second or more: its groups are parsed one a task, in
  // order, the rest held by boxes of their likely height. Rows already parsed are drawn at once.
  const [drawn, setDrawn] = useState(() => Math.max(FIRST_GROUPS, keptLead(head, groups) + 1));
  const pending = drawn < groups.length;
  useEffect(() => {
    if (!pending) return undefined;
    const next = setTimeout(() => setDrawn((count) => count + 1), 0);
    return () => clearTimeout(next);
  }, [pending, drawn]);
  return (
    <div className="my-2" role="table" aria-rowcount={rows.length + 1} data-large-table="">
      <InLargeTable.Provider value>
        <table role="presentation" className={PART}>
          {columns}
          <TableHead head={head} />
        </table>
        {groups.map((group, index) => (index < drawn ? (
          // The borders of neighbouring parts overlap, as one table's would.
          <div key={index} className="-mt-px" style={{ contentVisibility: 'auto', containIntrinsicSize: `auto ${GROUP_HEIGHT_PX}px` }}>
            <table role="presentation" className={PART}>
              {columns}
              <tbody role="rowgroup"><TableRows head={head} rows={group} finished={index < groups.length - 1} /></tbody>
            </table>
          </div>
        ) : <div key={index} aria-hidden data-rows-pending="" style={{ height: GROUP_HEIGHT_PX }} />))}
      </InLargeTable.Provider>
    </div>
  );
}

const AnyBlock = memo(function AnyBlock({ text }: { text: string }) {
  const table = tableParts(text);
  return table ? <TableBlock head={table.head} rows={table.rows} /> : <Block text={text} />;
});

export function MarkdownRenderer({ text }: { text: string }) {
  const blocks = REFERENCES.test(text) ? [text] : splitBlocks(text);
  return (
    <div className="chat-markdown min-w-0 break-words text-sm text-fg-1">
      {blocks.map((block, index) => <AnyBlock key={index} text={block} />)}
    </div>
  );
}

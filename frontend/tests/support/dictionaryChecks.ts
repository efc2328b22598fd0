import ts from 'typescript';

export type Dictionary = Readonly<Record<string, string>>;
/** Runtime-built key families: stem -> every value that occurs. */
export type Families = Readonly<Record<string, readonly string[]>>;

/** The screens and areas a key may belong to. */
export const PREFIXES: readonly string[] = [
  'sanitise', 'insights', 'app', 'activity', 'feedback', 'time', 'dashboard', 'busy', 'account',
  'insomnia', 'auth', 'help', 'exchange', 'fill', 'charts', 'interaction', 'fills', 'exchanges', 'cmd',
  'tooltip', 'prompt', 'notify', 'tip', 'session', 'action', 'stream', 'approval', 'summary',
  'compaction', 'voice', 'plan', 'auto_mode', 'market', 'sentinel', 'mt5', 'welcome', 'guide', 'chat', 'creds',
  'trade', 'common', 'gate', 'tour', 'godmode', 'festive', 'killswitch', 'notices', 'model', 'god',
  'position', 'history', 'chart', 'risk', 'split', 'sounds', 'settings', 'brand', 'auto',
  'sentinel_live', 'dash', 'tradingview', 'footer', 'sentinel_bots', 'share', 'backtest', 'update',
  'screener', 'alerts_ch', 'comeback', 'notif', 'replay', 'journal', 'winshare', 'signals',
];

const PLAIN_KEY = /^[a-z0-9_]+\.[a-z0-9_]+(?:\.[a-z0-9_]+)*$/;
// Sound ids are camelCase, and their keys carry them as they are.
const SOUND_KEY = /^sounds\.[a-z][A-Za-z0-9]*$/;
const HYPHENATED_KEYS = new Set(['busy.checking-risk']);

/** Why `key` is not a well-formed key, or null when it is. */
export function keyProblem(key: string, prefixes: readonly string[] = PREFIXES): string | null {
  if (!PLAIN_KEY.test(key) && !SOUND_KEY.test(key) && !HYPHENATED_KEYS.has(key)) {
    return `key "${key}" is not prefix.name in lower-case letters, digits and underscores`;
  }
  const prefix = key.slice(0, key.indexOf('.'));
  return prefixes.includes(prefix) ? null : `key "${key}" has the unknown prefix "${prefix}"`;
}

// Same pattern as the translator's interpolation.
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const TAG = /<\/?[A-Za-z][^<>]*>/;
const ENTITY = /&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]+|#x[0-9A-Fa-f]+);/;

function placeholders(text: string): string {
  return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]))].sort().join(', ');
}

function count(text: string, piece: string): number {
  return text.split(piece).length - 1;
}

/** Everything wrong with one language's dictionary, measured against English. */
export function dictionaryProblems(
  dictionary: Dictionary, english: Dictionary, prefixes: readonly string[] = PREFIXES,
): string[] {
  const problems: string[] = [];
  for (const key of Object.keys(english)) {
    if (!Object.hasOwn(dictionary, key)) problems.push(`missing key "${key}"`);
  }
  for (const [key, text] of Object.entries(dictionary)) {
    const keyIssue = keyProblem(key, prefixes);
    if (keyIssue) problems.push(keyIssue);
    if (typeof text !== 'string' || text.trim() === '') {
      problems.push(`"${key}" has an empty text`);
      continue;
    }
    if (TAG.test(text) || ENTITY.test(text)) problems.push(`"${key}" holds markup`);
    if (!Object.hasOwn(english, key)) {
      problems.push(`"${key}" is not an English key`);
      continue;
    }
    const source = english[key] ?? '';
    if (placeholders(text) !== placeholders(source)) {
      problems.push(`"${key}" has placeholders {${placeholders(text)}}, English has {${placeholders(source)}}`);
    }
    if (count(text, '\n') !== count(source, '\n')) {
      problems.push(`"${key}" has ${count(text, '\n')} line breaks, English has ${count(source, '\n')}`);
    }
    if (count(text, '**') !== count(source, '**')) {
      problems.push(`"${key}" has ${count(text, '**')} ** markers, English has ${count(source, '**')}`);
    }
  }
  return problems;
}

/**
 * Entries of a translated language that still hold the English text, except keys whose text stays
 * the same there (`keep`: names, tickers, units, symbols).
 */
export function untranslatedProblems(dictionary: Dictionary, english: Dictionary, keep: ReadonlySet<string>): string[] {
  return Object.keys(english)
    .filter((key) => dictionary[key] === english[key] && !keep.has(key))
    .map((key) => `"${key}" still holds the English text`);
}

/** Entries still holding the English text (keys it shares with English). */
export function untranslatedCount(dictionary: Dictionary, english: Dictionary): number {
  return Object.keys(english).filter((key) => dictionary[key] === english[key]).length;
}

// ---------------------------------------------------------------------------------------------
// Call sites

/** How a key is written at a call site: a literal, a runtime-built key (null holes) or neither. */
export type KeyForm =
  | { kind: 'literal'; key: string }
  | { kind: 'built'; parts: ReadonlyArray<string | null> }
  | { kind: 'unreadable' };

export interface TranslatorCall {
  file: string;
  line: number;
  /** The key argument as written. */
  source: string;
  key: KeyForm;
  /** The fallback's text, null without a fallback, undefined when it is not a literal. */
  fallback: string | null | undefined;
}

interface Wrapper {
  keyIndex: number;
  fallbackIndex: number | null;
}

/** `translatorFile` declares the `Translator` type; calls of any value of that type are seeds. */
export interface ScanOptions {
  rootNames: readonly string[];
  translatorFile: string;
  /** Source texts that are not on disk (by absolute path). */
  virtualFiles?: Readonly<Record<string, string>>;
}

const COMPILER_OPTIONS: ts.CompilerOptions = {
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  jsx: ts.JsxEmit.ReactJSX,
  strict: true,
  skipLibCheck: true,
  noEmit: true,
  types: [],
  allowJs: false,
  resolveJsonModule: true,
};

function makeProgram(options: ScanOptions): ts.Program {
  const host = ts.createCompilerHost(COMPILER_OPTIONS, true);
  const virtual = options.virtualFiles ?? {};
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (name) => Object.hasOwn(virtual, name) || fileExists.call(host, name);
  host.readFile = (name) => (Object.hasOwn(virtual, name) ? virtual[name] : readFile.call(host, name));
  host.getSourceFile = (name, language, onError, fresh) => {
    const text = virtual[name];
    return text === undefined
      ? getSourceFile.call(host, name, language, onError, fresh)
      : ts.createSourceFile(name, text, language, true);
  };
  return ts.createProgram({ rootNames: [...options.rootNames], options: COMPILER_OPTIONS, host });
}

function unwrap(node: ts.Expression): ts.Expression {
  let current = node;
  while (ts.isParenthesizedExpression(current) || ts.isAsExpression(current)
    || ts.isSatisfiesExpression(current) || ts.isTypeAssertionExpression(current)) {
    current = current.expression;
  }
  return current;
}

type FunctionNode = ts.SignatureDeclaration;

/** The function whose parameter `node` names, with the parameter's position. */
function parameterOf(checker: ts.TypeChecker, node: ts.Expression): [FunctionNode, number] | null {
  const inner = unwrap(node);
  if (!ts.isIdentifier(inner)) return null;
  const declaration = checker.getSymbolAtLocation(inner)?.valueDeclaration;
  if (!declaration || !ts.isParameter(declaration) || !ts.isIdentifier(declaration.name)) return null;
  const owner = declaration.parent;
  return [owner, owner.parameters.indexOf(declaration)];
}

/** The function a call calls, when it is declared in our sources. */
function calledFunction(checker: ts.TypeChecker, call: ts.CallExpression): FunctionNode | null {
  let symbol = checker.getSymbolAtLocation(call.expression);
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  const declaration = symbol?.valueDeclaration;
  if (!declaration) return null;
  if (ts.isFunctionLike(declaration)) return declaration;
  if (ts.isVariableDeclaration(declaration) && declaration.initializer) {
    const init = unwrap(declaration.initializer);
    if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) return init;
  }
  return null;
}

function isTranslatorValue(checker: ts.TypeChecker, callee: ts.Expression, translatorFile: string): boolean {
  const alias = checker.getTypeAtLocation(callee).aliasSymbol;
  return alias?.name === 'Translator'
    && (alias.declarations ?? []).some((d) => d.getSourceFile().fileName === translatorFile);
}

/** A literal text, including literals joined with `+`; undefined for anything else. */
function literalText(checker: ts.TypeChecker, node: ts.Expression): string | undefined {
  const form = keyForm(checker, node);
  return form.kind === 'literal' ? form.key : undefined;
}

function keyForm(checker: ts.TypeChecker, node: ts.Expression): KeyForm {
  const inner = unwrap(node);
  if (ts.isStringLiteral(inner) || ts.isNoSubstitutionTemplateLiteral(inner)) {
    return { kind: 'literal', key: inner.text };
  }
  if (ts.isTemplateExpression(inner)) {
    const parts: Array<string | null> = [inner.head.text];
    for (const span of inner.templateSpans) {
      const value = literalText(checker, span.expression);
      parts.push(value ?? null, span.literal.text);
    }
    return joined(parts);
  }
  if (ts.isBinaryExpression(inner) && inner.operatorToken.kind === ts.SyntaxKind.PlusToken) {
    const pieces = [keyForm(checker, inner.left), keyForm(checker, inner.right)];
    const parts: Array<string | null> = [];
    for (const piece of pieces) {
      if (piece.kind === 'literal') parts.push(piece.key);
      else if (piece.kind === 'built') parts.push(...piece.parts);
      else parts.push(null);
    }
    return joined(parts);
  }
  if (ts.isIdentifier(inner)) {
    // A constant holding a literal reads as the literal.
    const declaration = checker.getSymbolAtLocation(inner)?.valueDeclaration;
    if (declaration && ts.isVariableDeclaration(declaration) && declaration.initializer
      && ts.getCombinedNodeFlags(declaration) & ts.NodeFlags.Const) {
      const form = keyForm(checker, declaration.initializer);
      if (form.kind === 'literal') return form;
    }
  }
  return { kind: 'unreadable' };
}

function joined(parts: ReadonlyArray<string | null>): KeyForm {
  const merged: Array<string | null> = [];
  for (const part of parts) {
    const last = merged[merged.length - 1];
    if (part !== null && typeof last === 'string') merged[merged.length - 1] = last + part;
    else if (part !== '') merged.push(part);
  }
  if (merged.length === 0) return { kind: 'literal', key: '' };
  if (merged.length === 1 && typeof merged[0] === 'string') return { kind: 'literal', key: merged[0] };
  return { kind: 'built', parts: merged };
}

/**
 * `cond ? 'a.x' : 'a.y'` is two keys; a fallback under the same condition pairs with them branch by
 * branch, any other fallback goes with both.
 */
function branches(key: ts.Expression, fallback: ts.Expression | undefined): Array<[ts.Expression, ts.Expression | undefined]> {
  const inner = unwrap(key);
  if (!ts.isConditionalExpression(inner)) return [[key, fallback]];
  const other = fallback && unwrap(fallback);
  const paired = other && ts.isConditionalExpression(other)
    && other.condition.getText() === inner.condition.getText() ? other : null;
  return [
    ...branches(inner.whenTrue, paired ? paired.whenTrue : fallback),
    ...branches(inner.whenFalse, paired ? paired.whenFalse : fallback),
  ];
}

/**
 * Every call that reaches the translator with a key written at the call: calls of a `Translator`
 * value, and calls of our own functions that pass one of their parameters on as the key (followed
 * through any depth of such wrappers).
 */
export function findTranslatorCalls(options: ScanOptions): TranslatorCall[] {
  const program = makeProgram(options);
  const checker = program.getTypeChecker();
  const sources = program.getSourceFiles().filter(
    (file) => !file.isDeclarationFile && !file.fileName.includes('/node_modules/'),
  );
  const calls: ts.CallExpression[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isCallExpression(node)) calls.push(node);
    ts.forEachChild(node, visit);
  };
  sources.forEach(visit);

  const wrappers = new Map<FunctionNode, Wrapper>();
  const shape = (call: ts.CallExpression): Wrapper | null => {
    if (isTranslatorValue(checker, call.expression, options.translatorFile)) return { keyIndex: 0, fallbackIndex: 1 };
    const callee = calledFunction(checker, call);
    return callee ? wrappers.get(callee) ?? null : null;
  };

  // A wrapper found may make further calls translator calls, so repeat until nothing new turns up.
  for (let grown = true; grown;) {
    grown = false;
    for (const call of calls) {
      const found = shape(call);
      const keyArgument = found && call.arguments[found.keyIndex];
      const keyParameter = keyArgument ? parameterOf(checker, keyArgument) : null;
      if (!found || !keyParameter || wrappers.has(keyParameter[0])) continue;
      const fallbackArgument = found.fallbackIndex === null ? undefined : call.arguments[found.fallbackIndex];
      const fallbackParameter = fallbackArgument ? parameterOf(checker, fallbackArgument) : null;
      wrappers.set(keyParameter[0], {
        keyIndex: keyParameter[1],
        fallbackIndex: fallbackParameter && fallbackParameter[0] === keyParameter[0] ? fallbackParameter[1] : null,
      });
      grown = true;
    }
  }

  const found: TranslatorCall[] = [];
  for (const call of calls) {
    const callShape = shape(call);
    const keyArgument = callShape && call.arguments[callShape.keyIndex];
    if (!callShape || !keyArgument) continue;
    const keyParameter = parameterOf(checker, keyArgument);
    if (keyParameter && wrappers.has(keyParameter[0])) continue;
    const fallbackArgument = callShape.fallbackIndex === null ? undefined : call.arguments[callShape.fallbackIndex];
    const file = call.getSourceFile();
    for (const [key, fallback] of branches(keyArgument, fallbackArgument)) {
      found.push({
        file: file.fileName,
        line: file.getLineAndCharacterOfPosition(key.getStart()).line + 1,
        source: key.getText(),
        key: keyForm(checker, key),
        fallback: fallback ? literalText(checker, fallback) : null,
      });
    }
  }
  return found;
}

function familyKeys(families: Families): string[] {
  return Object.entries(families).flatMap(([stem, values]) => values.map((value) => stem + value));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Everything wrong with the calls: unknown keys, fallbacks that differ from English, unknown families. */
export function callSiteProblems(calls: readonly TranslatorCall[], english: Dictionary, families: Families): string[] {
  const built = familyKeys(families);
  const problems: string[] = [];
  for (const call of calls) {
    const where = `${call.file}:${call.line}`;
    if (call.key.kind === 'unreadable') {
      problems.push(`${where}: the key ${call.source} is neither a literal nor built from a key family`);
    } else if (call.key.kind === 'built') {
      // The stem must be written out, and the pattern must reach at least one key of its family.
      const head = call.key.parts[0];
      const pattern = new RegExp(`^${call.key.parts.map((p) => (p === null ? '.+' : escapeRegExp(p))).join('')}$`);
      const stemmed = typeof head === 'string' && Object.keys(families).some((stem) => head.startsWith(stem));
      if (!stemmed || !built.some((key) => pattern.test(key))) {
        problems.push(`${where}: the built key ${call.source} belongs to no key family`);
      }
    } else if (!Object.hasOwn(english, call.key.key)) {
      problems.push(`${where}: "${call.key.key}" is not in the English dictionary`);
    } else if (call.fallback === null) {
      problems.push(`${where}: "${call.key.key}" has no English fallback`);
    } else if (call.fallback === undefined) {
      problems.push(`${where}: the fallback of "${call.key.key}" is not a literal text`);
    } else if (call.fallback !== english[call.key.key]) {
      problems.push(`${where}: the fallback of "${call.key.key}" is ${JSON.stringify(call.fallback)}, `
        + `English has ${JSON.stringify(english[call.key.key])}`);
    }
  }
  return problems;
}

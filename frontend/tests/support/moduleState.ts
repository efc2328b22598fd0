// Module-level state of the front end's sources, read with the TypeScript parser: every binding a
// module may reassign, every container or instance it keeps, every zustand store, and what the
// registered user-change resets write. A value counts as reset when a registered reset (or a
// function it calls, in its own module or imported) assigns it, empties it or writes into it.
import ts from 'typescript';
import { posix } from 'node:path';

export interface Source {
  /** Path under src, with "/". */
  file: string;
  text: string;
}

export interface ModuleValue {
  /** The store's name for a store, else "file:name". */
  key: string;
  file: string;
  name: string;
  kind: 'store' | 'let' | 'container' | 'instance';
  /** Made by a factory that registers a reset for what it makes. */
  resetByFactory?: boolean;
}

export interface Registration {
  name: string;
  file: string;
}

// Method calls that change what their receiver holds.
const MUTATORS = new Set([
  'clear', 'splice', 'set', 'add', 'delete', 'push', 'pop', 'shift', 'unshift', 'fill', 'sort', 'reverse', 'setState', 'copyWithin',
]);
// Instances of these hold no state a reset would need to clear.
const VALUE_TYPES = /^(Intl\.|RegExp$|TextEncoder$|TextDecoder$|URL$|Date$|Error$)/;
const RESET_CALLS = new Set(['registerUserReset', 'registerStoreReset']);
const COLLECTIONS = /^(Map|Set|WeakMap|WeakSet|Array)$/;

interface Parsed {
  file: string;
  sf: ts.SourceFile;
  /** Top-level bindings declared here (values and functions). */
  declared: Set<string>;
  /** Top-level function bodies by name. */
  functions: Map<string, ts.Node>;
  /** Local name → [module file, exported name]. */
  imports: Map<string, [string, string]>;
  /** Re-exports: exported name → [module file, name there]; "*" sources. */
  reexports: Map<string, [string, string]>;
  starFrom: string[];
}

function unwrap(e: ts.Expression): ts.Expression {
  let x = e;
  while (ts.isParenthesizedExpression(x) || ts.isAsExpression(x) || ts.isSatisfiesExpression(x) || ts.isNonNullExpression(x) || ts.isTypeAssertionExpression(x)) x = x.expression;
  return x;
}

function resolveModule(from: string, spec: string, files: ReadonlySet<string>): string | null {
  if (!spec.startsWith('.')) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) if (files.has(candidate)) return candidate;
  return null;
}

function bindingNames(name: ts.BindingName): string[] {
  if (ts.isIdentifier(name)) return [name.text];
  return name.elements.flatMap((el) => (ts.isOmittedExpression(el) ? [] : bindingNames(el.name)));
}

function parse(source: Source, files: ReadonlySet<string>): Parsed {
  const sf = ts.createSourceFile(source.file, source.text, ts.ScriptTarget.Latest, true, source.file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const parsed: Parsed = { file: source.file, sf, declared: new Set(), functions: new Map(), imports: new Map(), reexports: new Map(), starFrom: [] };
  for (const st of sf.statements) {
    if (ts.isImportDeclaration(st) && ts.isStringLiteral(st.moduleSpecifier)) {
      const from = resolveModule(source.file, st.moduleSpecifier.text, files);
      const bindings = st.importClause?.namedBindings;
      if (from && bindings && ts.isNamedImports(bindings)) {
        for (const el of bindings.elements) parsed.imports.set(el.name.text, [from, (el.propertyName ?? el.name).text]);
      }
    } else if (ts.isExportDeclaration(st) && st.moduleSpecifier && ts.isStringLiteral(st.moduleSpecifier)) {
      const from = resolveModule(source.file, st.moduleSpecifier.text, files);
      if (!from) continue;
      if (!st.exportClause) parsed.starFrom.push(from);
      else if (ts.isNamedExports(st.exportClause)) for (const el of st.exportClause.elements) parsed.reexports.set(el.name.text, [from, (el.propertyName ?? el.name).text]);
    } else if (ts.isFunctionDeclaration(st) && st.name && st.body) {
      parsed.declared.add(st.name.text);
      parsed.functions.set(st.name.text, st.body);
    } else if (ts.isClassDeclaration(st) && st.name) {
      parsed.declared.add(st.name.text);
    } else if (ts.isVariableStatement(st)) {
      for (const d of st.declarationList.declarations) {
        for (const name of bindingNames(d.name)) parsed.declared.add(name);
        if (ts.isIdentifier(d.name) && d.initializer) {
          const init = unwrap(d.initializer);
          if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) parsed.functions.set(d.name.text, init.body);
        }
      }
    }
  }
  return parsed;
}

// Parsed once per file and text: a planted case reads the same sources again.
const parsedBefore = new Map<string, Parsed>();

export class ModuleState {
  private readonly parsed = new Map<string, Parsed>();

  constructor(sources: readonly Source[]) {
    const files = new Set(sources.map((s) => s.file));
    for (const s of sources) {
      const key = `${s.file}\0${s.text}`;
      let p = parsedBefore.get(key);
      if (!p) {
        p = parse(s, files);
        parsedBefore.set(key, p);
      }
      this.parsed.set(s.file, p);
    }
  }

  /** Where `name` as used in `file` is declared: [file, name], following imports and re-exports. */
  private resolve(file: string, name: string, depth = 0): [string, string] | null {
    const p = this.parsed.get(file);
    if (!p || depth > 8) return null;
    if (p.declared.has(name)) return [file, name];
    const imported = p.imports.get(name) ?? p.reexports.get(name);
    if (imported) return this.resolve(imported[0], imported[1], depth + 1);
    for (const from of p.starFrom) {
      const found = this.resolve(from, name, depth + 1);
      if (found) return found;
    }
    return null;
  }

  private isZustandCreate(p: Parsed, init: ts.Expression): boolean {
    const imported = [...p.sf.statements].some((st) => ts.isImportDeclaration(st) && ts.isStringLiteral(st.moduleSpecifier) && st.moduleSpecifier.text === 'zustand');
    if (!imported || !ts.isCallExpression(init)) return false;
    let callee: ts.Expression = init.expression;
    if (ts.isCallExpression(callee)) callee = callee.expression;
    return ts.isIdentifier(callee) && callee.text === 'create';
  }

  /** A call of a factory of the sources whose body registers a reset for what it makes. */
  private factoryRegisters(p: Parsed, init: ts.Expression): boolean | null {
    if (!ts.isCallExpression(init) || !ts.isIdentifier(init.expression) || !/^(create|make)[A-Z]/.test(init.expression.text)) return null;
    const at = this.resolve(p.file, init.expression.text);
    const body = at && this.parsed.get(at[0])?.functions.get(at[1]);
    if (!body) return null;
    let registers = false;
    const visit = (n: ts.Node) => {
      if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && RESET_CALLS.has(n.expression.text)) registers = true;
      if (!registers) ts.forEachChild(n, visit);
    };
    visit(body);
    return registers;
  }

  /** Every module-level value that may hold state. */
  values(): ModuleValue[] {
    const out: ModuleValue[] = [];
    for (const p of this.parsed.values()) {
      for (const st of p.sf.statements) {
        if (!ts.isVariableStatement(st)) continue;
        const isConst = (st.declarationList.flags & ts.NodeFlags.Const) !== 0;
        for (const d of st.declarationList.declarations) {
          const names = bindingNames(d.name);
          if (!isConst) {
            for (const name of names) out.push({ key: `${p.file}:${name}`, file: p.file, name, kind: 'let' });
            continue;
          }
          if (!ts.isIdentifier(d.name) || !d.initializer) continue;
          const name = d.name.text;
          const init = unwrap(d.initializer);
          if (this.isZustandCreate(p, init)) out.push({ key: name, file: p.file, name, kind: 'store' });
          else if (this.isContainer(p, name, init)) out.push({ key: `${p.file}:${name}`, file: p.file, name, kind: 'container' });
          else {
            const registers = this.factoryRegisters(p, init);
            if (registers !== null) out.push({ key: `${p.file}:${name}`, file: p.file, name, kind: 'instance', resetByFactory: registers });
          }
        }
      }
    }
    return out;
  }

  private isContainer(p: Parsed, name: string, init: ts.Expression): boolean {
    if (ts.isArrayLiteralExpression(init) && init.elements.length === 0) return true;
    if (ts.isObjectLiteralExpression(init) && init.properties.length === 0) return true;
    if (ts.isNewExpression(init)) {
      const type = init.expression.getText(p.sf);
      if (VALUE_TYPES.test(type)) return false;
      // A collection made empty is filled later; one made with its entries is a table unless written.
      if (COLLECTIONS.test(type)) return (init.arguments?.length ?? 0) === 0 || this.writtenIn(p, p.sf, name);
      return true;
    }
    // A table written in place anywhere in its module holds state all the same.
    if (ts.isArrayLiteralExpression(init) || ts.isObjectLiteralExpression(init)) return this.writtenIn(p, p.sf, name);
    return false;
  }

  /** The initializer of the module binding `name` of `file`. */
  private initializer(file: string, name: string): ts.Expression | null {
    const p = this.parsed.get(file);
    for (const st of p?.sf.statements ?? []) {
      if (!ts.isVariableStatement(st)) continue;
      for (const d of st.declarationList.declarations) if (ts.isIdentifier(d.name) && d.name.text === name && d.initializer) return unwrap(d.initializer);
    }
    return null;
  }

  /** The bodies of the methods named `method` inside the initializer of `file:name` (a store's actions). */
  private methodsOf(file: string, name: string, method: string): ts.Node[] {
    const init = this.initializer(file, name);
    const found: ts.Node[] = [];
    const visit = (n: ts.Node) => {
      if (ts.isMethodDeclaration(n) && n.name.getText() === method && n.body) found.push(n.body);
      else if (ts.isPropertyAssignment(n) && n.name.getText() === method) found.push(n.initializer);
      ts.forEachChild(n, visit);
    };
    if (init) visit(init);
    return found;
  }

  /** Whether `node` writes the module binding `name` of `p` directly (no calls followed). */
  private writtenIn(p: Parsed, node: ts.Node, name: string): boolean {
    let found = false;
    const visit = (n: ts.Node) => {
      if (found) return;
      const target = writeTarget(n);
      if (target && target.text === name && !shadowed(target, name, p.sf)) found = true;
      else ts.forEachChild(n, visit);
    };
    visit(node);
    return found;
  }

  /** See storageUses. */
  storageUses(only?: readonly string[]): StorageUse[] {
    const out: StorageUse[] = [];
    for (const p of this.parsed.values()) {
      if (p.file === 'core/storage.ts' || (only && !only.includes(p.file))) continue;
      const visit = (n: ts.Node) => {
        if (ts.isCallExpression(n)) {
          const callee = unwrap(n.expression);
          const helper = ts.isIdentifier(callee) && STORAGE_HELPERS.has(callee.text);
          const method = ts.isPropertyAccessExpression(callee) && (
            (STORAGE_METHODS.has(callee.name.text) && /\b(localStorage|sessionStorage)\b/.test(callee.expression.getText(p.sf)))
            || (callee.name.text === 'open' && /\bindexedDB\b/.test(callee.expression.getText(p.sf))));
          const keyArg = n.arguments[0];
          if ((helper || method) && keyArg) out.push({ file: p.file, key: `${p.file}:${keyArg.getText(p.sf)}`, tied: this.namesUser(p, keyArg) });
        }
        ts.forEachChild(n, visit);
      };
      visit(p.sf);
    }
    return out;
  }

  /** Whether a key expression names the signed-in user, through local constants and the module's functions. */
  private namesUser(p: Parsed, key: ts.Expression, depth = 0): boolean {
    if (TIED.test(key.getText(p.sf))) return true;
    if (depth > 3) return false;
    let found = false;
    const visit = (n: ts.Node) => {
      if (found) return;
      if (ts.isIdentifier(n)) {
        const local = localConst(n);
        if (local && this.namesUser(p, local, depth + 1)) found = true;
        const body = p.functions.get(n.text);
        if (body && TIED.test(body.getText(p.sf))) found = true;
      }
      ts.forEachChild(n, visit);
    };
    visit(key);
    return found;
  }

  /** The registrations of resets: their names, files and the module values each writes. */
  registrations(): Array<Registration & { writes: Set<string> }> {
    const out: Array<Registration & { writes: Set<string> }> = [];
    for (const p of this.parsed.values()) {
      const visit = (n: ts.Node) => {
        if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && RESET_CALLS.has(n.expression.text)) {
          const [nameArg, ...rest] = n.arguments;
          if (nameArg && ts.isStringLiteralLike(nameArg)) {
            const writes = new Set<string>();
            const seen = new Set<ts.Node>();
            if (n.expression.text === 'registerStoreReset') {
              const store = rest[0] && unwrap(rest[0]);
              const at = store && ts.isIdentifier(store) ? this.resolve(p.file, store.text) : null;
              if (at) writes.add(`${at[0]}:${at[1]}`);
              if (rest[1]) this.collectWrites(p, rest[1], writes, seen);
            } else if (rest[0]) {
              this.collectWrites(p, rest[0], writes, seen);
            }
            out.push({ name: nameArg.text, file: p.file, writes });
          }
        }
        ts.forEachChild(n, visit);
      };
      visit(p.sf);
    }
    return out;
  }

  /** Module values ("file:name") that `node` writes, following calls of functions of the sources. */
  private collectWrites(p: Parsed, node: ts.Node, writes: Set<string>, seen: Set<ts.Node>): void {
    if (seen.has(node)) return;
    seen.add(node);
    const visit = (n: ts.Node) => {
      const target = writeTarget(n);
      if (target && !shadowed(target, target.text, p.sf)) {
        const at = this.resolve(p.file, target.text);
        if (at) writes.add(`${at[0]}:${at[1]}`);
      }
      if (ts.isCallExpression(n)) {
        const callee = unwrap(n.expression);
        // A store's own action (`useX.getState().reset()`): the store, and what the action writes.
        if (ts.isPropertyAccessExpression(callee)) {
          const receiver = unwrap(callee.expression);
          const getState = ts.isCallExpression(receiver) && ts.isPropertyAccessExpression(receiver.expression) && receiver.expression.name.text === 'getState'
            ? unwrap(receiver.expression.expression) : null;
          const owner = getState && ts.isIdentifier(getState) ? this.resolve(p.file, getState.text) : null;
          if (owner) {
            writes.add(`${owner[0]}:${owner[1]}`);
            for (const body of this.methodsOf(owner[0], owner[1], callee.name.text)) this.collectWrites(this.parsed.get(owner[0])!, body, writes, seen);
          }
          // A method of an object the module made (`new Client()`, a factory's): it changes that object.
          const made = ts.isIdentifier(receiver) ? this.resolve(p.file, receiver.text) : null;
          const init = made && this.initializer(made[0], made[1]);
          if (made && init && ((ts.isNewExpression(init) && !COLLECTIONS.test(init.expression.getText())) || ts.isCallExpression(init))) writes.add(`${made[0]}:${made[1]}`);
        }
        const called = ts.isIdentifier(callee) ? this.resolve(p.file, callee.text) : null;
        const body = called && this.parsed.get(called[0])?.functions.get(called[1]);
        if (called && body) this.collectWrites(this.parsed.get(called[0])!, body, writes, seen);
        // A function handed over (a reset of a store with more to clear) runs as well.
        for (const arg of n.arguments) {
          const a = unwrap(arg);
          const handed = ts.isIdentifier(a) ? this.resolve(p.file, a.text) : null;
          const fn = handed && this.parsed.get(handed[0])?.functions.get(handed[1]);
          if (handed && fn) this.collectWrites(this.parsed.get(handed[0])!, fn, writes, seen);
        }
      }
      ts.forEachChild(n, visit);
    };
    const start = unwrap(node as ts.Expression);
    // A reset named by its function: that function's body.
    if (ts.isIdentifier(start)) {
      const at = this.resolve(p.file, start.text);
      const body = at && this.parsed.get(at[0])?.functions.get(at[1]);
      if (at && body) this.collectWrites(this.parsed.get(at[0])!, body, writes, seen);
      return;
    }
    visit(start);
  }
}

export interface StorageUse {
  file: string;
  /** "file:key" as the source writes the key; tied uses are keyed by the user and not listed. */
  key: string;
  tied: boolean;
}

const STORAGE_HELPERS = new Set(['readStorage', 'writeStorage', 'removeStorage']);
const STORAGE_METHODS = new Set(['getItem', 'setItem', 'removeItem']);
const TIED = /\buserScopedKey\b|\buserHash\b/;

/**
 * Every use of browser storage (the storage helpers, localStorage and sessionStorage, IndexedDB)
 * outside the helpers themselves, with whether its key is the signed-in user's: the key, a local
 * constant it was made from or a function of the module that makes it names the user.
 */
export function storageUses(state: ModuleState, only?: readonly string[]): StorageUse[] {
  return state.storageUses(only);
}

/** The identifier whose value `n` writes: `x = …`, `x++`, `x.a = …`, `x[k] = …`, `delete x[k]`, `x.clear()`. */
function writeTarget(n: ts.Node): ts.Identifier | null {
  const root = (e: ts.Expression): ts.Identifier | null => {
    let x = unwrap(e);
    while (ts.isPropertyAccessExpression(x) || ts.isElementAccessExpression(x)) x = unwrap(x.expression);
    return ts.isIdentifier(x) ? x : null;
  };
  if (ts.isBinaryExpression(n) && n.operatorToken.kind >= ts.SyntaxKind.FirstAssignment && n.operatorToken.kind <= ts.SyntaxKind.LastAssignment) return root(n.left);
  if ((ts.isPrefixUnaryExpression(n) || ts.isPostfixUnaryExpression(n)) && (n.operator === ts.SyntaxKind.PlusPlusToken || n.operator === ts.SyntaxKind.MinusMinusToken)) return root(n.operand);
  if (ts.isDeleteExpression(n)) return root(n.expression);
  if (ts.isCallExpression(n)) {
    const callee = unwrap(n.expression);
    if (ts.isPropertyAccessExpression(callee) && MUTATORS.has(callee.name.text)) return root(callee.expression);
  }
  return null;
}

/** Whether `id` names a local binding (parameter or declaration inside a function) rather than the module's. */
function shadowed(id: ts.Identifier, name: string, sf: ts.SourceFile): boolean {
  for (let scope: ts.Node | undefined = id.parent; scope && scope !== sf; scope = scope.parent) {
    if (ts.isFunctionLike(scope) && scope.parameters.some((prm) => bindingNames(prm.name).includes(name))) return true;
    if (ts.isBlock(scope) || ts.isSourceFile(scope)) {
      for (const st of scope.statements) {
        if (ts.isVariableStatement(st) && st.declarationList.declarations.some((d) => bindingNames(d.name).includes(name))) return true;
        if (ts.isFunctionDeclaration(st) && st.name?.text === name) return true;
      }
    }
    if ((ts.isForOfStatement(scope) || ts.isForInStatement(scope) || ts.isForStatement(scope)) && scope.initializer && ts.isVariableDeclarationList(scope.initializer)
      && scope.initializer.declarations.some((d) => bindingNames(d.name).includes(name))) return true;
    if (ts.isCatchClause(scope) && scope.variableDeclaration && bindingNames(scope.variableDeclaration.name).includes(name)) return true;
  }
  return false;
}

/** The initializer of the constant `id` names inside its function, if any. */
function localConst(id: ts.Identifier): ts.Expression | null {
  for (let scope: ts.Node | undefined = id.parent; scope && !ts.isSourceFile(scope); scope = scope.parent) {
    if (!ts.isBlock(scope)) continue;
    for (const st of scope.statements) {
      if (!ts.isVariableStatement(st)) continue;
      for (const d of st.declarationList.declarations) if (ts.isIdentifier(d.name) && d.name.text === id.text && d.initializer) return d.initializer;
    }
  }
  return null;
}

// The README's commands run exactly as written, from the repository's top folder: its two
// commands (CI runs the test command; the run command starts the server), the "Running the
// server" lines, "Try it" with the output the README shows, and the registering lines with a
// stand-in for the MCP client's command line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tempFolder } from './support.mjs';

const root = realpathSync(process.env.DOVREMARK_SOURCE_DIR ?? resolve(import.meta.dirname, '../..'));
const readme = readFileSync(join(root, 'README.md'), 'utf8');

// The indented code blocks of each "## " section, each as its lines without the indent.
function sections(markdown) {
  const out = new Map();
  let blocks = null;
  let block = null;
  for (const line of markdown.split('\n')) {
    if (line.startsWith('## ')) {
      blocks = [];
      out.set(line.slice(3).trim(), blocks);
      block = null;
    } else if (blocks && line.startsWith('    ')) {
      if (!block) blocks.push((block = []));
      block.push(line.slice(4));
    } else if (line.trim() !== '' || !block) {
      block = null;
    }
  }
  for (const list of out.values()) {
    for (const lines of list) while (lines.at(-1) === '') lines.pop();
  }
  return out;
}
const section = (name) => {
  const blocks = sections(readme).get(name);
  assert.ok(blocks, `the README has a section "${name}"`);
  return blocks;
};

// Runs a shell text from the top folder; a server it starts uses `env` (a throw-away default
// workspace folder among it).
function shell(command, { input = '', env = {} } = {}) {
  const result = spawnSync('bash', ['-c', command], {
    cwd: root, input, env: { ...process.env, ...env }, timeout: 300000, maxBuffer: 64 * 1024 * 1024,
  });
  return { status: result.status, stdout: result.stdout.toString('utf8'), stderr: result.stderr.toString('utf8') };
}

// Whether `actual` is the README's shortened line: the pieces between its "..." appear in order,
// the first at the start and the last at the end (blanks next to an ellipsis are the README's).
function matchesShortened(actual, shown) {
  const pieces = shown.split('...').map((p, i, all) => {
    let piece = p;
    if (i > 0) piece = piece.trimStart();
    if (i < all.length - 1) piece = piece.trimEnd();
    return piece;
  });
  if (pieces.length === 1) return actual === shown;
  if (!actual.startsWith(pieces[0]) || !actual.endsWith(pieces.at(-1))) return false;
  let at = pieces[0].length;
  for (const piece of pieces.slice(1, -1)) {
    const found = actual.indexOf(piece, at);
    if (found < 0) return false;
    at = found + piece.length;
  }
  return at <= actual.length - pieces.at(-1).length;
}

const initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}';

test('the README names the two commands, and CI runs its test command', () => {
  assert.deepEqual(section('Commands'), [['scripts/run'], ['scripts/test']]);
  const ci = readFileSync(join(root, '.ci', 'run'), 'utf8').split('\n').map((l) => l.trim());
  assert.ok(ci.some((l) => l === 'scripts/test' || l === 'exec scripts/test'), '.ci/run runs scripts/test');
});

test('scripts/run as written starts the server on the default workspace, messages only on standard output', (t) => {
  const data = tempFolder(t);
  const { status, stdout } = shell('scripts/run', {
    input: `${initialize}\n{"jsonrpc":"2.0","id":2,"method":"ping"}\n`, env: { XDG_DATA_HOME: data },
  });
  assert.equal(status, 0);
  const lines = stdout.split('\n');
  assert.equal(lines.length, 3, stdout);
  assert.equal(JSON.parse(lines[0]).result.serverInfo.version, '0.4.0');
  assert.equal(lines[1], '{"id":2,"jsonrpc":"2.0","result":{}}');
  assert.ok(existsSync(join(data, 'Dovremark', 'workspace.json')), 'the default folder is seeded');
});

test('on a terminal, scripts/run says on standard error that the server waits and Ctrl-D ends it', { timeout: 120000 }, async (t) => {
  if (spawnSync('script', ['--version']).status !== 0) return t.skip('util-linux script is not installed');
  const data = tempFolder(t);
  // `script` gives the command a terminal; its output is what the terminal shows.
  const child = spawn('script', ['-qec', 'scripts/run', '/dev/null'], {
    cwd: root, env: { ...process.env, XDG_DATA_HOME: data }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  let shown = '';
  const hint = 'dovremark-mcp is waiting for JSON-RPC messages on standard input, one per line; Ctrl-D ends it.';
  const ended = new Promise((ok) => child.on('exit', (code) => ok(code)));
  child.stdout.on('data', (chunk) => {
    shown += chunk;
    if (shown.includes(hint)) child.stdin.write('\x04');
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), 100000);
  const code = await ended;
  clearTimeout(timer);
  assert.ok(shown.includes(hint), shown);
  assert.equal(code, 0, shown);
});

test('the "Running the server" lines without a placeholder run as written', (t) => {
  const data = tempFolder(t);
  const [lines] = section('Running the server');
  const commands = lines.map((l) => l.replace(/#.*$/, '').trim());
  assert.ok(commands.includes('scripts/run --tools'));
  for (const command of commands.filter((c) => c !== 'scripts/run' && !c.includes('DIR'))) {
    const { status, stdout } = shell(command, { env: { XDG_DATA_HOME: data } });
    assert.equal(status, 0, command);
    if (command.endsWith('--tools')) assert.equal(stdout.trimEnd().split('\n').length, 17, stdout);
    if (command.endsWith('--version')) assert.equal(stdout, 'dovremark-mcp 0.4.0 (MCP 2025-06-18)\n');
    if (command.endsWith('--help')) assert.match(stdout, /\nRegister: {2}claude mcp add dovremark -- .*build\/dovremark-mcp\n$/);
  }
});

test('"Try it" as written prints the lines the README shows', (t) => {
  const [command, shown] = section('Try it');
  // Its throw-away folder comes from mktemp, inside a folder the test removes.
  const { status, stdout, stderr } = shell(command.join('\n'), { env: { TMPDIR: tempFolder(t) } });
  assert.equal(status, 0, stderr);
  const lines = stdout.split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, shown.length, stdout);
  lines.forEach((line, i) => assert.ok(matchesShortened(line, shown[i]), `line ${i + 1}:\n${line}\nshown as:\n${shown[i]}`));
});

test('the registering lines hand the client the built server, which prints the same line in --help', (t) => {
  const blocks = section('Registering with an MCP client');
  const lines = blocks.flat().filter((l) => l.startsWith('claude mcp add'));
  assert.equal(lines.length, 2);
  // A stand-in for Claude Code's command line that records its arguments.
  const bin = join(tempFolder(t), 'bin');
  mkdirSync(bin);
  const record = join(bin, 'arguments.json');
  writeFileSync(join(bin, 'claude'), `#!/usr/bin/env node\nrequire('node:fs').writeFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)));\n`);
  chmodSync(join(bin, 'claude'), 0o755);
  const server = join(root, 'build', 'dovremark-mcp');
  const registered = [];
  for (const line of lines) {
    const { status, stderr } = shell(line, { env: { PATH: `${bin}:${process.env.PATH}` } });
    assert.equal(status, 0, stderr);
    const args = JSON.parse(readFileSync(record, 'utf8'));
    assert.deepEqual(args.slice(0, 4), ['mcp', 'add', 'dovremark', '--']);
    assert.equal(args[4], server);
    registered.push(args.slice(4));
  }
  assert.deepEqual(registered[1].slice(1), ['--workspace', '/path/to/workspace']);

  // The command the client was given starts the server; its --help ends with the first line,
  // with $PWD as the shell expands it.
  const [command] = registered[0];
  const help = spawnSync(command, ['--help'], { timeout: 30000 }).stdout.toString('utf8');
  assert.equal(help.trimEnd().split('\n').at(-1), `Register:  ${lines[0].replace('"$PWD/build/dovremark-mcp"', server)}`);
  const started = spawnSync(command, ['--workspace', tempFolder(t)], { input: `${initialize}\n`, timeout: 30000 });
  assert.equal(started.status, 0);
  assert.equal(JSON.parse(started.stdout.toString('utf8')).result.serverInfo.name, 'dovremark');

  const config = JSON.parse(blocks.flat().find((l) => l.startsWith('{"mcpServers"')));
  assert.deepEqual(Object.keys(config.mcpServers.dovremark), ['command', 'args']);
  assert.match(config.mcpServers.dovremark.command, /^\/.*\/build\/dovremark-mcp$/);
});

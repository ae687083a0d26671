// The server's framing over raw standard input and output, without the SDK: one reply line per
// message with an id, nothing for notifications and blank lines, trimming, CR LF, invalid
// UTF-8, a last line without a line feed, ids echoed as given, and exit status 0 at end of input
// with nothing on standard error. A second process changing "workspace.json" is seen by the
// next call, with a version kept from before the change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  serverPath, sourceDir, tempFolder, writeWorkspace, readWorkspace, collection, request, validateServerMessage,
} from './support.mjs';

function run(folder, input, args = []) {
  const result = spawnSync(serverPath, ['--workspace', folder, ...args], { input, timeout: 30000 });
  return { status: result.status, stdout: result.stdout.toString('utf8'), stderr: result.stderr.toString('utf8') };
}

function lines(stdout) {
  assert.ok(stdout === '' || stdout.endsWith('\n'), 'every output ends with a line feed');
  return stdout.split('\n').filter((l, i, all) => i < all.length - 1);
}

const validateByMethod = (replies, methods) => {
  for (const reply of replies) {
    const message = JSON.parse(reply);
    if (typeof message.id === 'string' || Number.isInteger(message.id)) validateServerMessage(message, methods[message.id]);
  }
};

test('framing of lines on standard input', (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('C', [request('R', 'https://example.com')])], environments: [] });
  const input = Buffer.concat([
    Buffer.from('\n'),
    Buffer.from('   \t  \n'),
    Buffer.from('\u00a0\u2003{"jsonrpc":"2.0","id":1,"method":"ping"}\u3000\t\n'),
    Buffer.from('{"jsonrpc":"2.0","id":2,"method":"ping"}\r\n'),
    Buffer.from('{"jsonrpc":"2.0","method":"notifications/initialized"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"delete_request","arguments":{"request":"R"}}}\n'),
    Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":"bad-'), Buffer.from([0xff, 0xc3]), Buffer.from('","method":"nope"}\n')]),
    Buffer.from('{"jsonrpc":"2.0","id":"a/b","method":"ping"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":1.5,"method":"ping"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":[1,{"b":2,"a":1}],"method":"ping"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":{"z":true},"method":"ping"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":false,"method":"ping"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":"","method":"ping"}\n'),
    Buffer.from('not json\n'),
    Buffer.from('[{"jsonrpc":"2.0","id":9,"method":"ping"}]\n'),
    Buffer.from('{"jsonrpc":"2.0","id":3,"method":"unknown/method"}\n'),
    Buffer.from('{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_requests"}}'),
  ]);
  const { status, stdout, stderr } = run(folder, input);
  assert.equal(status, 0);
  assert.equal(stderr, '');
  const replies = lines(stdout);
  assert.deepEqual(replies.slice(0, 11), [
    '{"id":1,"jsonrpc":"2.0","result":{}}',
    '{"id":2,"jsonrpc":"2.0","result":{}}',
    '{"error":{"code":-32601,"message":"Method not found: nope"},"id":"bad-\ufffd\ufffd","jsonrpc":"2.0"}',
    '{"id":"a/b","jsonrpc":"2.0","result":{}}',
    '{"id":1.5,"jsonrpc":"2.0","result":{}}',
    '{"id":[1,{"a":1,"b":2}],"jsonrpc":"2.0","result":{}}',
    '{"id":{"z":true},"jsonrpc":"2.0","result":{}}',
    '{"id":false,"jsonrpc":"2.0","result":{}}',
    '{"id":"","jsonrpc":"2.0","result":{}}',
    '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}',
    '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}',
  ]);
  assert.equal(replies[11], '{"error":{"code":-32601,"message":"Method not found: unknown/method"},"id":3,"jsonrpc":"2.0"}');
  const listed = JSON.parse(replies[12]);
  assert.equal(listed.id, 4);
  assert.equal(JSON.parse(listed.result.content[0].text)[0].name, 'R', 'the notification deleted nothing');
  assert.equal(replies.length, 13);
  validateByMethod(replies, { 1: 'ping', 2: 'ping', 'a/b': 'ping', '': 'ping', 4: 'tools/call' });
});

test('informational options', (t) => {
  const folder = join(tempFolder(t), 'absent');
  const version = run(folder, '', ['--version', '--help']);
  assert.deepEqual(version, { status: 0, stdout: 'dovremark-mcp 0.4.0 (MCP 2025-06-18)\n', stderr: '' });
  const help = spawnSync(serverPath, ['--help'], { timeout: 30000 });
  assert.equal(help.status, 0);
  const helpLines = help.stdout.toString('utf8').split('\n');
  assert.equal(helpLines[0], 'dovremark-mcp — Model Context Protocol server for Dovremark (stdio).');
  assert.match(helpLines[1], /^ {2}--workspace <folder> {3}use a different workspace folder \(default: .+\)$/);
  assert.equal(helpLines[2], '  --tools                print the tool list and exit');
  assert.equal(helpLines[3], `Register:  claude mcp add dovremark -- ${serverPath}`);
  const tools = run(folder, '', ['--tools']);
  assert.equal(tools.status, 0);
  const toolLines = lines(tools.stdout);
  assert.equal(toolLines.length, 17);
  assert.equal(toolLines[0], 'list_collections  —  List collections with their request counts and variable names.');
  // The whole list, byte for byte, as the tool table has always printed it.
  assert.equal(tools.stdout, readFileSync(join(sourceDir, 'Tests', 'Fixtures', 'server', 'tools.txt'), 'utf8'));
  assert.ok(readdirSync(folder).includes('history'), 'the store created the folder');
});

test('the workspace folder from the command line', (t) => {
  const home = tempFolder(t);
  const env = { ...process.env, XDG_DATA_HOME: home };
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
  const start = (args) => spawnSync(serverPath, args, { input: ping, env, timeout: 30000 });
  // "--workspace" as the last argument, or joined to its folder, leaves the default folder.
  assert.equal(start(['--workspace']).status, 0);
  assert.ok(readdirSync(join(home, 'Dovremark')).includes('workspace.json'));
  const joined = join(home, 'joined');
  assert.equal(start([`--workspace=${joined}`]).stdout.toString(), '{"id":1,"jsonrpc":"2.0","result":{}}\n');
  assert.ok(!readdirSync(home).includes('joined'));
  // The first occurrence counts.
  start(['--workspace', join(home, 'a'), '--workspace', join(home, 'b')]);
  assert.ok(readdirSync(home).includes('a'));
  assert.ok(!readdirSync(home).includes('b'));
});

test('a change written by another process is seen by the next call', async (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('Before', [])], environments: [] });
  const child = spawn(serverPath, ['--workspace', folder], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  const pending = [];
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let i;
    while ((i = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, i);
      buffered = buffered.slice(i + 1);
      pending.shift()?.(JSON.parse(line));
    }
  });
  const exited = new Promise((ok) => child.on('exit', (code) => ok(code)));
  t.after(() => child.kill());
  let nextID = 1;
  const ask = (name, args = {}) => new Promise((resolveReply, reject) => {
    const timer = setTimeout(() => reject(new Error('no reply within 20 s')), 20000);
    pending.push((m) => { clearTimeout(timer); resolveReply(m); });
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: nextID++, method: 'tools/call', params: { name, arguments: args } })}\n`);
  });
  const names = async () => JSON.parse((await ask('list_collections')).result.content[0].text).map((c) => c.name);

  assert.deepEqual(await names(), ['Before']);
  // Another process (the desktop client) rewrites the document.
  const changer = spawnSync(process.execPath, ['-e', `
    const fs = require('fs');
    const path = ${JSON.stringify(join(folder, 'workspace.json'))};
    const doc = JSON.parse(fs.readFileSync(path, 'utf8'));
    doc.collections[0].name = 'After';
    fs.writeFileSync(path + '.tmp', JSON.stringify(doc));
    fs.renameSync(path + '.tmp', path);
  `]);
  assert.equal(changer.status, 0);
  assert.deepEqual(await names(), ['After']);
  const versions = readdirSync(join(folder, 'versions'));
  const before = versions.filter((f) => decodeURIComponent(f).includes('Before external change'));
  assert.equal(before.length, 1, `versions: ${versions.join(', ')}`);
  assert.equal(JSON.parse(readFileSync(join(folder, 'versions', before[0]), 'utf8')).collections[0].name, 'Before');

  // The server's own next save keeps the other process's change.
  await ask('update_collection', { collection: 'After', notes: 'kept' });
  assert.equal(readWorkspace(folder).collections[0].name, 'After');
  child.stdin.end();
  assert.equal(await exited, 0);
  assert.equal(stderr, '');
});

// What the server loads: --version maps nothing beyond libc and libm; a session that only reads
// a small workspace opens none of the libraries, a large one opens the JSON reader's library,
// and neither opens libcrypto or libcurl; an edit that needs a new id opens libcrypto and still
// no libcurl. The dynamic loader's own report (LD_DEBUG=files, on
// standard error) names every library the process opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { serverPath, tempFolder, writeWorkspace, collection, request } from './support.mjs';

const linux = process.platform === 'linux';

function loaded(args, input = '') {
  const result = spawnSync(serverPath, args, {
    input, timeout: 30000, env: { ...process.env, LD_DEBUG: 'files' },
  });
  assert.equal(result.status, 0);
  const names = new Set();
  for (const match of result.stderr.toString('utf8').matchAll(/file=(\S+)/g)) {
    names.add(match[1].replace(/^.*\//, '').replace(/\.so.*$/, ''));
  }
  return { names: [...names].sort(), stdout: result.stdout.toString('utf8') };
}

const message = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n';
const call = (id, name, args) => message(id, 'tools/call', { name, arguments: args });
const start = message(0, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } })
  + message(1, 'tools/list');

test('--version opens no library beyond libc and libm', { skip: !linux }, () => {
  const { names, stdout } = loaded(['--version']);
  assert.match(stdout, /^dovremark-mcp /);
  assert.deepEqual(names, ['libc', 'libm']);
});

test('a session that reads opens the JSON library for a large workspace only, never libcrypto or libcurl', { skip: !linux }, (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('C', [request('R', 'https://example.com/r')])], environments: [] });
  const { names, stdout } = loaded(['--workspace', folder],
    start + call(2, 'list_collections', {}) + call(3, 'get_request', { request: 'R' }));
  assert.equal(stdout.trim().split('\n').length, 4);
  assert.deepEqual(names, ['libc', 'libm']);

  const large = tempFolder(t);
  const requests = Array.from({ length: 1000 }, (_, i) => request(`R${i}`, `https://example.com/r/${i}`));
  writeWorkspace(large, { collections: [collection('C', requests)], environments: [] });
  const read = loaded(['--workspace', large], start + call(2, 'get_request', { request: 'R999' }));
  assert.match(read.stdout, /example\.com\/r\/999/);
  assert.ok(read.names.includes('libsimdjson'), read.names.join(' '));
  for (const absent of ['libcrypto', 'libcurl', 'libicuuc', 'libicui18n']) {
    assert.ok(!read.names.includes(absent), `${absent} in ${read.names.join(' ')}`);
  }

  const edit = loaded(['--workspace', folder], start + call(2, 'create_request', {
    collection: 'C', name: 'New', url: 'https://example.com/new',
  }));
  assert.match(edit.stdout, /New/);
  assert.ok(edit.names.includes('libcrypto'), edit.names.join(' '));
  assert.ok(!edit.names.includes('libcurl'), edit.names.join(' '));
});

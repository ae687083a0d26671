// Two server processes on one workspace folder, as an assistant may run them: every change that
// either reports as saved is on disk and seen by both, and no recorded response of a request
// that both send is lost from its history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { serverPath, tempFolder, writeWorkspace, readWorkspace, collection, recordingServer } from './support.mjs';

// A server process and a client that sends one message and waits for its reply by id.
// With `fileSizeBlocks`, the server runs under `ulimit -f` of that many blocks.
function startServer(t, folder, { fileSizeBlocks } = {}) {
  const child = fileSizeBlocks === undefined
    ? spawn(serverPath, ['--workspace', folder], { stdio: ['pipe', 'pipe', 'pipe'] })
    : spawn('/bin/sh', ['-c', `ulimit -f ${fileSizeBlocks} && exec "$0" --workspace "$1"`, serverPath, folder],
      { stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let pending = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (data) => {
    pending += data.toString('utf8');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const message = JSON.parse(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  const exited = new Promise((ok) => child.on('exit', (code, signal) => {
    // A server that ends early answers nothing more: fail its calls at once.
    for (const [, settle] of waiting) settle({ error: { exit: code, signal, stderr } });
    waiting.clear();
    ok(code);
  }));
  t.after(() => { if (child.exitCode === null) child.kill('SIGKILL'); });
  let nextID = 1;
  const call = (name, args = {}) => new Promise((ok, fail) => {
    const id = nextID++;
    const timer = setTimeout(() => fail(new Error(`no reply to ${name} within 60 s`)), 60000);
    waiting.set(id, (message) => {
      clearTimeout(timer);
      if (!message.result) return fail(new Error(JSON.stringify(message)));
      ok(message.result);
    });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } }) + '\n');
  });
  const close = async () => {
    child.stdin.end();
    const code = await exited;
    assert.equal(code, 0);
    assert.equal(stderr, '');
  };
  return { call, close };
}

const text = (result) => {
  assert.equal(result.isError, false, result.content[0].text);
  return result.content[0].text;
};

// Server a creates the request `nameA` and server b `nameB` in "Shared", at the same time.
const createInBoth = (a, b, nameA, nameB) => Promise.all([
  a.call('create_request', { name: nameA, url: 'https://example.com/a', collection: 'Shared' }),
  b.call('create_request', { name: nameB, url: 'https://example.com/b', collection: 'Shared' }),
]);

// Each server lists exactly the requests `names`.
async function assertBothList(servers, names) {
  for (const server of servers) {
    const listed = JSON.parse(text(await server.call('list_requests')));
    assert.deepEqual(new Set(listed.map((r) => r.name)), names);
  }
}

test('two servers creating requests in one folder lose none', { timeout: 240000 }, async (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('Shared', [])], environments: [] });
  const a = startServer(t, folder);
  const b = startServer(t, folder);
  const perServer = 300;
  for (let i = 0; i < perServer; i++) {
    const [ra, rb] = await createInBoth(a, b, `a-${i}`, `b-${i}`);
    text(ra);
    text(rb);
  }
  const expected = new Set();
  for (let i = 0; i < perServer; i++) expected.add(`a-${i}`).add(`b-${i}`);

  const onDisk = readWorkspace(folder);
  assert.equal(onDisk.collections.length, 1, 'one "Shared" collection, not one per server');
  const names = onDisk.collections[0].items.map((item) => item.request._0.name);
  assert.equal(names.length, 2 * perServer);
  assert.deepEqual(new Set(names), expected);

  await assertBothList([a, b], expected);
  await a.close();
  await b.close();
});

test('two servers on a folder whose lock cannot be taken answer errors and lose no acknowledged change', { timeout: 240000 }, async (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('Shared', [])], environments: [] });
  const lock = join(folder, '.workspace.lock');
  const a = startServer(t, folder);
  const b = startServer(t, folder);
  const acknowledged = new Set();
  const refused = new Set();
  const rounds = 90;
  for (let i = 0; i < rounds; i++) {
    // A folder in the lock file's place for the middle third: flock cannot be taken, also by root.
    if (i === 30) { rmSync(lock, { force: true }); mkdirSync(lock); }
    if (i === 60) rmSync(lock, { recursive: true });
    const names = [`a-${i}`, `b-${i}`];
    const results = await createInBoth(a, b, names[0], names[1]);
    results.forEach((result, k) => {
      const locked = i >= 30 && i < 60;
      assert.equal(result.isError, locked, result.content[0].text);
      if (locked) {
        assert.ok(result.content[0].text.startsWith(`Error: Couldn't save workspace: the lock file \u201C${lock}\u201D could not be taken: `),
          result.content[0].text);
        refused.add(names[k]);
      } else {
        acknowledged.add(names[k]);
      }
    });
  }
  const onDisk = new Set(readWorkspace(folder).collections[0].items.map((item) => item.request._0.name));
  for (const name of acknowledged) assert.ok(onDisk.has(name), `acknowledged ${name} is on disk`);
  for (const name of refused) assert.ok(!onDisk.has(name), `refused ${name} is not on disk`);
  assert.equal(onDisk.size, acknowledged.size);
  await assertBothList([a, b], acknowledged);
  await a.close();
  await b.close();
});

test('a save past the file-size limit is an error, and the server goes on', { timeout: 60000 }, async (t) => {
  const folder = tempFolder(t);
  writeWorkspace(folder, { collections: [collection('Shared', [])], environments: [] });
  const server = startServer(t, folder, { fileSizeBlocks: 64 });  // 32 or 64 KiB, by the shell's block
  const long = `https://example.com/${'x'.repeat(4000)}`;
  let refusal;
  for (let i = 0; i < 40 && !refusal; i++) {
    const result = await server.call('create_request', { name: `r-${i}`, url: long, collection: 'Shared' });
    if (result.isError) refusal = result.content[0].text;
  }
  assert.ok(refusal, 'some save passes the limit');
  assert.ok(refusal.startsWith("Error: Couldn't save workspace: "), refusal);
  assert.ok(refusal.endsWith('File too large'), refusal);
  JSON.parse(text(await server.call('list_requests')));  // still answering
  await server.close();
});

test('two servers recording responses of one request lose none', { timeout: 120000 }, async (t) => {
  const folder = tempFolder(t);
  let served = 0;
  const peer = await recordingServer(t, (entry, res) => {
    served += 1;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ n: served }));
  });
  writeWorkspace(folder, { collections: [collection('Shared', [])], environments: [] });
  const a = startServer(t, folder);
  const b = startServer(t, folder);
  const created = JSON.parse(text(await a.call('create_request', { name: 'Ping', url: `${peer.base}/ping`, collection: 'Shared' })));

  const rounds = 15;  // 30 responses, of which the 25 newest are kept
  for (let round = 0; round < rounds; round++) {
    const [ra, rb] = await Promise.all([a.call('send_request', { request: 'Ping' }), b.call('send_request', { request: 'Ping' })]);
    text(ra);
    text(rb);
  }
  assert.equal(peer.received.length, 2 * rounds);

  const history = JSON.parse(readFileSync(join(folder, 'history', `${created.id}.json`), 'utf8'));
  assert.equal(history.length, 25);
  const numbers = history.map((r) => JSON.parse(Buffer.from(r.body, 'base64').toString('utf8')).n);
  assert.equal(new Set(numbers).size, 25, 'no response recorded twice');
  // Responses 7 to 30 (rounds 3 to 14) are all kept, with one of round 2; newest first.
  for (let n = 7; n <= 2 * rounds; n++) assert.ok(numbers.includes(n), `response ${n} is kept`);
  const roundOf = (n) => Math.floor((n - 1) / 2);
  for (let i = 1; i < numbers.length; i++) assert.ok(roundOf(numbers[i - 1]) >= roundOf(numbers[i]), `newest first: ${numbers}`);

  // Each server reads the same history.
  for (const server of [a, b]) {
    const last = JSON.parse(text(await server.call('get_last_response', { request: 'Ping' })));
    const body = typeof last.body === 'string' ? JSON.parse(last.body) : last.body;
    assert.equal(body.n, numbers[0]);
  }
  await a.close();
  await b.close();
});

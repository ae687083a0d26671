// The official MCP TypeScript SDK client drives the built server over stdio on a temporary
// workspace: initialize, tools/list, and every tool, against a recording loopback HTTP server
// and an OAuth 2 token endpoint. Every message the server writes is validated against the
// published MCP schema, and standard error stays empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { OAuth2Server } from 'oauth2-mock-server';
import {
  serverPath, tempFolder, writeWorkspace, readWorkspace, collection, request, folder as folderItem, environment, row, auth, oauth2,
  recordingServer, validateServerMessage, connect,
} from './support.mjs';

const text = (result) => result.content[0].text;
async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { text: text(result), isError: result.isError };
}
async function callJSON(client, name, args = {}) {
  const { text: t, isError } = await call(client, name, args);
  assert.equal(isError, false, t);
  return JSON.parse(t);
}

test('every tool of the server through the SDK client', async (t) => {
  const folder = tempFolder(t);
  const http = await recordingServer(t, (entry, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ path: entry.url, method: entry.method }));
  });
  const echo = request('Echo', '/echo?who={{who}}');
  const nested = request('Nested', '/nested');
  writeWorkspace(folder, {
    collections: [
      collection('API', [echo, folderItem('Admin', [nested])],
        { baseURL: http.base, variables: [row('who', 'collection'), row('secretToken', 'x')] }),
    ],
    environments: [environment('Dev', [row('who', 'dev'), row('apiKey', 'k-123')]), environment('Prod', [row('who', 'prod')])],
    activeEnvironmentID: null,
  });

  const { client, written, requests: requestCount, stderr } = await connect(t, folder);
  assert.deepEqual(client.getServerVersion(), { name: 'dovremark', version: '0.4.0' });
  assert.match(client.getInstructions(), /^Dovremark is a local HTTP\/API client\./);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 17);
  assert.equal(tools[0].name, 'list_collections');
  assert.equal(tools[16].name, 'oauth_token');
  await client.ping();

  // Reading.
  const collections = await callJSON(client, 'list_collections');
  assert.deepEqual(collections.map((c) => [c.name, c.requests, c.variables]), [['API', 2, ['who', 'secretToken']]]);
  const requests = await callJSON(client, 'list_requests', { collection: 'api' });
  assert.deepEqual(requests.map((r) => r.path), ['API', 'API / Admin']);
  const described = await callJSON(client, 'get_request', { request: 'echo' });
  assert.equal(described.id, echo.value.id);
  assert.equal(described.collection, 'API');
  const envs = await callJSON(client, 'list_environments');
  assert.deepEqual(envs[0], { name: 'Dev', active: false, variables: { who: 'dev', apiKey: '••••••' } });

  // Editing.
  assert.equal((await call(client, 'set_active_environment', { environment: 'dev' })).text, 'Active environment: Dev');
  assert.equal((await call(client, 'set_variable', { key: 'who', value: 'agent' })).text, 'Set who in environment Dev');
  const created = await callJSON(client, 'create_request', {
    collection: 'API', folder: 'admin', name: 'Create', method: 'post', url: '/items', headers: { 'X-N': 1 },
    body: '{"a":1}',
  });
  assert.equal(created.collection, 'API');
  const updated = await callJSON(client, 'update_request', { request: created.id, query: { q: 'x' }, notes: 'n' });
  assert.deepEqual(updated.query, { q: 'x' });
  assert.equal(updated.bodyKind, 'json');
  const coll = await callJSON(client, 'update_collection', { collection: 'API', notes: 'Notes' });
  assert.equal(coll.baseUrl, http.base);
  const onDisk = readWorkspace(folder);
  assert.equal(onDisk.collections[0].notes, 'Notes');

  // Sending.
  const sent = await callJSON(client, 'send_request', { request: 'Echo', variables: { who: 7 } });
  assert.equal(sent.status, 200);
  assert.deepEqual(sent.body, { path: '/echo?who=7', method: 'GET' });
  const viaEnv = await callJSON(client, 'send_request', { request: 'Echo', environment: 'Prod' });
  assert.equal(viaEnv.url, `${http.base}/echo?who=prod`);
  const post = await callJSON(client, 'send_request', { request: 'Create', maxBodyChars: 5 });
  assert.equal(post.bodyTruncated, true);
  assert.equal(post.body.length, 5);
  assert.equal(http.received.at(-1).body, '{"a":1}');
  assert.equal(http.received.at(-1).url, '/items?q=x');
  const last = await callJSON(client, 'get_last_response', { request: 'echo' });
  assert.equal(last.url, `${http.base}/echo?who=prod`);
  assert.ok(existsSync(join(folder, 'history', `${echo.value.id}.json`)));
  const adhoc = await callJSON(client, 'send_adhoc', {
    method: 'put', url: `${http.base}/adhoc/{{who}}`, body: 'a=1', bodyKind: 'formURLEncoded',
  });
  assert.equal(adhoc.method, 'PUT');
  assert.equal(http.received.at(-1).url, '/adhoc/agent');
  assert.equal(http.received.at(-1).body, 'a=1');

  // Deleting takes a whole name or an id only.
  assert.equal((await call(client, 'delete_request', { request: 'Creat' })).isError, true);
  assert.equal((await call(client, 'delete_request', { request: 'create' })).text, `Deleted Create (${created.id})`);

  // Tool errors are results; unknown tools are JSON-RPC errors.
  const missing = await call(client, 'get_request', { request: 'nothing here' });
  assert.deepEqual(missing, { text: 'Error: No request matches nothing here. Use list_requests.', isError: true });
  const later = await call(client, 'import_curl', { curl: 'curl https://example.com' });
  assert.equal(typeof later.text, 'string');
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool: no_such_tool/);

  const oauth = await call(client, 'oauth_token', { request: 'Echo' });
  assert.equal(oauth.text, 'Echo uses No Auth, not OAuth 2.0.');

  assert.equal(written.length, requestCount(), 'one validated reply for every request');
  assert.equal(stderr(), '');
});

test('a 401 from the resource server refreshes the token and sends once more', async (t) => {
  const folder = tempFolder(t);
  const issuer = new OAuth2Server();
  await issuer.issuer.keys.generate('RS256');
  await issuer.start(0, '127.0.0.1');
  t.after(() => issuer.stop());
  const tokenRequests = [];
  issuer.service.on('beforeTokenSigning', (token, req) => {
    tokenRequests.push(req.body?.grant_type);
    token.payload.n = tokenRequests.length;  // every token differs
  });

  const resource = await recordingServer(t, (entry, res, count) => {
    res.setHeader('Content-Type', 'application/json');
    if (count === 1) {
      res.statusCode = 401;
      res.end('{"error":"expired"}');
    } else {
      res.end('{"ok":true}');
    }
  });
  const secure = request('Secure', '/data', { auth: auth('inherit') });
  writeWorkspace(folder, {
    collections: [collection('Secured', [secure], {
      baseURL: resource.base,
      auth: auth('oauth2', { oauth2: oauth2({ tokenURL: `${issuer.issuer.url}/token`, clientID: 'app', clientSecret: 's', scope: 'read' }) }),
    })],
    environments: [],
  });

  const { client, stderr } = await connect(t, folder);
  const before = await callJSON(client, 'oauth_token', { collection: 'secured' });
  assert.equal(before.token, null);
  assert.equal(before.hint, 'No token yet. Use action=new.');

  const sent = await callJSON(client, 'send_request', { request: 'Secure' });
  assert.equal(sent.status, 200);
  assert.deepEqual(sent.body, { ok: true });
  assert.equal(resource.received.length, 2);
  const [first, second] = resource.received.map((r) => r.headers.authorization);
  assert.match(first, /^Bearer ey/);
  assert.match(second, /^Bearer ey/);
  assert.notEqual(first, second);
  assert.deepEqual(tokenRequests, ['client_credentials', 'client_credentials']);

  const history = JSON.parse(readFileSync(join(folder, 'history', `${secure.value.id}.json`), 'utf8'));
  assert.equal(history.length, 1);
  assert.equal(history[0].status, 200);
  const last = await callJSON(client, 'get_last_response', { request: 'Secure' });
  assert.equal(last.status, 200);

  const status = await callJSON(client, 'oauth_token', { request: 'Secure' });
  assert.equal(status.valid, true);
  assert.equal(status.accessToken, `${second.slice(7, 13)}…`);
  assert.equal(status.owner, 'Secure');
  const revealed = await callJSON(client, 'oauth_token', { request: 'Secure', action: 'new', reveal: true });
  assert.equal(tokenRequests.length, 3);
  assert.notEqual(revealed.accessToken, second.slice(7));
  assert.equal((await call(client, 'oauth_token', { request: 'Secure', action: 'clear' })).text,
    'Cleared the cached OAuth 2 token for Secure.');
  const tokenFile = JSON.parse(readFileSync(join(folder, 'oauth-tokens.json'), 'utf8'));
  assert.equal(JSON.stringify(tokenFile).includes(revealed.accessToken), false);
  assert.equal(stderr(), '');
});

test('an empty folder is seeded with the sample workspace before the first message', async (t) => {
  const folder = join(tempFolder(t), 'new', 'workspace');
  const { client } = await connect(t, folder);
  assert.ok(existsSync(join(folder, 'workspace.json')));
  const collections = await callJSON(client, 'list_collections');
  assert.ok(collections.length >= 1);
  assert.deepEqual(readdirSync(folder).includes('history'), true);
});

test('a chained value takes the response recorded in an earlier session', async (t) => {
  const folder = tempFolder(t);
  const http = await recordingServer(t, (entry, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(entry.url === '/login' ? '{"token":"s3ss10n"}' : '{}');
  });
  const login = request('Login', '/login', { method: 'POST' });
  const me = request('Me', '/me', { headers: [row('Authorization', 'Bearer {{@Login.body.token}}')] });
  writeWorkspace(folder, { collections: [collection('API', [login, me], { baseURL: http.base })], environments: [] });

  const first = await connect(t, folder);
  assert.equal((await callJSON(first.client, 'send_request', { request: 'Login' })).status, 200);
  await first.client.close();

  const second = await connect(t, folder);
  assert.equal((await callJSON(second.client, 'send_request', { request: 'Me' })).status, 200);
  assert.equal(http.received.at(-1).headers.authorization, 'Bearer s3ss10n');
  const code = await call(second.client, 'generate_code', { request: 'Me', language: 'cURL' });
  assert.ok(code.text.includes('Authorization: Bearer s3ss10n'), code.text);
});

test('a reply that fails schema validation fails its request at once, with the validation error', { timeout: 30000 }, async (t) => {
  const folder = tempFolder(t);
  // tools/list replies checked as if they answered tools/call: they lack "content".
  const validate = (message, method) => validateServerMessage(message, method === 'tools/list' ? 'tools/call' : method);
  const { client } = await connect(t, folder, { validate });
  await client.ping();
  const started = Date.now();
  await assert.rejects(client.listTools(), /tools\/call result does not match the MCP schema/);
  await assert.rejects(client.ping(), /does not match the MCP schema/);
  assert.ok(Date.now() - started < 10000, `reported after ${Date.now() - started} ms`);
});

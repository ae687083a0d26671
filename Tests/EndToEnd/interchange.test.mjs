// The interchange tools through the official MCP client over stdio: import_curl saves a request,
// generate_code answers a snippet that runs, export_postman answers a collection file that the
// published Postman schema accepts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import {
  serverPath, tempFolder, writeWorkspace, readWorkspace, collection, request, row, auth, recordingServer, connect,
} from './support.mjs';

const sourceDir = process.env.DOVREMARK_SOURCE_DIR ?? resolve(import.meta.dirname, '../..');
const postmanSchema = join(sourceDir, 'Tests', 'Fixtures', 'schemas', 'postman-collection-v2.1.0.schema.json');

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { text: result.content[0].text, isError: result.isError };
}

test('import_curl, generate_code and export_postman', async (t) => {
  const folder = tempFolder(t);
  const http = await recordingServer(t, (entry, res) => res.end('ok'));
  const list = request('List', '/items?page=1', {
    headers: [row('Accept', 'application/json')],
    auth: auth('bearer', { token: '{{token}}' }),
  });
  const shop = collection('Shop', [list], { baseURL: http.base, variables: [row('token', 't0k')] });
  writeWorkspace(folder, { collections: [shop], environments: [], activeEnvironmentID: null });
  const { client, stderr } = await connect(t, folder, { name: 'dovremark-e2e-interchange' });

  // import_curl: the parsed request goes to the first collection and is saved at once.
  const imported = await call(client, 'import_curl', {
    curl: `curl -X PUT '${http.base}/things/7?x=1' -H 'Content-Type: application/json' -d '{"on":true}'`,
  });
  assert.equal(imported.isError, false, imported.text);
  const description = JSON.parse(imported.text);
  assert.equal(description.name, 'PUT 127.0.0.1/things/7');
  assert.equal(description.method, 'PUT');
  assert.equal(description.url, `${http.base}/things/7`);
  assert.deepEqual(description.query, { x: '1' });
  assert.equal(description.bodyKind, 'json');
  assert.equal(description.collection, 'Shop');
  const saved = readWorkspace(folder).collections[0].items.map((item) => item.request._0.name);
  assert.deepEqual(saved, ['List', 'PUT 127.0.0.1/things/7']);
  assert.deepEqual(await call(client, 'import_curl', { curl: 'wget https://x.example', collection: 'Elsewhere' }),
    { text: "Error: That doesn't look like a curl command.", isError: true });
  assert.equal(readWorkspace(folder).collections.length, 1);

  // generate_code: variables and authorisation resolved; the Node.js snippet runs as written.
  const python = await call(client, 'generate_code', { request: 'List', language: 'py' });
  assert.equal(python.isError, false, python.text);
  assert.match(python.text, /^import requests\n/);
  assert.ok(python.text.includes(`url = "${http.base}/items?page=1"`), python.text);
  assert.ok(python.text.includes('"Authorization": "Bearer t0k",'), python.text);
  const node = await call(client, 'generate_code', { request: list.value.id.toLowerCase(), language: 'node' });
  assert.match(node.text, /^import http from "node:http";/);
  const snippet = join(folder, 'snippet.mjs');
  writeFileSync(snippet, node.text);
  const { stdout } = await promisify(execFile)(process.execPath, [snippet], { timeout: 30000 });
  assert.equal(stdout, '200\nok\n');
  const arrived = http.received.at(-1);
  assert.equal(arrived.url, '/items?page=1');
  assert.equal(arrived.headers.authorization, 'Bearer t0k');
  assert.equal(arrived.headers.accept, 'application/json');
  const unknown = await call(client, 'generate_code', { request: 'List', language: 'rust' });
  assert.deepEqual(unknown, {
    text: 'Error: Unknown language. One of: cURL, Swift (URLSession), JavaScript (fetch), Node.js (https), '
      + 'Python (requests), Go (net/http), HTTPie',
    isError: true,
  });

  // export_postman: the file validates against the published schema and keeps placeholders.
  const exported = await call(client, 'export_postman', { collection: shop.id.toLowerCase() });
  assert.equal(exported.isError, false, exported.text);
  const document = JSON.parse(exported.text);
  const ajv = new Ajv({ allErrors: true, strict: false });
  addFormats(ajv);
  const validate = ajv.compile(JSON.parse(readFileSync(postmanSchema, 'utf8')));
  assert.ok(validate(document), ajv.errorsText(validate.errors));
  assert.equal(document.info._postman_id, shop.id.toLowerCase());
  assert.equal(document.info.name, 'Shop');
  assert.deepEqual(document.item.map((item) => item.name), ['List', 'PUT 127.0.0.1/things/7']);
  assert.deepEqual(document.item[0].request.auth, { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] });
  assert.deepEqual(document.variable.at(-1), { key: 'baseUrl', value: http.base, disabled: false });
  assert.deepEqual(await call(client, 'export_postman', { collection: 'Nope' }),
    { text: 'Error: No collection named Nope. Use list_collections.', isError: true });

  assert.equal(stderr(), '');
});

// The library's importers against the documents and tools of the OpenAPI and Postman world,
// through the test-only program import-tool (Tests/Tools/import-tool.cpp), which prints the
// imported values in the store's JSON form:
// - every JSON document of @readme/oas-examples (2.0, 3.0, 3.1) imports, with one request per
//   operation as counted in the same document parsed by @apidevtools/swagger-parser;
// - a few of them field by field (base URL, folders by tag, parameters, bodies, auth);
// - the collections that openapi-to-postmanv2 makes of those documents import, request for
//   request;
// - collections written by the postman-collection SDK import with their parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import SwaggerParser from '@apidevtools/swagger-parser';
import Converter from 'openapi-to-postmanv2';
import postmanCollection from 'postman-collection';

const { Collection, Item, ItemGroup, Url } = postmanCollection;

// The URL text of a Postman URL object as the SDK itself writes it, without the query (which
// the importer keeps as rows) and with path variables such as ":id" left as written.
function sdkURL(url) {
  return typeof url === 'string' ? url.split('?')[0] : new Url({ ...url, query: [], variable: [] }).toString();
}

const tools = process.env.DOVREMARK_TOOLS ?? resolve(import.meta.dirname, '../../build');
const importTool = join(tools, 'import-tool');
const examplesDir = join(import.meta.dirname, 'node_modules', '@readme', 'oas-examples');

const exampleFiles = ['2.0', '3.0', '3.1'].flatMap((version) => {
  const dir = join(examplesDir, version, 'json');
  return readdirSync(dir).filter((name) => name.endsWith('.json')).sort().map((name) => join(dir, name));
});

function importFiles(format, files) {
  const out = execFileSync(importTool, [format, ...files], { maxBuffer: 1 << 30, timeout: 120_000 });
  return JSON.parse(out.toString('utf8'));
}

function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'dovremark-imports-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Store form: items are {"request": {"_0": ...}} or {"folder": {"_0": ...}}.
function allRequests(items) {
  return items.flatMap((item) => (item.folder ? allRequests(item.folder._0.items) : [item.request._0]));
}

function byName(items, name) {
  const found = allRequests(items).filter((r) => r.name === name);
  assert.equal(found.length, 1, `one request named ${name}`);
  return found[0];
}

const methodKeys = ['get', 'post', 'put', 'patch', 'delete', 'head', 'options'];
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Operations as the importer reads them: path items as written, its seven method keys only.
function countOperations(api) {
  if (!isObject(api.paths)) return 0;
  let n = 0;
  for (const item of Object.values(api.paths)) {
    if (!isObject(item)) continue;
    for (const key of methodKeys) if (isObject(item[key])) n += 1;
  }
  return n;
}

test('every oas-examples JSON document imports with one request per operation', async () => {
  assert.ok(exampleFiles.length >= 50, `found ${exampleFiles.length} documents`);
  const results = importFiles('openapi', exampleFiles);
  assert.equal(results.length, exampleFiles.length);
  for (const [i, file] of exampleFiles.entries()) {
    const result = results[i];
    assert.equal(result.error, undefined, `${file}: ${result.error}`);
    const api = await SwaggerParser.parse(file);
    const requests = allRequests(result.collection.items);
    assert.equal(requests.length, countOperations(api), file);
    for (const r of requests) {
      assert.match(r.id, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
      assert.equal(r.auth.kind, 'inherit');
      assert.equal(r.timeout, 30);
    }
  }
});

test('oas-examples field by field', () => {
  const files = ['3.0/json/petstore.json', '2.0/json/petstore.json', '3.0/json/server-variables.json',
    '3.0/json/security.json', '3.0/json/request-examples.json', '3.0/json/parameters-common.json',
    '3.0/json/petstore-simple-no-tags.json'].map((f) => join(examplesDir, f));
  const [petstore3, petstore2, servers, security, examples, common, noTags] =
    importFiles('openapi', files).map((r) => r.collection);

  // Base URL, folders by tag in first-occurrence order, path parameters, bodies.
  assert.equal(petstore3.name, 'Swagger Petstore');
  assert.equal(petstore3.baseURL, 'http://petstore.swagger.io/v2');
  assert.deepEqual(petstore3.items.map((i) => i.folder._0.name), ['pet', 'store', 'user']);
  const find = byName(petstore3.items, 'Find pet by ID');
  assert.equal(find.method, 'GET');
  assert.equal(find.url, '/pet/{{petId}}');
  const byStatus = byName(petstore3.items, 'Finds Pets by status');
  assert.deepEqual(byStatus.query.map((q) => [q.key, q.value, q.enabled]), [['status', '', true]]);
  const del = byName(petstore3.items, 'Deletes a pet');
  assert.deepEqual(del.headers.map((h) => [h.key, h.enabled]), [['api_key', false]]);
  const form = byName(petstore3.items, 'Updates a pet in the store with form data');
  assert.equal(form.body.kind, 'formURLEncoded');
  assert.deepEqual(form.body.form.map((f) => [f.key, f.value, f.enabled]), [['name', 'string', true], ['status', 'string', true]]);
  const upload = byName(petstore3.items, 'Uploads an image');
  assert.equal(upload.body.kind, 'multipart');
  assert.deepEqual(upload.body.form.map((f) => [f.key, f.value]), [['additionalMetadata', 'string'], ['file', '@/path/to/file']]);
  const order = JSON.parse(byName(petstore3.items, 'Place an order for a pet').body.raw);
  assert.deepEqual(order, { complete: false, id: 0, petId: 0, quantity: 0, shipDate: '2026-01-01T00:00:00Z', status: 'placed' });
  // "api_key" sorts before "petstore_auth".
  assert.equal(petstore3.auth.kind, 'apiKey');
  assert.equal(petstore3.auth.apiKeyName, 'api_key');
  assert.equal(petstore3.auth.apiKeyValue, '{{apiKey}}');
  assert.equal(petstore3.auth.apiKeyIn, 'header');

  // Swagger 2.0: scheme, host and basePath; no bodies from body parameters.
  assert.equal(petstore2.baseURL, 'http://petstore.swagger.io/v2');
  assert.equal(byName(petstore2.items, 'Add a new pet to the store').body.kind, 'none');

  // The first server with its variables' defaults.
  assert.equal(servers.baseURL, 'https://demo.example.com:443/v2');

  // Schemes by name: "apiKey_cookie" comes first and becomes the Cookie header.
  assert.equal(security.auth.kind, 'apiKey');
  assert.equal(security.auth.apiKeyName, 'Cookie');
  assert.equal(security.auth.apiKeyValue, 'api_key={{apiKey}}');
  assert.equal(security.auth.apiKeyIn, 'header');

  // Examples: a text example is the body as written; parameter examples fill rows.
  assert.equal(byName(examples.items, 'Primitive `example`').body.raw, 'column1,column2,column3,column4');
  const mixed = byName(examples.items, 'Within `examples` (mixed)');
  assert.deepEqual(mixed.query.map((q) => [q.key, q.value]), [['param3', ''], ['param4', 'param4-example']]);
  assert.deepEqual(JSON.parse(mixed.body.raw), { email: 'test@example.com', id: 1234, name: 'Test user name' });

  // A path parameter declared on the path item and on the operation; names fall back to the
  // method and path.
  assert.ok(allRequests(common.items).some((r) => r.name === 'GET /anything/{id}/override' && r.url === '/anything/{{id}}/override'));
  // Untagged operations only: a flat list, no folder "Other".
  assert.ok(noTags.items.every((i) => i.request));
});

test('collections made by openapi-to-postmanv2 import request for request', async (t) => {
  const dir = tempDir(t);
  const converted = [];
  // The converter reports schemas it cannot merge on the console; those documents still convert.
  const { error, warn } = console;
  console.error = () => {};
  console.warn = () => {};
  t.after(() => Object.assign(console, { error, warn }));
  for (const file of exampleFiles) {
    const result = await new Promise((done) => {
      Converter.convert({ type: 'file', data: file }, {}, (err, res) => done(err ? null : res));
    });
    if (!result?.result) continue;
    const collection = result.output[0].data;
    const path = join(dir, `${converted.length}.json`);
    writeFileSync(path, JSON.stringify(collection));
    converted.push({ file, path, collection });
  }
  assert.ok(converted.length >= 50, `converted ${converted.length} documents`);
  const imported = importFiles('postman', converted.map((c) => c.path));
  const postmanRequests = (items) => items.flatMap((i) => (Array.isArray(i.item) ? postmanRequests(i.item) : i.request ? [i] : []));
  for (const [i, { file, collection }] of converted.entries()) {
    assert.equal(imported[i].error, undefined, `${file}: ${imported[i].error}`);
    const ours = allRequests(imported[i].collection.items);
    const theirs = postmanRequests(collection.item);
    assert.equal(ours.length, theirs.length, file);
    for (const [k, item] of theirs.entries()) {
      assert.equal(ours[k].name, item.name, file);
      assert.equal(ours[k].method, item.request.method.toUpperCase(), file);
      // The converter writes URL objects as parts without "raw".
      assert.equal(item.request.url.raw, undefined, file);
      assert.notEqual(ours[k].url, '', `${file}: ${item.name}`);
      assert.equal(ours[k].url, sdkURL(item.request.url), `${file}: ${item.name}`);
      assert.deepEqual(ours[k].query.map((q) => [q.key, q.enabled]),
        (item.request.url.query ?? []).map((q) => [q.key, q.disabled !== true]), `${file}: ${item.name}`);
      const headerKeys = (item.request.header ?? []).map((h) => h.key);
      assert.deepEqual(ours[k].headers.map((h) => h.key), headerKeys, file);
    }
    assert.equal(imported[i].collection.name, collection.info.name, file);
  }
});

test('collections written by the postman-collection SDK', () => {
  const collection = new Collection({
    info: { name: 'SDK Shop' },
    variable: [{ key: 'baseUrl', value: 'https://shop.example' }, { key: 'n', value: 5, type: 'number' }],
    auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}', type: 'string' }] },
  });
  const folder = new ItemGroup({ name: 'Orders' });
  collection.items.add(folder);
  collection.items.add(new Item({
    name: 'List',
    request: {
      method: 'get',
      url: '{{baseUrl}}/orders?page=2&limit=10',
      header: [{ key: 'Accept', value: 'application/json' }, { key: 'X-Off', value: '1', disabled: true }],
      description: 'Lists orders.',
    },
  }));
  collection.items.add(new Item({
    name: 'Create',
    request: {
      method: 'POST',
      url: '{{baseUrl}}/orders',
      header: [{ key: 'Content-Type', value: 'application/json' }],
      body: { mode: 'raw', raw: '{"qty":1}' },
      auth: { type: 'apikey', apikey: [{ key: 'key', value: 'X-Key' }, { key: 'value', value: 'k' }, { key: 'in', value: 'query' }] },
    },
  }));
  collection.items.add(new Item({
    name: 'Upload',
    request: {
      method: 'PUT',
      url: '{{baseUrl}}/files',
      body: { mode: 'formdata', formdata: [{ key: 'doc', type: 'file', src: '/tmp/a.pdf' }, { key: 'note', value: 'hi', type: 'text' }] },
    },
  }));
  collection.items.add(new Item({
    name: 'Search',
    request: { method: 'POST', url: '{{baseUrl}}/graphql', body: { mode: 'graphql', graphql: { query: '{ orders { id } }', variables: '{"first": 3}' } } },
  }));
  collection.items.add(new Item({
    name: 'Item',
    request: { method: 'GET', url: 'https://ann:pw@api.shop.example:8443/v1/items/:id?fields=a,b#reviews' },
  }));
  collection.items.add(new Item({ name: 'Parts', request: { method: 'GET', url: { host: 'shop.example', path: '/v2/parts', hash: '' } } }));
  folder.items.add(new Item({ name: 'Cancel', request: { method: 'DELETE', url: '{{baseUrl}}/orders/1', body: { mode: 'urlencoded', urlencoded: [{ key: 'why', value: 'late' }] } } }));
  const dir = mkdtempSync(join(tmpdir(), 'dovremark-imports-'));
  try {
    const file = join(dir, 'sdk.json');
    writeFileSync(file, JSON.stringify(collection.toJSON()));
    const variablesFile = join(dir, 'env.json');
    writeFileSync(variablesFile, JSON.stringify({ name: 'Staging', values: [{ key: 'a', value: 'b', enabled: true }, { key: 'c', value: 'd', enabled: false }] }));
    const [{ collection: c }, { environment: e }] = importFiles('postman', [file, variablesFile]);
    assert.equal(c.name, 'SDK Shop');
    assert.equal(c.baseURL, 'https://shop.example');
    assert.deepEqual(c.variables.map((v) => [v.key, v.value]), [['baseUrl', 'https://shop.example'], ['n', '5']]);
    assert.equal(c.auth.kind, 'bearer');
    assert.equal(c.auth.token, '{{token}}');
    assert.equal(c.items[0].folder._0.name, 'Orders');
    const cancel = byName(c.items, 'Cancel');
    assert.equal(cancel.method, 'DELETE');
    assert.equal(cancel.body.kind, 'formURLEncoded');
    assert.deepEqual(cancel.body.form.map((f) => [f.key, f.value]), [['why', 'late']]);
    const list = byName(c.items, 'List');
    // The SDK writes URL objects as parts without "raw": the URL comes from the parts, the
    // query from the rows.
    const written = JSON.parse(readFileSync(file, 'utf8'));
    const writtenURLs = Object.fromEntries(written.item.filter((i) => i.request).map((i) => [i.name, i.request.url]));
    assert.equal(writtenURLs.List.raw, undefined);
    assert.equal(list.url, '{{baseUrl}}/orders');
    assert.equal(byName(c.items, 'Cancel').url, '{{baseUrl}}/orders/1');
    const item = byName(c.items, 'Item');
    assert.equal(item.url, 'https://ann:pw@api.shop.example:8443/v1/items/:id#reviews');
    assert.equal(item.url, sdkURL(writtenURLs.Item));
    assert.deepEqual(item.query.map((q) => [q.key, q.value]), [['fields', 'a,b']]);
    assert.equal(byName(c.items, 'Parts').url, sdkURL(writtenURLs.Parts));
    assert.equal(byName(c.items, 'Parts').url, 'shop.example/v2/parts#');
    assert.deepEqual(list.query.map((q) => [q.key, q.value, q.enabled]), [['page', '2', true], ['limit', '10', true]]);
    assert.deepEqual(list.headers.map((h) => [h.key, h.enabled]), [['Accept', true], ['X-Off', false]]);
    assert.equal(list.notes, 'Lists orders.');
    const create = byName(c.items, 'Create');
    assert.equal(create.body.kind, 'json');
    assert.equal(create.body.raw, '{"qty":1}');
    assert.equal(create.auth.kind, 'apiKey');
    assert.equal(create.auth.apiKeyName, 'X-Key');
    assert.equal(create.auth.apiKeyIn, 'query');
    const upload = byName(c.items, 'Upload');
    assert.equal(upload.body.kind, 'multipart');
    assert.deepEqual(upload.body.form.map((f) => [f.key, f.value]), [['doc', '@/tmp/a.pdf'], ['note', 'hi']]);
    const search = byName(c.items, 'Search');
    assert.equal(search.body.kind, 'json');
    assert.deepEqual(JSON.parse(search.body.raw), { query: '{ orders { id } }', variables: { first: 3 } });
    assert.equal(e.name, 'Staging');
    assert.deepEqual(e.variables.map((v) => [v.key, v.value, v.enabled]), [['a', 'b', true], ['c', 'd', false]]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Shared pieces of the end-to-end tests: the built server's path, temporary workspace folders,
// workspace documents, a loopback HTTP server that records what it receives, validation of
// every server message against the published MCP schema, and the official SDK client over stdio
// with that validation in place.
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const serverPath = process.env.DOVREMARK_MCP ?? resolve(import.meta.dirname, '../../build/dovremark-mcp');
export const sourceDir = process.env.DOVREMARK_SOURCE_DIR ?? resolve(import.meta.dirname, '../..');
export const schemaPath = join(sourceDir, 'Tests', 'Fixtures', 'schemas', 'mcp-2025-06-18.schema.json');

export function tempFolder(t) {
  const dir = mkdtempSync(join(tmpdir(), 'dovremark-e2e-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// MARK: - Workspace documents in their stored form

const id = () => randomUUID().toUpperCase();
export const row = (key, value, enabled = true) => ({ id: id(), key, value, enabled });

export function auth(kind = 'inherit', extra = {}) {
  return { kind, token: '', username: '', password: '', apiKeyName: 'X-API-Key', apiKeyValue: '', apiKeyIn: 'header', ...extra };
}

export function oauth2(extra = {}) {
  return {
    grant: 'clientCredentials', authURL: '', tokenURL: '', deviceAuthURL: '', clientID: '', clientSecret: '',
    scope: '', redirectURI: '', usePKCE: true, clientAuth: 'basicHeader', username: '', password: '',
    refreshToken: '', authParams: [], tokenParams: [], placement: 'header', headerPrefix: 'Bearer',
    queryParamName: 'access_token', useIDToken: false, ...extra,
  };
}

// Collection items are stored as {"request": {"_0": ...}} and {"folder": {"_0": ...}}.
export function request(name, url, extra = {}) {
  const value = {
    id: id(), name, method: 'GET', url, query: [], headers: [], body: { kind: 'none', raw: '', form: [] },
    auth: auth(), notes: '', followRedirects: true, timeout: 30, ...extra,
  };
  return { request: { _0: value }, value };
}

export function folder(name, items) {
  return { folder: { _0: { id: id(), name, items: items.map(({ value, ...item }) => item) } } };
}

export function collection(name, items, extra = {}) {
  return {
    id: id(), name, items: items.map(({ value, ...item }) => item), variables: [], auth: auth('none'), notes: '', baseURL: '',
    icon: 'square.stack.3d.up.fill', color: 'indigo', ...extra,
  };
}

export function environment(name, variables) {
  return { id: id(), name, variables };
}

export function writeWorkspace(folder, workspace) {
  writeFileSync(join(folder, 'workspace.json'), JSON.stringify({ version: 1, ...workspace }, null, 2));
}

export function readWorkspace(folder) {
  return JSON.parse(readFileSync(join(folder, 'workspace.json'), 'utf8'));
}

// MARK: - A loopback HTTP server that records what it receives

export async function recordingServer(t, handler) {
  const received = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const entry = { method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      received.push(entry);
      handler(entry, res, received.length);
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  t.after(() => new Promise((ok) => server.close(ok)));
  return { received, base: `http://127.0.0.1:${server.address().port}` };
}

// MARK: - Schema validation

let validators;
export function mcpValidators() {
  if (validators) return validators;
  const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
  const ajv = new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  ajv.addSchema(schema, 'mcp');
  const v = (name) => ajv.compile({ $ref: `mcp#/definitions/${name}` });
  validators = {
    message: v('JSONRPCMessage'),
    response: v('JSONRPCResponse'),
    error: v('JSONRPCError'),
    initialize: v('InitializeResult'),
    listTools: v('ListToolsResult'),
    callTool: v('CallToolResult'),
    empty: v('EmptyResult'),
    listResources: v('ListResourcesResult'),
    listResourceTemplates: v('ListResourceTemplatesResult'),
    listPrompts: v('ListPromptsResult'),
  };
  return validators;
}

// Validates one message the server wrote; `method` is the method of the request it answers.
export function validateServerMessage(message, method) {
  const v = mcpValidators();
  const fail = (what, fn) => {
    throw new Error(`${what} does not match the MCP schema: ${JSON.stringify(fn.errors)}\n${JSON.stringify(message)}`);
  };
  if (!v.message(message)) fail('message', v.message);
  if ('error' in message) {
    if (!v.error(message)) fail('error', v.error);
    return;
  }
  if (!v.response(message)) fail('response', v.response);
  const byMethod = {
    initialize: v.initialize, 'tools/list': v.listTools, 'tools/call': v.callTool, ping: v.empty,
    'resources/list': v.listResources, 'resources/templates/list': v.listResourceTemplates, 'prompts/list': v.listPrompts,
  };
  const check = byMethod[method];
  if (check && !check(message.result)) fail(`${method} result`, check);
}

// MARK: - The SDK client over stdio

// Starts the server on `folder` and connects the official SDK client to it. Every message the
// server writes is checked with `validate(message, method)` before the client sees it. A message
// that fails fails the request waiting for it, and every later one, at once with the validation
// error: the transport swallows what its callback throws, which would leave the request to time
// out after a minute. Returns the client, the messages written, the number of requests sent and
// the server's standard error so far.
export async function connect(t, folder, { name = 'dovremark-e2e', validate = validateServerMessage } = {}) {
  const transport = new StdioClientTransport({ command: serverPath, args: ['--workspace', folder], stderr: 'pipe' });
  const methods = new Map();
  const written = [];
  let fail;
  const failed = new Promise((_, reject) => { fail = reject; });
  failed.catch(() => {});
  // The client keeps a handler that is already set and calls it before its own for every message.
  transport.onmessage = (message) => {
    written.push(message);
    try {
      validate(message, methods.get(message.id));
    } catch (error) {
      fail(error);
    }
  };
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.id !== undefined) methods.set(message.id, message.method);
    return send(message, options);
  };
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name, version: '1.0.0' });
  const request = client.request.bind(client);
  client.request = (...args) => Promise.race([request(...args), failed]);
  t.after(() => client.close());
  await client.connect(transport);
  return { client, written, requests: () => methods.size, stderr: () => stderr };
}

// A minimal MCP server on the official TypeScript SDK, the peer of dovremark-mcp in the server
// benchmark: it reads the same "workspace.json" with JSON.parse at start-up and answers
// initialize, tools/list (the same 17 entries, from tools.json) and the calls the benchmark
// makes: list_collections, get_request and send_request (with the response written to the
// request's history file, 25 kept, atomically).
// Usage: node mcp-peer.mjs --workspace <folder>
import { readFileSync, writeFileSync, renameSync, mkdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const args = process.argv.slice(2);
const folder = args[args.indexOf('--workspace') + 1];
const tools = JSON.parse(readFileSync(new URL('./tools.json', import.meta.url), 'utf8'));
const workspace = JSON.parse(readFileSync(join(folder, 'workspace.json'), 'utf8'));
mkdirSync(join(folder, 'history'), { recursive: true });

function* requestsOf(items) {
  for (const item of items ?? []) {
    // Items are stored as {"request": {"_0": ...}} and {"folder": {"_0": ...}}.
    if (item.request) yield item.request._0;
    else if (item.folder) yield* requestsOf(item.folder._0.items);
  }
}

function findRequest(text) {
  for (const c of workspace.collections) {
    for (const r of requestsOf(c.items)) {
      if (r.id.toLowerCase() === text.toLowerCase()) return [r, c];
    }
  }
  const matches = [];
  for (const c of workspace.collections) {
    for (const r of requestsOf(c.items)) {
      if (r.name.toLowerCase() === text.toLowerCase()) matches.push([r, c]);
    }
  }
  if (matches.length !== 1) throw new Error(`No request matches ${text}. Use list_requests.`);
  return matches[0];
}

const rows = (list) => Object.fromEntries((list ?? []).filter((r) => r.enabled && r.key).map((r) => [r.key, r.value]));
const sorted = (value) => {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
  }
  return value;
};
const pretty = (value) => JSON.stringify(sorted(value), null, 2);

function resolve(text, collection) {
  const env = workspace.environments.find((e) => e.id === workspace.activeEnvironmentID);
  const scopes = [rows(env?.variables), { baseUrl: collection.baseURL, ...rows(collection.variables) }];
  return text.replace(/\{\{\s*([^}]+?)\s*\}\}/g, (m, name) => {
    for (const s of scopes) if (name in s) return s[name];
    return m;
  });
}

async function send(request, collection) {
  let url = resolve(request.url, collection);
  if (!/^https?:/.test(url)) url = collection.baseURL + url;
  const headers = Object.fromEntries(Object.entries(rows(request.headers)).map(([k, v]) => [k, resolve(v, collection)]));
  const started = Date.now();
  const res = await fetch(url, { method: request.method, headers, redirect: 'follow' });
  const body = Buffer.from(await res.arrayBuffer());
  const response = {
    id: crypto.randomUUID().toUpperCase(), requestID: request.id, sentAt: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    method: request.method, url, requestHeaders: Object.entries(headers).map(([key, value]) => ({ id: crypto.randomUUID().toUpperCase(), key, value, enabled: true })),
    status: res.status, headers: [...res.headers].map(([key, value]) => ({ id: crypto.randomUUID().toUpperCase(), key, value, enabled: true })),
    body: body.toString('base64'), duration: (Date.now() - started) / 1000,
  };
  const file = join(folder, 'history', `${request.id}.json`);
  const history = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
  history.unshift(response);
  writeFileSync(`${file}.tmp`, pretty(history.slice(0, 25)));
  renameSync(`${file}.tmp`, file);
  const text = body.toString('utf8');
  let parsed = text;
  try { parsed = JSON.parse(text); } catch { /* text */ }
  return {
    status: res.status, statusText: res.statusText, durationMs: Math.trunc(response.duration * 1000), bytes: body.length,
    url, method: request.method, sentAt: response.sentAt, headers: Object.fromEntries(res.headers), body: parsed,
  };
}

const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: { listChanged: false } } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (req) => {
  const a = req.params.arguments ?? {};
  try {
    let text;
    switch (req.params.name) {
      case 'list_collections':
        text = pretty(workspace.collections.map((c) => ({
          id: c.id, name: c.name, requests: [...requestsOf(c.items)].length, baseUrl: c.baseURL,
          variables: (c.variables ?? []).filter((r) => r.enabled && r.key).map((r) => r.key), defaultAuth: c.auth?.kind,
        })));
        break;
      case 'get_request': {
        const [r, c] = findRequest(String(a.request ?? ''));
        text = pretty({
          id: r.id, name: r.name, method: r.method, url: r.url, query: rows(r.query), headers: rows(r.headers),
          auth: r.auth?.kind, followRedirects: r.followRedirects, timeout: r.timeout, collection: c.name,
          ...(r.body?.kind !== 'none' ? { bodyKind: r.body.kind, body: r.body.raw } : {}),
          ...(r.notes ? { notes: r.notes } : {}),
        });
        break;
      }
      case 'send_request': {
        const [r, c] = findRequest(String(a.request ?? ''));
        text = pretty(await send(r, c));
        break;
      }
      default:
        throw new Error(`${req.params.name} is not part of the benchmark peer`);
    }
    return { content: [{ type: 'text', text }], isError: false };
  } catch (e) {
    return { content: [{ type: 'text', text: `Error: ${e.message}` }], isError: true };
  }
});
await server.connect(new StdioServerTransport());

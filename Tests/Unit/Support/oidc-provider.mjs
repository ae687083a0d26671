// Runs the oidc-provider package (an OpenID Connect provider) on 127.0.0.1 with an ephemeral port
// for the unit tests, with a person who signs in and consents at once, and a small browser.
//
//   node oidc-provider.mjs <node_modules folder> [--own-pages]
//
// With --own-pages nobody signs in for the person: the provider shows its own HTML pages for
// signing in (any login and password) and for consent, for a real browser to fill in.
//
// The provider checks everything itself: the client and its secret, the loopback redirect URI
// (any port, as for native apps), state, PKCE S256 (required) and the device flow.
//
// Prints one JSON line {"port": N, "issuer": "..."} once listening; then a line per token
// endpoint outcome: {"event": "grant.success"} or {"event": "grant.error", "error": "..."}.
// Reads commands from standard input, one JSON line each:
//   {"browse": URL}            follows the redirects of an authorization URL with a cookie jar,
//                              signing in and consenting, and opens the final redirect away from
//                              the provider; answers {"browsed": status of the last page}
//   {"approve": CODE, "uri": VERIFICATION_URI} / {"deny": CODE, "uri": ...}
//                              enters the user code on the provider's device pages and confirms
//                              (or aborts); answers {"approved"|"denied": final status}
// Exits when standard input closes.
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const modules = process.argv[2];
if (!modules) {
  process.stderr.write('usage: node oidc-provider.mjs <node_modules folder>\n');
  process.exit(2);
}
const ownPages = process.argv.includes('--own-pages');
const entry = path.join(path.resolve(modules), 'oidc-provider', 'lib', 'index.js');
const { default: Provider } = await import(pathToFileURL(entry).href);

const send = (value) => process.stdout.write(JSON.stringify(value) + '\n');

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `http://127.0.0.1:${port}`;

const clientSecret = 'dovremark-test-secret-0123456789abcdef';
const provider = new Provider(issuer, {
  clients: [{
    client_id: 'dovremark-tests',
    client_secret: clientSecret,
    application_type: 'native',
    redirect_uris: ['http://127.0.0.1/callback', 'http://localhost/callback'],
    grant_types: ['authorization_code', 'refresh_token', 'urn:ietf:params:oauth:grant-type:device_code'],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_basic',
  }],
  pkce: { required: () => true },
  features: { devInteractions: { enabled: ownPages }, deviceFlow: { enabled: true } },
  ...(ownPages ? {} : { interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` } }),
  findAccount: (ctx, sub) => ({ accountId: sub, claims: () => ({ sub }) }),
  cookies: { keys: ['dovremark-test-cookie-key'] },
});
provider.on('grant.success', () => send({ event: 'grant.success' }));
provider.on('grant.error', (ctx, error) => send({ event: 'grant.error', error: error.error ?? String(error) }));

// The person: signs in as "kari" and grants whatever is asked.
async function interaction(req, res) {
  try {
    const details = await provider.interactionDetails(req, res);
    const { prompt, params, session } = details;
    let result;
    if (prompt.name === 'login') {
      result = { login: { accountId: 'kari' } };
    } else {
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
      const missing = prompt.details;
      if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
      if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
      for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {})) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
      result = { consent: { grantId: await grant.save() } };
    }
    await provider.interactionFinished(req, res, result, { mergeWithLastSubmission: true });
  } catch (error) {
    res.statusCode = 500;
    res.end(String(error));
  }
}

const callback = provider.callback();
server.on('request', (req, res) => {
  if (req.url.startsWith('/interaction/') && !ownPages) interaction(req, res);
  else callback(req, res);
});

// The browser: one cookie jar, redirects followed by hand.
const jar = new Map();
function remember(response) {
  for (const cookie of response.headers.getSetCookie()) {
    const pair = cookie.split(';')[0];
    const eq = pair.indexOf('=');
    const name = pair.slice(0, eq).trim();
    const value = pair.slice(eq + 1).trim();
    if (!value || /expires=Thu, 01 Jan 1970/i.test(cookie)) jar.delete(name);
    else jar.set(name, value);
  }
}
async function request(url, form) {
  const headers = { cookie: [...jar].map(([k, v]) => `${k}=${v}`).join('; ') };
  const init = { redirect: 'manual', headers };
  if (form) {
    init.method = 'POST';
    init.body = new URLSearchParams(form).toString();
    headers['content-type'] = 'application/x-www-form-urlencoded';
  }
  const response = await fetch(url, init);
  remember(response);
  return response;
}
// Follows redirects within the provider; the first one that leaves it is opened as a browser
// would (our loopback receiver). The status of the last page.
async function follow(response, from) {
  let url = from;
  for (let hop = 0; hop < 30; hop += 1) {
    const location = response.headers.get('location');
    if (response.status < 300 || response.status > 399 || !location) {
      await response.arrayBuffer();
      return response.status;
    }
    url = new URL(location, url).href;
    if (new URL(url).origin !== issuer) {
      const final = await fetch(url, { redirect: 'manual' });
      await final.arrayBuffer();
      return final.status;
    }
    response = await request(url);
  }
  return 0;
}
const xsrfOf = (html) => /name="xsrf" value="([^"]+)"/.exec(html)?.[1] ?? '';

async function device(userCode, uri, approve) {
  let page = await (await request(uri)).text();
  let response = await request(uri, { xsrf: xsrfOf(page), user_code: userCode });
  page = await response.text();
  const decision = approve ? { confirm: 'yes' } : { abort: 'yes' };
  response = await request(uri, { xsrf: xsrfOf(page), user_code: userCode, ...decision });
  return follow(response, uri);
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', async (line) => {
  if (!line.trim()) return;
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    send({ ok: false, error: 'not JSON' });
    return;
  }
  try {
    if (command.browse) {
      send({ browsed: await follow(await request(command.browse), command.browse) });
    } else if (command.approve) {
      send({ approved: await device(command.approve, command.uri, true) });
    } else if (command.deny) {
      send({ denied: await device(command.deny, command.uri, false) });
    } else {
      send({ ok: false, error: 'unknown command' });
    }
  } catch (error) {
    send({ ok: false, error: String(error) });
  }
});
input.on('close', () => {
  server.close();
  process.exit(0);
});

send({ port, issuer, clientSecret });

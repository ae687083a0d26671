// The authorization-code sign-in in a real browser: Debian's Chromium, headless, driven through
// puppeteer-core. The library's host (Tests/Tools/signin-tool.cpp) runs the grant against the
// oidc-provider package with its own sign-in and consent pages, and opens the authorization URL
// in the browser through an open command; the test fills in the provider's pages, the provider
// redirects the browser to http://localhost:PORT/callback (Chromium may try ::1 first; the
// receiver listens on 127.0.0.1), and the browser shows the receiver's page. Screenshots of the
// pages are kept in the build tree (artifacts/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

const tools = process.env.DOVREMARK_TOOLS ?? resolve(import.meta.dirname, '../../build');
const signinTool = join(tools, 'signin-tool');
const artifacts = join(tools, 'artifacts');
const providerScript = resolve(import.meta.dirname, '../Unit/Support/oidc-provider.mjs');
const opener = join(import.meta.dirname, 'open-in-browser.mjs');
const modules = join(import.meta.dirname, 'node_modules');
const bound = 20_000;  // the longest any single step waits, in milliseconds

// The browser: a setting, or chromium on PATH.
function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(dir, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error('chromium is not installed (run scripts/setup)');
}

// A child process whose standard output is JSON lines; next() waits (bounded) for a line that
// matches, exited() for the process to end. Killed when the test ends.
function jsonLines(t, command, args, { quiet = false } = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', quiet ? 'ignore' : 'inherit'] });
  const lines = [];
  const waiters = new Set();
  const wake = () => waiters.forEach((w) => w());
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    try {
      lines.push(JSON.parse(text));
    } catch {}
    wake();
  });
  let exitCode;
  const exit = new Promise((done) => child.on('exit', (code, signal) => { exitCode = code ?? signal; wake(); done(exitCode); }));
  t.after(() => {
    child.stdin.end();
    if (exitCode === undefined) child.kill('SIGKILL');
  });
  const within = (what, ready) => new Promise((done, fail) => {
    const check = () => {
      const value = ready();
      if (value === undefined) return;
      clearTimeout(timer);
      waiters.delete(check);
      done(value);
    };
    const timer = setTimeout(() => {
      waiters.delete(check);
      fail(new Error(`${what} did not come within ${bound} ms; lines: ${JSON.stringify(lines)}`));
    }, bound);
    waiters.add(check);
    check();
  });
  return {
    lines,
    next: (member) => within(`a line with "${member}"`, () => lines.find((l) => l && l[member] !== undefined)),
    exited: () => within('the exit', () => exitCode).then(() => exit),
  };
}

async function launchBrowser(t) {
  const profile = mkdtempSync(join(tmpdir(), 'dovremark-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromium(),
    headless: true,
    userDataDir: profile,
    timeout: bound,
    protocolTimeout: bound,
    // Nothing but the loopback is reachable here: the browser's own traffic stays off. Chromium
    // refuses to start as root with its sandbox.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
  t.after(async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  });
  return browser;
}

// The provider, the browser and the host's sign-in, up to the provider's first page in the
// browser's new tab.
async function startSignIn(t) {
  const provider = jsonLines(t, process.execPath, [providerScript, modules, '--own-pages'], { quiet: true });
  const { issuer, clientSecret } = await provider.next('issuer');
  const browser = await launchBrowser(t);
  const folder = mkdtempSync(join(tmpdir(), 'dovremark-signin-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const tokenFile = join(folder, 'oauth-tokens.json');
  const host = jsonLines(t, signinTool, [
    '--auth-url', `${issuer}/auth`, '--token-url', `${issuer}/token`, '--client-id', 'dovremark-tests',
    '--client-secret', clientSecret, '--redirect-uri', 'http://localhost/callback', '--scope', 'openid',
    '--timeout', '60', '--token-file', tokenFile,
    '--', process.execPath, opener, browser.wsEndpoint(),
  ]);
  const { open } = await host.next('open');
  const tab = await browser.waitForTarget((target) => target.type() === 'page' && target.url().startsWith(issuer),
    { timeout: bound });
  const page = await tab.page();
  page.setDefaultTimeout(bound);
  page.setDefaultNavigationTimeout(bound);
  await page.setViewport({ width: 800, height: 500 });
  return { issuer, host, page, open, tokenFile };
}

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// The page the browser ends on, once it is the receiver's.
async function receiverPage(page, screenshot) {
  await page.waitForFunction(() => location.hostname === 'localhost', { timeout: bound });
  await page.waitForSelector('main h1');
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, screenshot) });
  return {
    url: new URL(page.url()),
    title: await page.title(),
    heading: await page.$eval('main h1', (h) => h.textContent),
    text: await page.$eval('body', (b) => b.innerText),
  };
}

test('a person signs in and consents in the browser, which lands on the receiver\'s page', async (t) => {
  const { host, page, open, tokenFile } = await startSignIn(t);
  const redirect = new URL(new URL(open).searchParams.get('redirect_uri'));
  assert.equal(redirect.hostname, 'localhost');
  assert.match(redirect.port, /^[1-9][0-9]*$/, 'the receiver\'s port is in the redirect URI');

  // The provider's own sign-in page, then its consent page.
  await page.waitForSelector('input[name="login"]');
  await page.type('input[name="login"]', 'kari');
  await page.type('input[name="password"]', 'any password');
  await submit(page, 'button[type="submit"]');
  await page.waitForSelector('input[name="prompt"][value="consent"]');
  assert.equal(await page.$eval('button[type="submit"]', (b) => b.textContent.trim()), 'Continue');
  await page.click('button[type="submit"]');

  const shown = await receiverPage(page, 'browser-signin-success.png');
  assert.equal(shown.url.port, redirect.port);
  assert.equal(shown.url.pathname, '/callback');
  assert.ok(shown.url.searchParams.get('code'), 'the browser brought the code');
  assert.equal(shown.title, 'Signed in \u00b7 Dovremark');
  assert.equal(shown.heading, 'Signed in');
  assert.match(shown.text, /Dovremark has the authorization\. You can close this tab and go back to the app\./);

  await host.exited();
  const result = host.lines.at(-1);
  assert.ok(result.token, JSON.stringify(host.lines));
  assert.ok(result.token.accessToken);
  assert.equal(result.token.idToken.split('.').length, 3, 'a signed ID token');
  assert.equal(result.cached, true);
  assert.ok(readFileSync(tokenFile, 'utf8').includes(result.token.accessToken), 'the token file holds the token');
  assert.deepEqual(host.lines.map((l) => (l.token ? 'token' : Object.keys(l)[0])), ['present', 'open', 'dismiss', 'token']);
});

test('a person who cancels on the provider\'s page gets the receiver\'s error page', async (t) => {
  const { host, page, tokenFile } = await startSignIn(t);
  await page.waitForSelector('input[name="login"]');
  await page.click('a[href$="/abort"]');

  const shown = await receiverPage(page, 'browser-signin-denied.png');
  assert.equal(shown.url.searchParams.get('error'), 'access_denied');
  assert.equal(shown.title, 'Sign-in failed \u00b7 Dovremark');
  assert.equal(shown.heading, 'Sign-in failed');
  assert.match(shown.text, /The server returned an error\. Dovremark shows the details \u2014 you can close this tab\./);

  await host.exited();
  // The provider's description arrives form-encoded, and reads as its words.
  assert.deepEqual(host.lines.at(-1), { error: 'OAuth 2 error access_denied: End-User aborted interaction' });
  let saved = '';
  try {
    saved = readFileSync(tokenFile, 'utf8');
  } catch {}
  assert.doesNotMatch(saved, /accessToken/);
});

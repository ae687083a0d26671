// The "open this URL" command of the browser sign-in test: opens the URL in a new tab of the
// running Chromium at the DevTools endpoint, as a desktop's open command hands a URL to the
// user's browser, and returns at once.
//
//   node open-in-browser.mjs <DevTools WebSocket endpoint> <URL>
import puppeteer from 'puppeteer-core';

const [endpoint, url] = process.argv.slice(2);
if (!endpoint || !url) {
  process.stderr.write('usage: node open-in-browser.mjs <endpoint> <url>\n');
  process.exit(2);
}
const browser = await puppeteer.connect({ browserWSEndpoint: endpoint, protocolTimeout: 20_000 });
try {
  const session = await browser.target().createCDPSession();
  await session.send('Target.createTarget', { url });
} finally {
  await browser.disconnect();
}

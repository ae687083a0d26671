// Runs the oauth2-mock-server package on 127.0.0.1 with an ephemeral port for the unit tests.
//
//   node oauth2-mock-server.mjs <node_modules folder>
//
// Prints one JSON line {"port": N} once listening. Then, per token request, a line
// {"event": "token", "body": {...}, "authorization": "..."}. Reads commands from standard input,
// one JSON line each, and answers {"ok": true} when set:
//   {"fail": {"status": 400, "body": {...}}}   the next token reply is replaced by this one
// Exits when standard input closes.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';
import readline from 'node:readline';

const modules = process.argv[2];
if (!modules) {
  process.stderr.write('usage: node oauth2-mock-server.mjs <node_modules folder>\n');
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), 'index.js'));
const { OAuth2Server } = await import(pathToFileURL(require.resolve('oauth2-mock-server')).href);

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
await server.start(0, '127.0.0.1');

const send = (value) => process.stdout.write(JSON.stringify(value) + '\n');

server.service.on('beforeResponse', (response, req) => {
  send({ event: 'token', body: req.body, authorization: req.headers.authorization ?? null });
});

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (!line.trim()) return;
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    send({ ok: false, error: 'not JSON' });
    return;
  }
  if (command.fail) {
    const { status, body } = command.fail;
    server.service.once('beforeResponse', (response) => {
      response.statusCode = status;
      response.body = body;
    });
    send({ ok: true });
  } else {
    send({ ok: false, error: 'unknown command' });
  }
});
input.on('close', async () => {
  await server.stop();
  process.exit(0);
});

send({ port: server.address().port });

// Times openapi-to-postmanv2 converting one OpenAPI document into a Postman collection, as the
// peer figure of the import benchmark. The converter is one of the end-to-end tests' packages
// (Tests/EndToEnd/node_modules). Usage: node openapi-peer.mjs <file> [runs]. Prints one JSON
// object with the milliseconds of every run and the number of requests made.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error('usage: node openapi-peer.mjs <file> [runs]');
  process.exit(2);
}
const runs = Number(runsText ?? 3);
const require = createRequire(join(import.meta.dirname, '..', '..', 'Tests', 'EndToEnd', 'package.json'));
const Converter = require('openapi-to-postmanv2');
const text = readFileSync(file, 'utf8');
console.error = () => {};
console.warn = () => {};

function convert() {
  return new Promise((resolve, reject) => {
    Converter.convert({ type: 'string', data: text }, {}, (err, result) => {
      if (err || !result.result) reject(err ?? new Error(result.reason));
      else resolve(result.output[0].data);
    });
  });
}

const count = (items) => items.reduce((n, i) => n + (Array.isArray(i.item) ? count(i.item) : i.request ? 1 : 0), 0);
let collection = await convert(); // warm-up
const convertMs = [];
for (let i = 0; i < runs; i++) {
  const start = process.hrtime.bigint();
  collection = await convert();
  convertMs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(JSON.stringify({ requests: count(collection.item), convertMs }));

// Times Node's JSON.parse and JSON.stringify(value, null, 2) of one file, as the peer figures of
// the model benchmark. Usage: node json-peer.mjs <file> [runs]. Prints one JSON object with the
// milliseconds of every run.
import { readFileSync } from 'node:fs';

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error('usage: node json-peer.mjs <file> [runs]');
  process.exit(2);
}
const runs = Number(runsText ?? 7);
const text = readFileSync(file, 'utf8');

const parseMs = [];
const stringifyMs = [];
let value = JSON.parse(text); // warm-up
let out = JSON.stringify(value, null, 2);
for (let i = 0; i < runs; i++) {
  let start = process.hrtime.bigint();
  value = JSON.parse(text);
  parseMs.push(Number(process.hrtime.bigint() - start) / 1e6);
  start = process.hrtime.bigint();
  out = JSON.stringify(value, null, 2);
  stringifyMs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(JSON.stringify({ bytes: Buffer.byteLength(text), stringifiedBytes: Buffer.byteLength(out), parseMs, stringifyMs }));

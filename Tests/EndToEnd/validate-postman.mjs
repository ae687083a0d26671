// Validates exported Postman collections against the published v2.1.0 schema.
// Usage: node validate-postman.mjs <schema.json> <collection.json>...
// Exits 0 when every file is valid; otherwise prints each file's errors and exits 1.
import { readFileSync } from "node:fs";
import Ajv from "ajv";
import addFormats from "ajv-formats";

const [schemaPath, ...files] = process.argv.slice(2);
if (!schemaPath || files.length === 0) {
  console.error("usage: node validate-postman.mjs <schema.json> <collection.json>...");
  process.exit(2);
}
const ajv = new Ajv({ allErrors: true, strict: false });
addFormats(ajv);
const validate = ajv.compile(JSON.parse(readFileSync(schemaPath, "utf8")));
let failed = false;
for (const file of files) {
  const document = JSON.parse(readFileSync(file, "utf8"));
  if (!validate(document)) {
    failed = true;
    console.log(`${file}: ${ajv.errorsText(validate.errors, { separator: "\n  " })}`);
  }
}
process.exit(failed ? 1 : 0);

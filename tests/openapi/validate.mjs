// Validates brovikd's OpenAPI document: against the OpenAPI 3.1 schema, then every schema in
// it under JSON Schema 2020-12 (ajv, strict), then the /command discriminator's mapping.
//
// usage: node validate.mjs <openapi.json>
import { Validator } from "@seriousme/openapi-schema-validator";
import { compiler, readDocument } from "./schemas.mjs";

const path = process.argv[2];
if (!path) {
  console.error("usage: node validate.mjs <openapi.json>");
  process.exit(2);
}
const failures = [];
const fail = (text) => failures.push(text);

const { document } = readDocument(path);
const validator = new Validator();
const result = await validator.validate(document);
if (!result.valid) fail(`not a valid OpenAPI document: ${JSON.stringify(result.errors, null, 1).slice(0, 4000)}`);
else if (validator.version !== "3.1") fail(`OpenAPI ${validator.version}, not 3.1`);

let schemas;
try {
  schemas = compiler(document);
} catch (error) {
  fail(`components/schemas: ${error.message}`);
  report();
}
let compiled = 0;
const compile = (where, schema) => {
  try {
    schemas.compile(schema);
    compiled++;
  } catch (error) {
    fail(`${where}: ${error.message}`);
  }
};
for (const name of Object.keys(schemas.document.components?.schemas ?? {})) {
  try {
    if (!schemas.component(name)) fail(`components/schemas/${name} did not compile`);
    compiled++;
  } catch (error) {
    fail(`components/schemas/${name}: ${error.message}`);
  }
}
for (const [route, item] of Object.entries(schemas.document.paths ?? {})) {
  for (const [method, operation] of Object.entries(item)) {
    const where = `${method.toUpperCase()} ${route}`;
    for (const parameter of operation.parameters ?? []) compile(`${where} ?${parameter.name}`, parameter.schema);
    for (const [type, media] of Object.entries(operation.requestBody?.content ?? {}))
      if (media.schema) compile(`${where} body ${type}`, media.schema);
    for (const [status, response] of Object.entries(operation.responses ?? {})) {
      for (const [type, media] of Object.entries(response.content ?? {}))
        if (media.schema) compile(`${where} ${status} ${type}`, media.schema);
      for (const [name, header] of Object.entries(response.headers ?? {}))
        compile(`${where} ${status} header ${name}`, header.schema);
    }
  }
}

// Every "{name}" of a path is one required `in: path` parameter of each of its operations, and
// no operation has a path parameter its path lacks.
for (const [route, item] of Object.entries(document.paths ?? {})) {
  const segments = [...route.matchAll(/\{([^}/]+)\}/g)].map((m) => m[1]);
  for (const [method, operation] of Object.entries(item)) {
    const where = `${method.toUpperCase()} ${route}`;
    const inPath = (operation.parameters ?? []).filter((p) => p.in === "path");
    const names = inPath.map((p) => p.name);
    for (const name of segments)
      if (names.filter((n) => n === name).length !== 1) fail(`${where}: {${name}} is not one path parameter`);
    for (const parameter of inPath) {
      if (!segments.includes(parameter.name)) fail(`${where}: the path parameter ${parameter.name} is not in the path`);
      if (parameter.required !== true) fail(`${where}: the path parameter ${parameter.name} is not required`);
    }
  }
}

// Every action's request schema is reachable through the discriminator, under its own name.
const body = document.paths?.["/command"]?.post?.requestBody?.content?.["application/json"]?.schema;
if (!body?.discriminator?.mapping) fail("POST /command has no discriminator mapping");
else {
  const members = new Set((body.oneOf ?? []).map((s) => s.$ref));
  for (const [action, ref] of Object.entries(body.discriminator.mapping)) {
    const name = ref.replace("#/components/schemas/", "");
    const schema = document.components?.schemas?.[name];
    if (!members.has(ref)) fail(`the mapping of ${action} is not one of the body's schemas`);
    if (schema?.properties?.action?.const !== action) fail(`${name} does not fix action to "${action}"`);
  }
  if (members.size !== Object.keys(body.discriminator.mapping).length)
    fail("the body's schemas and the discriminator's mapping differ");
}

report();

function report() {
  if (!failures.length) return;
  for (const text of failures) console.error(`openapi validate: ${text}`);
  console.error(`openapi validate: ${path}: ${failures.length} fault(s)`);
  process.exit(1);
}
console.log(`openapi validate: ${path} is valid OpenAPI 3.1; ${compiled} schemas compile under JSON Schema 2020-12`);

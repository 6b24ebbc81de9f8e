// The schemas of brovikd's OpenAPI document, compiled by ajv under JSON Schema 2020-12.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

// The document's components under one id, so that a schema taken from anywhere in the
// document (a path's request body, a reply) resolves its references.
const SCHEMAS = "urn:brovik:openapi-schemas";

// The document's own annotations, which a validator has no use for.
const ANNOTATIONS = ["discriminator", "x-brovik-kind", "x-brovik-unit", "x-brovik-tab", "x-brovik-errors"];

export function readDocument(path) {
  const text = readFileSync(path, "utf8");
  return { text, document: JSON.parse(text) };
}

export function compiler(document) {
  // References point into the document: "#/components/schemas/X" becomes SCHEMAS's $defs/X.
  const rewritten = JSON.parse(
    JSON.stringify(document).replaceAll('"#/components/schemas/', `"${SCHEMAS}#/$defs/`),
  );
  const ajv = new Ajv2020({
    allErrors: true,
    strictSchema: true, // unknown or misplaced keywords are faults
    strictNumbers: true,
    strictTuples: true,
    strictTypes: false, // `if` tests a property without restating the object type
    strictRequired: false, // `then` requires keys its parent schema defines
  });
  for (const keyword of ANNOTATIONS) ajv.addKeyword(keyword);
  ajv.addSchema({ $id: SCHEMAS, $defs: rewritten.components?.schemas ?? {} });
  return {
    document: rewritten,
    // The validator of components/schemas/<name>, or undefined when there is none.
    component(name) {
      if (!rewritten.components?.schemas?.[name]) return undefined;
      return ajv.getSchema(`${SCHEMAS}#/$defs/${name}`);
    },
    compile(schema) {
      return ajv.compile(schema);
    },
  };
}

export function describeErrors(validate) {
  return (validate.errors ?? [])
    .slice(0, 8)
    .map((e) => `${e.instancePath || "/"} ${e.message}${e.params ? " " + JSON.stringify(e.params) : ""}`)
    .join("; ");
}

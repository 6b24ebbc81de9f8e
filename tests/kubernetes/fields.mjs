// Unknown fields: the API schemas that kubernetes-models validates against let any extra field
// through, so a misspelt one (`livenesProbe`, `readOnlyRootFilesytem`) would pass them and be
// dropped by the API server, silently losing what it was meant to set. The fields each object
// may have are read from the packages' type declarations (.d.ts), which list them per type.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const modules = join(dirname(fileURLToPath(import.meta.url)), "node_modules");
const parsed = new Map();  // d.ts path -> { imports, aliases, interfaces }

// The declaration file of a module named in an import, from the file importing it.
function declarationFile(from, specifier) {
  return `${specifier.startsWith(".") ? join(dirname(from), specifier) : join(modules, specifier)}.d.ts`;
}

// Splits `text` at `separator` where it is not inside {}, <> or ().
function splitTop(text, separator) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if ("{<(".includes(c)) depth++;
    else if ("}>)".includes(c)) depth--;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

// The members of an object type's body: { name: type text }.
function members(body) {
  const fields = {};
  for (const member of splitTop(body, ";")) {
    const match = /^"([^"]+)"\??:\s*([\s\S]*)$/.exec(member);
    if (match) fields[match[1]] = match[2];
    else if (/^\[key: string\]:/.test(member)) fields["[key]"] = member.replace(/^\[key: string\]:\s*/, "");
  }
  return fields;
}

function declarations(file) {
  if (parsed.has(file)) return parsed.get(file);
  const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const imports = {};
  for (const [, names, specifier] of text.matchAll(/import \{([^}]+)\} from "([^"]+)"/g))
    for (const name of names.split(",").map((n) => n.trim()))
      imports[name.split(/\s+as\s+/).pop()] = { file: declarationFile(file, specifier), name: name.split(/\s+as\s+/)[0] };
  const aliases = {};
  for (const [, names] of text.matchAll(/export \{([^}]+)\}/g))
    for (const pair of names.split(",")) {
      const [local, exported] = pair.trim().split(/\s+as\s+/);
      aliases[exported ?? local] = local;
    }
  const interfaces = {};
  for (const match of text.matchAll(/export interface (\w+)[^{]*\{/g)) {
    let depth = 1;
    let i = match.index + match[0].length;
    for (; depth > 0; i++) depth += text[i] === "{" ? 1 : text[i] === "}" ? -1 : 0;
    interfaces[match[1]] = members(text.slice(match.index + match[0].length, i - 1));
  }
  const result = { imports, aliases, interfaces };
  parsed.set(file, result);
  return result;
}

// A type text, resolved: { fields } of an object, { items } of an array, { values } of a map,
// or null for a value with no fields to check (a string, a number, a union of them).
function resolve(type, file) {
  type = type.trim();
  const array = /^Array<([\s\S]*)>$/.exec(type);
  if (array) return { items: resolve(array[1], file) };
  if (type.startsWith("{")) {
    const fields = members(type.slice(1, -1));
    if (fields["[key]"] !== undefined) return { values: resolve(fields["[key]"], file) };
    return { fields, file };
  }
  const { imports, aliases, interfaces } = declarations(file);
  if (interfaces[aliases[type] ?? type]) return { fields: interfaces[aliases[type] ?? type], file };
  if (imports[type]) return resolve(imports[type].name, imports[type].file);
  return null;
}

// The fields of `value` that its type does not have, as paths ("spec.template.spec.x").
function unknown(value, type, path) {
  if (!type || value === null || typeof value !== "object") return [];
  if ("items" in type) return Array.isArray(value) ? value.flatMap((v, i) => unknown(v, type.items, `${path}[${i}]`)) : [];
  if ("values" in type) return Object.entries(value).flatMap(([k, v]) => unknown(v, type.values, `${path}.${k}`));
  return Object.entries(value).flatMap(([key, inner]) => {
    const at = path ? `${path}.${key}` : key;
    if (!(key in type.fields)) return [at];
    return unknown(inner, resolve(type.fields[key], type.file), at);
  });
}

// The unknown fields of `object`, whose type is interface `I<kind>` of `module` (a path under
// node_modules without ".d.ts", such as "kubernetes-models/apps/v1/StatefulSet").
export function unknownFields(object, module) {
  const file = `${join(modules, module)}.d.ts`;
  return unknown(object, { fields: declarations(file).interfaces[`I${object.kind}`], file }, "");
}

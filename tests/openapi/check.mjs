// Real requests against a running brovikd, checked against its OpenAPI document: the served
// GET /openapi.json is docs/openapi.json, each command's body fits its action's request schema,
// each reply its action's reply schema and the /command reply schema, and a failed command's
// X-Brovik-Error-Kind is the expected one of the declared values.
//
// usage: node check.mjs <daemon-url> <openapi.json>
import { isDeepStrictEqual } from "node:util";
import { compiler, describeErrors, readDocument } from "./schemas.mjs";

const [daemon, path] = process.argv.slice(2);
if (!daemon || !path) {
  console.error("usage: node check.mjs <daemon-url> <openapi.json>");
  process.exit(2);
}
const failures = [];
let checks = 0;
const check = (ok, text) => {
  checks++;
  if (!ok) failures.push(text);
  return ok;
};

const { text: documentText, document } = readDocument(path);
const schemas = compiler(document);
const operation = (route, method) => schemas.document.paths?.[route]?.[method];
const command = operation("/command", "post");
const requestSchema = schemas.compile(command.requestBody.content["application/json"].schema);
const replyOk = command.responses["200"];
const replySchema = schemas.compile(replyOk.content["application/json"].schema);
const errorKinds = replyOk.headers?.["X-Brovik-Error-Kind"]?.schema?.enum ?? [];

async function request(route, init = {}) {
  const response = await fetch(daemon + route, { ...init, signal: AbortSignal.timeout(30000) });
  return { response, body: await response.text() };
}

// ---- the document itself

{
  const { response, body } = await request("/openapi.json");
  check(response.status === 200, `GET /openapi.json answered ${response.status}`);
  check(
    response.headers.get("content-type") === "application/json",
    `GET /openapi.json has content type ${response.headers.get("content-type")}`,
  );
  if (body !== documentText) {
    let same = false;
    try {
      same = isDeepStrictEqual(JSON.parse(body), document);
    } catch {}
    check(false, `GET /openapi.json is not ${path}${same ? " byte for byte (it is as JSON)" : ""}`);
  } else check(true, "");
}

// ---- commands

// Sends one command and checks it both ways; returns the reply's `data`.
async function run(action, params, expectedKind) {
  const sent = { action, params };
  const name = `${action} ${JSON.stringify(params)}`;
  const own = schemas.component(`Command_${action}`);
  if (own) {
    check(own(sent), `${name}: the request does not fit Command_${action}: ${describeErrors(own)}`);
    check(requestSchema(sent), `${name}: the request does not fit POST /command's body: ${describeErrors(requestSchema)}`);
  } else {
    check(expectedKind === "unknown-action", `${name}: the document has no Command_${action}`);
    check(!requestSchema(sent), `${name}: POST /command's body schema takes an action that does not exist`);
  }

  const { response, body } = await request("/command", { method: "POST", body: JSON.stringify(sent) });
  check(response.status === 200, `${name}: status ${response.status}`);
  check(response.headers.get("content-type") === "application/json", `${name}: content type ${response.headers.get("content-type")}`);
  let reply;
  try {
    reply = JSON.parse(body);
  } catch {
    check(false, `${name}: the reply is not JSON: ${body.slice(0, 200)}`);
    return undefined;
  }
  const replyOwn = schemas.component(`Reply_${action}`);
  if (replyOwn) check(replyOwn(reply), `${name}: the reply does not fit Reply_${action}: ${describeErrors(replyOwn)}: ${body.slice(0, 300)}`);
  check(replySchema(reply), `${name}: the reply does not fit POST /command's 200: ${describeErrors(replySchema)}`);

  const kind = response.headers.get("x-brovik-error-kind");
  if (expectedKind) {
    check(reply.success === false, `${name}: succeeded, expected a failure of kind ${expectedKind}: ${body.slice(0, 300)}`);
    check(errorKinds.includes(kind), `${name}: X-Brovik-Error-Kind "${kind}" is not one of the declared ${errorKinds.join(", ")}`);
    check(kind === expectedKind, `${name}: X-Brovik-Error-Kind "${kind}", expected "${expectedKind}" (${reply.error})`);
  } else {
    check(reply.success === true, `${name}: failed: ${reply.error}`);
    check(kind === null, `${name}: a successful reply carries X-Brovik-Error-Kind "${kind}"`);
  }
  return reply.data;
}

const page =
  "data:text/html,<title>Checks</title><h1>Checks</h1>" +
  "<a href='http://127.0.0.1:9/one'>one</a><a href='#two'>two</a><p id='p'>text</p>";

// The event stream is open while the tab below lives; its records are checked after.
const eventsAbort = new AbortController();
const events = await fetch(daemon + "/events?types=tab,navigation,load", { signal: eventsAbort.signal });

await run("version", {});
const tab = await run("open-tab", {});
if (check(typeof tab === "string" && tab.length > 0, `open-tab gave no tab ID: ${JSON.stringify(tab)}`)) {
  await run("load-url", { tab, url: page });
  const title = await run("eval-js", { tab, code: "document.title" });
  check(title === "Checks", `eval-js document.title gave ${JSON.stringify(title)}`);
  await run("extract-links", { tab });
  await run("get-page-info", { tab });
  await run("eval-js", { tab, code: "throw new Error('checked')" }, "javascript-error");
  await run("click-element", { tab, selector: "#missing", "selection-timeout": "1" }, "no-such-element");
  // Dialogs: one waiting for its answer, its records, the answer and a policy.
  await run("eval-js", { tab, code: "prompt('Name?', 'x')" }, "dialog-open");
  const open = await run("get-dialogs", { tab });
  check(open?.open?.type === "prompt", `get-dialogs shows no open prompt: ${JSON.stringify(open)}`);
  await run("handle-dialog", { tab, "prompt-text": "Ada" });
  await run("handle-dialog", { tab }, "no-dialog");
  await run("dialog-policy", { tab, policy: "dismiss" });
  await run("eval-js", { tab, code: "confirm('sure?')" });
  await run("get-dialogs", { tab });
  await run("close-tab", { tab });
}
await run("no-such-action", {}, "unknown-action");

// ---- the event stream: every record of the tab's life fits the declared record schema

{
  check(events.status === 200, `GET /events: status ${events.status}`);
  check(events.headers.get("content-type") === "text/event-stream", `GET /events: content type ${events.headers.get("content-type")}`);
  const media = operation("/events", "get")?.responses?.["200"]?.content?.["text/event-stream"];
  if (check(media?.["x-itemSchema"], "GET /events declares no record schema")) {
    const validate = schemas.compile(media["x-itemSchema"]);
    const reader = events.body.getReader();
    const decoder = new TextDecoder();
    const timer = setTimeout(() => eventsAbort.abort(), 10000);
    let text = "";
    let records = 0;
    let closed = false;
    try {
      while (!closed) {
        const { value, done } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
        for (let end; (end = text.indexOf("\n\n")) >= 0; text = text.slice(end + 2)) {
          for (const line of text.slice(0, end).split("\n")) {
            if (!line.startsWith("data: ")) continue;
            const record = JSON.parse(line.slice(6));
            records++;
            check(validate(record), `GET /events: a record does not fit its schema: ${describeErrors(validate)}: ${line.slice(0, 300)}`);
            if (record.type === "tab" && record.tab === tab && record.data.state === "closed") closed = true;
          }
        }
      }
    } catch (e) {
      check(false, `GET /events: reading the stream failed: ${e}`);
    }
    clearTimeout(timer);
    eventsAbort.abort();
    check(closed && records >= 4, `GET /events: ${records} records, the tab's closing ${closed ? "" : "not "}among them`);
  }
}

// ---- the other routes

for (const route of ["/status", "/health"]) {
  const { response, body } = await request(route);
  check(response.status === 200, `GET ${route}: status ${response.status}`);
  const declared = operation(route, "get");
  if (!check(declared, `GET ${route} is not in the document`)) continue;
  const media = declared.responses?.["200"]?.content?.["application/json"];
  if (!media?.schema) {
    console.log(`openapi check: GET ${route} declares no 200 reply; its body is not checked`);
    continue;
  }
  const validate = schemas.compile(media.schema);
  check(validate(JSON.parse(body)), `GET ${route}: the reply does not fit its 200 schema: ${describeErrors(validate)}: ${body.slice(0, 300)}`);
}

// GET /metrics is text in the Prometheus format, declared as text.
{
  const { response, body } = await request("/metrics");
  check(response.status === 200, `GET /metrics: status ${response.status}`);
  const type = response.headers.get("content-type");
  check(type === "text/plain; version=0.0.4; charset=utf-8", `GET /metrics has content type ${type}`);
  const declared = operation("/metrics", "get")?.responses?.["200"]?.content ?? {};
  check(Object.keys(declared).some((t) => type.startsWith(t)), `GET /metrics: ${type} is not declared`);
  check(/^# TYPE brovik_commands_total counter$/m.test(body), "GET /metrics has no brovik_commands_total");
}

// ---- client sessions: each route's real replies against its declared status and schema

// Sends one request and checks its status is declared and its body fits that status's schema.
// `route` is the document's path with an optional query; each "{name}" in it is replaced by
// values[name], which must fit the operation's path parameter of that name, percent-encoded.
const requested = new Set(); // "get /sessions/{name}"
async function routeCheck(method, route, init, expectedStatus, values = {}) {
  const [path, query] = route.split("?");
  const declared = operation(path, method.toLowerCase());
  requested.add(`${method.toLowerCase()} ${path}`);
  const target =
    path.replace(/\{([^}/]+)\}/g, (_, key) => {
      const parameter = declared?.parameters?.find((p) => p.in === "path" && p.name === key);
      if (check(parameter, `${method} ${path}: no path parameter ${key}`)) {
        const validate = schemas.compile(parameter.schema);
        check(validate(values[key]), `${method} ${path}: ${JSON.stringify(values[key])} does not fit {${key}}: ${describeErrors(validate)}`);
      }
      return encodeURIComponent(values[key] ?? "");
    }) + (query === undefined ? "" : `?${query}`);
  const name = `${method} ${target}`;
  const { response, body } = await request(target, { method, ...init });
  check(response.status === expectedStatus, `${name}: status ${response.status}, expected ${expectedStatus}: ${body.slice(0, 200)}`);
  if (!check(declared, `${method} ${path} is not in the document`)) return undefined;
  const answer = declared.responses?.[String(response.status)];
  if (!check(answer, `${name}: status ${response.status} is not declared`)) return undefined;
  const [type, media] = Object.entries(answer.content ?? {})[0] ?? [];
  if (type === "application/json" && media?.schema) {
    const validate = schemas.compile(media.schema);
    check(validate(JSON.parse(body)), `${name}: the reply does not fit its ${response.status} schema: ${describeErrors(validate)}: ${body.slice(0, 300)}`);
  }
  if (response.status >= 400 && answer.headers?.["X-Brovik-Error-Kind"]) {
    const kind = response.headers.get("x-brovik-error-kind");
    check(answer.headers["X-Brovik-Error-Kind"].schema.enum.includes(kind), `${name}: X-Brovik-Error-Kind "${kind}" is not declared`);
  }
  return body;
}

const session = { "X-Brovik-Session": "openapi-check" };
await routeCheck("POST", "/sessions", { body: JSON.stringify({ name: "openapi-check", isolated: "true" }) }, 200);
await routeCheck("POST", "/sessions", { body: JSON.stringify({ name: "openapi-check" }) }, 409);
await routeCheck("POST", "/sessions", { body: JSON.stringify({ name: "not valid" }) }, 400);
await routeCheck("POST", "/command", { headers: session, body: JSON.stringify({ action: "open-tab", params: {} }) }, 200);
await routeCheck("GET", "/status", { headers: session }, 200);
await routeCheck("GET", "/status", { headers: { "X-Brovik-Session": "no/slash" } }, 400);
await routeCheck("POST", "/command", { headers: { "X-Brovik-Session": "" }, body: JSON.stringify({ action: "version", params: {} }) }, 400);
await routeCheck("GET", "/sessions", {}, 200);
await routeCheck("DELETE", "/sessions?name=openapi-check", {}, 200);
await routeCheck("DELETE", "/sessions?name=openapi-check", {}, 404);

// The path form: one session's record, closing it, and the same refusals as the query form.
const named = { name: "openapi-path" };
await routeCheck("POST", "/sessions", { body: JSON.stringify(named) }, 200);
const one = await routeCheck("GET", "/sessions/{name}", {}, 200, named);
check(one && JSON.parse(one).data?.name === named.name, `GET /sessions/${named.name} gave ${one}`);
await routeCheck("GET", "/sessions/{name}", {}, 400, { name: "not valid" });
await routeCheck("DELETE", "/sessions/{name}", {}, 200, named);
await routeCheck("GET", "/sessions/{name}", {}, 404, named);
await routeCheck("DELETE", "/sessions/{name}", {}, 404, named);
await routeCheck("DELETE", "/sessions/{name}", {}, 400, { name: "no/slash" });

// Every templated path of the document was requested with a value of its own.
for (const [route, item] of Object.entries(schemas.document.paths ?? {}))
  for (const method of Object.keys(item))
    if (route.includes("{")) check(requested.has(`${method} ${route}`), `${method.toUpperCase()} ${route} was never requested`);

if (failures.length) {
  for (const text of failures) console.error(`openapi check: FAIL ${text}`);
  console.error(`openapi check: ${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(1);
}
console.log(`openapi check: all ${checks} checks passed against ${daemon}`);

// brovik over MCP, driven by the official SDK client on real Chromium: over Streamable HTTP
// (the daemon's /mcp) and over stdio (brovik-mcp forwarding to it). tests/mcp/run starts the
// browser and the daemon and runs this file.
//
// usage: BROVIK_URL=http://127.0.0.1:PORT BROVIK_MCP=build/brovik-mcp \
//          [DEVTOOLS_URL=http://127.0.0.1:9222] node --test tests/mcp/brovik.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  LATEST_PROTOCOL_VERSION, LoggingMessageNotificationSchema, SUPPORTED_PROTOCOL_VERSIONS,
} from '@modelcontextprotocol/sdk/types.js';

const daemon = process.env.BROVIK_URL;
const bin = process.env.BROVIK_MCP;
const devtools = process.env.DEVTOOLS_URL ?? 'http://127.0.0.1:9222';
assert.ok(daemon && bin, 'BROVIK_URL and BROVIK_MCP are needed');
const pagesDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

const coreTools = [
  'check-element', 'click-element', 'close-tab', 'console-logs', 'dialog-policy', 'drag-and-drop',
  'eval-js', 'fill-form', 'find', 'get-dialogs', 'get-element', 'handle-dialog', 'hover',
  'key-combination', 'list-tabs', 'load-url', 'open-tab', 'screenshot', 'screenshot-element',
  'select-element', 'snapshot', 'special-key', 'wait-navigation',
];

// The fixture pages, and /hang, which never answers (a page that never finishes loading).
async function startPages() {
  const hanging = new Set();
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1);
    if (name === 'hang') return void hanging.add(res);
    const file = path.join(pagesDir, path.basename(name));
    if (!name || !fs.existsSync(file)) return void res.writeHead(404).end('not found');
    const type = file.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8';
    res.writeHead(200, { 'Content-Type': type }).end(fs.readFileSync(file));
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    async close() {
      for (const res of hanging) res.destroy();
      server.closeAllConnections();
      await new Promise(resolve => server.close(resolve));
    },
  };
}

const transports = {
  http: async query => {
    const client = new Client({ name: 'brovik-test', version: '1.0.0' });
    const transport = new StreamableHTTPClientTransport(new URL(`${daemon}/mcp${query ? `?${query}` : ''}`));
    await client.connect(transport);
    return { client, transport };
  },
  stdio: async query => {
    const client = new Client({ name: 'brovik-test', version: '1.0.0' });
    const args = ['--url', daemon];
    for (const [key, value] of new URLSearchParams(query ?? '')) args.push(`--${key}`, value);
    const transport = new StdioClientTransport({ command: bin, args });
    await client.connect(transport);
    return { client, transport };
  },
};

const textOf = result => result.content.filter(c => c.type === 'text').map(c => c.text).join('\n');

async function ok(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(!result.isError, `${name} ${JSON.stringify(args)} failed: ${textOf(result)}`);
  return textOf(result);
}

async function toolError(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(result.isError, `${name} ${JSON.stringify(args)} should have failed: ${textOf(result)}`);
  return textOf(result);
}

// The ref that follows the first match in an outline (a find line names its ancestors' refs first).
function refOf(outline, pattern) {
  for (const line of outline.split('\n')) {
    const match = pattern.exec(line);
    const ref = match && line.slice(match.index + match[0].length).match(/\[ref=(e\d+)\]/);
    if (ref) return ref[1];
  }
  assert.fail(`no ref follows ${pattern} in:\n${outline}`);
}

// Takes snapshots until one matches (a navigation that a click started may still be on its way).
async function snapshotUntil(client, pattern, ms = 10000) {
  const end = Date.now() + ms;
  let outline;
  do {
    outline = await ok(client, 'snapshot', {});
    if (pattern.test(outline)) return outline;
    await sleep(200);
  } while (Date.now() < end);
  assert.fail(`no snapshot matched ${pattern} within ${ms} ms; the last one:\n${outline}`);
}

async function pageTargets() {
  const list = await (await fetch(`${devtools}/json/list`)).json();
  return list.filter(t => t.type === 'page').length;
}

let pages;
before(async () => {
  pages = await startPages();
});
after(async () => {
  await pages?.close();
});

for (const [kind, connect] of Object.entries(transports)) {
  describe(`over ${kind}`, () => {
    let client;
    before(async () => {
      ({ client } = await connect());
      await ok(client, 'open-tab');
    });
    after(async () => {
      if (!client) return;
      await client.callTool({ name: 'close-tab', arguments: {} }).catch(() => {});
      await client.close();
    });

    test('lists the core tools with typed inputs, and all of them with profile=all', async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map(t => t.name).sort(), coreTools);
      const click = tools.find(t => t.name === 'click-element');
      const props = click.inputSchema.properties;
      assert.equal(props['selection-timeout'].type, 'integer');
      assert.equal(props['skip-wait'].type, 'boolean');
      assert.equal(props['snapshot-after'].type, 'boolean');
      assert.equal(props.ref.type, 'string');
      // selector or ref: neither is required on its own.
      assert.ok(!(click.inputSchema.required ?? []).includes('selector'));
      const snapshot = tools.find(t => t.name === 'snapshot');
      assert.deepEqual([...snapshot.inputSchema.properties.mode.enum].sort(), ['full', 'interactive']);

      const { client: wide } = await connect('profile=all');
      try {
        const all = (await wide.listTools()).tools.map(t => t.name);
        assert.ok(all.length > tools.length, `profile=all has ${all.length} tools`);
        for (const name of coreTools) assert.ok(all.includes(name), `profile=all lacks ${name}`);
      } finally {
        await wide.close();
      }
    });

    test('signs in, opens an order of 200 and reads its total', async () => {
      await ok(client, 'load-url', { url: `${pages.url}/login.html` });
      const form = await ok(client, 'snapshot', { mode: 'interactive' });
      // snapshot-after shows the change in the same reply.
      const filled = await ok(client, 'fill-form', { ref: refOf(form, /textbox "Name"/), value: 'ada', 'snapshot-after': true });
      assert.match(filled, /ada/);
      await ok(client, 'fill-form', { ref: refOf(form, /textbox "Password"/), value: 'lovelace' });
      await ok(client, 'click-element', { ref: refOf(form, /button "Sign in"/) });
      await snapshotUntil(client, /Signed in as ada/);

      // Numbers also come as strings.
      const found = await ok(client, 'find', { role: 'link', name: 'Open order 1042', timeout: '5' });
      await ok(client, 'click-element', { ref: refOf(found, /Open order 1042/), 'selection-timeout': 5 });
      const order = await snapshotUntil(client, /Order 1042/);
      assert.match(order, /Total: \$854\.42/);  // (1042 * 37) % 900 + 100, and the cents 42
    });

    test('a screenshot comes as a PNG image and as the file on the host', async () => {
      const file = path.join(os.tmpdir(), `brovik-mcp-${kind}-${process.pid}.png`);
      try {
        const result = await client.callTool({ name: 'screenshot', arguments: { output: file } });
        assert.ok(!result.isError, textOf(result));
        const image = result.content.find(c => c.type === 'image');
        assert.equal(image?.mimeType, 'image/png');
        assert.equal(Buffer.from(image.data, 'base64').subarray(1, 4).toString(), 'PNG');
        assert.ok(textOf(result).includes(file), textOf(result));
        assert.ok(fs.statSync(file).size > 0);
      } finally {
        fs.rmSync(file, { force: true });
      }
    });

    test('a stale ref is a tool error of kind stale-ref', async () => {
      await ok(client, 'load-url', { url: `${pages.url}/stale.html` });
      const go = refOf(await ok(client, 'snapshot'), /button "Go"/);
      await ok(client, 'eval-js', { code: "document.getElementById('go').remove()" });
      const message = await toolError(client, 'click-element', { ref: go });
      assert.match(message, new RegExp(`^ref ${go} is stale: .+\\nkind: stale-ref$`, 's'));
    });

    test('an open dialog is a tool error until handle-dialog answers it', async () => {
      await ok(client, 'load-url', { url: `${pages.url}/dialog.html` });
      const ask = refOf(await ok(client, 'snapshot'), /button "Delete"/);
      const click = await client.callTool({ name: 'click-element', arguments: { ref: ask } });
      // The click itself may be the call that meets the dialog; if not, the next call does.
      const blocked = click.isError ? click : await client.callTool({ name: 'eval-js', arguments: { code: '1 + 1' } });
      assert.ok(blocked.isError, textOf(blocked));
      assert.match(textOf(blocked), /\nkind: dialog-open$/);
      const dialogs = await ok(client, 'get-dialogs');
      assert.match(dialogs, /Delete the order\?/);
      await ok(client, 'handle-dialog', { accept: true });
      assert.match(await ok(client, 'eval-js', { code: "document.getElementById('answer').textContent" }), /yes/);
    });

    test('a long call reports progress as it runs', async () => {
      const progress = [];
      // eval-js does not wait for promises: the page is kept busy instead.
      const code = "const end = Date.now() + 2500; while (Date.now() < end); 'late'";
      const result = await client.callTool({ name: 'eval-js', arguments: { code, timeout: 10 } },
        undefined, { onprogress: p => progress.push(p.progress) });
      assert.ok(!result.isError, textOf(result));
      assert.match(textOf(result), /late/);
      assert.ok(progress.length >= 1, 'no progress came');
    });

    test("the session's console messages arrive as log notifications", async () => {
      const seen = [];
      client.setNotificationHandler(LoggingMessageNotificationSchema, n => seen.push(JSON.stringify(n.params)));
      const marker = `marker-${kind}-${process.pid}`;
      // The server stream opens after initialize; log again until one has come through it.
      const end = Date.now() + 10000;
      while (!seen.some(s => s.includes(marker)) && Date.now() < end) {
        await ok(client, 'eval-js', { code: `console.log(${JSON.stringify(marker)})` });
        await sleep(300);
      }
      assert.ok(seen.some(s => s.includes(marker)), `no log notification with ${marker}; saw ${seen.slice(-3)}`);
    });

    test('a short timeout on a page that never settles fails, and the next call works', async () => {
      const started = Date.now();
      const message = await toolError(client, 'load-url', { url: `${pages.url}/never.html`, timeout: 1 });
      assert.match(message, /\nkind: timeout$/);
      assert.ok(Date.now() - started < 10000, `the timeout took ${Date.now() - started} ms`);
      assert.match(await ok(client, 'eval-js', { code: '6 * 7' }), /42/);
    });
  });
}

describe('several clients', () => {
  test('two clients at once keep their own current tab', async () => {
    const [a, b] = await Promise.all([transports.http(), transports.stdio()]);
    try {
      await Promise.all([
        ok(a.client, 'open-tab').then(() => ok(a.client, 'load-url', { url: `${pages.url}/login.html` })),
        ok(b.client, 'open-tab').then(() => ok(b.client, 'load-url', { url: `${pages.url}/stale.html` })),
      ]);
      const [titleA, titleB] = await Promise.all([
        ok(a.client, 'eval-js', { code: 'document.title' }),
        ok(b.client, 'eval-js', { code: 'document.title' }),
      ]);
      assert.match(titleA, /Sign in/);
      assert.match(titleB, /Stale/);
    } finally {
      for (const { client } of [a, b]) {
        await client.callTool({ name: 'close-tab', arguments: {} }).catch(() => {});
        await client.close();
      }
    }
  });

  test('clients that name one session share its current tab', async () => {
    const a = await transports.stdio('session=mcp-shared');
    const b = await transports.http('session=mcp-shared');
    try {
      await ok(a.client, 'open-tab');
      await ok(a.client, 'load-url', { url: `${pages.url}/stale.html` });
      assert.match(await ok(b.client, 'eval-js', { code: 'document.title' }), /Stale/);
    } finally {
      await a.client.callTool({ name: 'close-tab', arguments: {} }).catch(() => {});
      await a.client.close();
      await b.client.close();
    }
  });
});

describe('the HTTP endpoint', () => {
  const initialize = version => ({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
  });
  const post = (body, headers = {}) => fetch(`${daemon}/mcp`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers },
    body: JSON.stringify(body),
  });

  test('echoes a supported protocol revision, and answers the latest to any other', async () => {
    const cases = [
      ...SUPPORTED_PROTOCOL_VERSIONS.map(v => ({ asked: v, answered: v })),
      { asked: '1999-01-01', answered: LATEST_PROTOCOL_VERSION },
    ];
    for (const c of cases) {
      const reply = await post(initialize(c.asked));
      assert.equal(reply.status, 200, c.asked);
      const session = reply.headers.get('mcp-session-id');
      assert.ok(session, `no Mcp-Session-Id for ${c.asked}`);
      const body = reply.headers.get('content-type').startsWith('text/event-stream')
        ? JSON.parse((await reply.text()).match(/^data: ?(.*)$/m)[1])
        : await reply.json();
      assert.equal(body.result.protocolVersion, c.answered, c.asked);
      await fetch(`${daemon}/mcp`, { method: 'DELETE', headers: { 'Mcp-Session-Id': session } });
    }
  });

  test('a foreign Origin gets 403 and reaches no tool', async () => {
    const { client, transport } = await transports.http();
    try {
      const session = { 'Mcp-Session-Id': transport.sessionId, 'MCP-Protocol-Version': transport.protocolVersion };
      const evil = { Origin: 'http://evil.example' };
      const tabsBefore = await pageTargets();
      const attempts = [
        { what: 'initialize', send: () => post(initialize(LATEST_PROTOCOL_VERSION), evil) },
        { what: 'a tool call in a live session', send: () => post({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'open-tab', arguments: {} } }, { ...evil, ...session }) },
        { what: 'the server stream', send: () => fetch(`${daemon}/mcp`, { headers: { Accept: 'text/event-stream', ...evil, ...session } }) },
        { what: 'ending the session', send: () => fetch(`${daemon}/mcp`, { method: 'DELETE', headers: { ...evil, ...session } }) },
      ];
      for (const a of attempts) {
        const reply = await a.send();
        assert.equal(reply.status, 403, a.what);
        await reply.body?.cancel();
      }
      assert.equal(await pageTargets(), tabsBefore, 'a refused request opened a tab');
      // The refused DELETE did not end the session.
      await client.ping();
    } finally {
      await client.close();
    }
  });
});

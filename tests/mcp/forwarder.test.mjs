// brovik-mcp against an MCP server made with the SDK's server classes (fixture-server.mjs),
// driven by the SDK's own client over stdio: what the forwarder adds or could lose (replies,
// event-stream replies, the server stream, the session, its end, a missing daemon).
//
// usage: BROVIK_MCP=build/brovik-mcp node --test tests/mcp/forwarder.test.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LoggingMessageNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { startFixtureServer } from './fixture-server.mjs';

const bin = process.env.BROVIK_MCP;
assert.ok(bin, 'BROVIK_MCP names the brovik-mcp to test');
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function connect(args) {
  const client = new Client({ name: 'forwarder-test', version: '1.0.0' });
  const stderr = [];
  const transport = new StdioClientTransport({ command: bin, args, stderr: 'pipe' });
  transport.stderr.on('data', chunk => stderr.push(chunk.toString()));
  await client.connect(transport);
  return { client, stderr };
}

async function until(what, check, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(50);
  }
  assert.fail(`${what} did not happen within ${ms} ms`);
}

// A loopback port that nothing listens on.
async function freePort() {
  const server = net.createServer();
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise(resolve => server.close(resolve));
  return port;
}

describe('brovik-mcp forwarding to an SDK server', () => {
  let fixture;
  let client;
  let stderr;
  const clientErrors = [];  // what the SDK client found wrong in what it read
  before(async () => {
    fixture = await startFixtureServer();
    ({ client, stderr } = await connect(['--url', fixture.url, '--profile', 'core,files', '--session', 'shared one']));
    client.onerror = error => clientErrors.push(error.message);
  });
  after(async () => {
    await client?.close();
    await fixture?.close();
  });

  test('initialize carries the profile and session flags, and the server answers', () => {
    assert.equal(client.getServerVersion().name, 'fixture');
    assert.deepEqual(fixture.state.initializeUrls, ['/mcp?profile=core,files&session=shared%20one']);
  });

  test('--url takes the daemon or its /mcp', async () => {
    for (const url of [`${fixture.url}/`, `${fixture.url}/mcp`]) {
      const { client: other } = await connect(['--url', url]);
      await other.ping();
      await other.close();
    }
  });

  test('requests and their replies pass unchanged', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map(t => t.name).sort(), ['announce', 'echo', 'slow']);
    // A reply with a newline and non-ASCII text must still travel as one line.
    const text = 'two\nlines, "quoted", ünïcode ✓';
    const result = await client.callTool({ name: 'echo', arguments: { text } });
    assert.deepEqual(result.content, [{ type: 'text', text }]);
  });

  test('an event-stream reply relays its progress as it comes, then the result', async () => {
    const progress = [];
    const started = Date.now();
    const result = await client.callTool({ name: 'slow', arguments: { ms: 600 } }, undefined,
      { onprogress: p => progress.push({ step: p.progress, at: Date.now() - started }) });
    const answeredAt = Date.now() - started;
    assert.equal(result.content[0].text, 'done');
    // The SDK client may drop the last progress when it lands with the result; the first one
    // comes 300 ms before the end, unless the reply was held back until then.
    assert.equal(progress[0]?.step, 1);
    assert.ok(answeredAt - progress[0].at >= 200, JSON.stringify({ progress, answeredAt }));
  });

  test('a long call does not hold up the requests behind it', async () => {
    const order = [];
    const slow = client.callTool({ name: 'slow', arguments: { ms: 1500 } }).then(() => order.push('slow'));
    await sleep(100);
    await client.ping().then(() => order.push('ping'));
    await slow;
    assert.deepEqual(order, ['ping', 'slow']);
  });

  test('the server stream relays messages sent outside any request', async () => {
    const seen = [];
    client.setNotificationHandler(LoggingMessageNotificationSchema, n => seen.push(n.params.data));
    // The GET stream opens after initialize, on a thread of its own: repeat until it is there.
    await until('a log message on the server stream', async () => {
      await client.callTool({ name: 'announce', arguments: { text: 'hello' } });
      await sleep(100);
      return seen.includes('hello');
    });
  });

  test('a session the server forgot is opened anew and the call still answers', async () => {
    const before = fixture.state.opened.length;
    clientErrors.length = 0;
    fixture.forget();
    const result = await client.callTool({ name: 'echo', arguments: { text: 'again' } });
    assert.equal(result.content[0].text, 'again');
    assert.equal(fixture.state.opened.length, before + 1);
    assert.equal(fixture.state.initializeUrls.at(-1), fixture.state.initializeUrls[0]);
    // The new session's initialize reply is not passed on as a second reply.
    assert.deepEqual(clientErrors, []);
    // The server stream, dropped with the old session, is opened again in the new one.
    const seen = [];
    client.setNotificationHandler(LoggingMessageNotificationSchema, n => seen.push(n.params.data));
    await until('a log message on the reopened server stream', async () => {
      await client.callTool({ name: 'announce', arguments: { text: 'reopened' } });
      await sleep(100);
      return seen.includes('reopened');
    }, 10000);
  });

  test('closing stdin ends the MCP session with DELETE', async () => {
    const last = fixture.state.opened.at(-1);
    const started = Date.now();
    await client.close();
    client = undefined;
    // The SDK client sends SIGTERM after 2 s; brovik-mcp must have gone on its own before.
    assert.ok(Date.now() - started < 1500, `closing took ${Date.now() - started} ms`);
    await until('the DELETE of the session', () => fixture.state.closed.includes(last));
    // Its own log lines only (a sanitizer's report, say, would show here).
    const lines = stderr.join('').split('\n').filter(Boolean);
    assert.deepEqual(lines.filter(line => !line.startsWith('brovik-mcp: ')), []);
  });

  test('SIGTERM ends the MCP session with DELETE too, and the exit is clean', async () => {
    const child = spawn(bin, ['--url', fixture.url], { stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })));
    const replied = new Promise(resolve => child.stdout.once('data', resolve));
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } })}\n`);
    await replied;
    const session = fixture.state.opened.at(-1);
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
    assert.ok(fixture.state.closed.includes(session));
  });
});

describe('brovik-mcp with no daemon', () => {
  test('the SDK client is told clearly that no daemon answers', async () => {
    const port = await freePort();
    const client = new Client({ name: 'forwarder-test', version: '1.0.0' });
    const transport = new StdioClientTransport({ command: bin, args: ['--url', `http://127.0.0.1:${port}`], stderr: 'pipe' });
    const started = Date.now();
    await assert.rejects(client.connect(transport),
      new RegExp(`no brovik daemon answers at http://127\\.0\\.0\\.1:${port}: .+ \\(start brovikd\\)`));
    assert.ok(Date.now() - started < 5000, 'the error came at once');
    await client.close();
  });

  test('a server without /mcp is named as such', async () => {
    const server = http.createServer((req, res) => res.writeHead(404).end('404 page not found'));
    await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}`;
    try {
      const client = new Client({ name: 'forwarder-test', version: '1.0.0' });
      await assert.rejects(client.connect(new StdioClientTransport({ command: bin, args: ['--url', url], stderr: 'pipe' })),
        /the brovik daemon at http:\/\/127\.0\.0\.1:\d+ has no \/mcp \(HTTP 404\)/);
      await client.close();
    } finally {
      server.closeAllConnections();
      await new Promise(resolve => server.close(resolve));
    }
  });

  test('every request gets an error reply, stderr says it once, and EOF ends it', async () => {
    const port = await freePort();
    const child = spawn(bin, ['--url', `http://127.0.0.1:${port}`], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', c => (stdout += c));
    child.stderr.on('data', c => (stderr += c));
    const exited = new Promise(resolve => child.on('exit', code => resolve(code)));
    child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}\n');
    child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    child.stdin.write('{"jsonrpc":"2.0","id":"two","method":"tools/list"}\n');
    child.stdin.write('[{"jsonrpc":"2.0","id":3,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"}]\n');
    child.stdin.end();
    assert.equal(await exited, 0);
    const replies = stdout.trim().split('\n').map(line => JSON.parse(line));
    // Requests only (the notifications get nothing), each with its own id.
    assert.deepEqual(replies.map(r => r.id).sort(), [1, 3, 'two'].sort());
    for (const reply of replies) assert.match(reply.error.message, /^no brovik daemon answers at .* \(start brovikd\)$/);
    assert.equal(stderr.trim().split('\n').length, 1, stderr);
    assert.match(stderr, /no brovik daemon answers at/);
  });
});

describe('brovik-mcp flags', () => {
  const cases = [
    { args: ['--version'], status: 0, stdout: /^\d+\.\d+\.\d+\n$/ },
    { args: ['--help'], status: 0, stdout: /--url URL[\s\S]*--profile LIST[\s\S]*--session NAME/ },
    { args: ['--nope'], status: 2, stderr: /unknown flag --nope/ },
    { args: ['--url'], status: 2, stderr: /--url needs a value/ },
    { args: ['--url', 'https://127.0.0.1:8989'], status: 2, stderr: /only http:\/\// },
    { args: ['--url=ftp:x'], status: 2, stderr: /only http:\/\// },
  ];
  for (const c of cases) {
    test(c.args.join(' '), () => {
      const run = spawnSync(bin, c.args, { input: '', encoding: 'utf8', timeout: 5000 });
      assert.equal(run.status, c.status, run.stderr);
      if (c.stdout) assert.match(run.stdout, c.stdout);
      if (c.stderr) assert.match(run.stderr, c.stderr);
    });
  }
});

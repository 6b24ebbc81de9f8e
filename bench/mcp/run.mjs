// One agent task, scripted the same way for every server: sign in to the shop of shop.mjs, find
// order #<N> in the table of 200, open it, read its total, download its invoice. Each MCP tool
// call goes through the official SDK Client; the script reads the text each server returns and
// picks refs from it by role and name, as an agent would (no ref is written in here). Started by
// bench/run-mcp.
//
// Per server: tool calls, characters of all tool results (every content text, plus the length of
// any image data), the task's wall time (median of BENCH_RUNS runs after one warm-up run), and
// the answer (total, invoice name and size), which must be the expected one.
//
// Environment: BROVIK_PORT (the daemon), BROVIK_MCP (the brovik-mcp program; optional),
// APP_URL (bench/mcp/app.mjs), BENCH_RUNS (7), BENCH_ORDER (1137), BENCH_SIDES (a comma list of
// playwright, brovik, brovik-stdio, raw; default all that are available), BENCH_OUT (the markdown
// file), BENCH_TRANSCRIPTS (a folder for every call and result of the last run, per side).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { USER, byId, invoice, invoiceName, totalText } from './shop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
const runs = Number(env.BENCH_RUNS || 7);
const brovikPort = Number(env.BROVIK_PORT);
const appUrl = env.APP_URL;
const orderId = Number(env.BENCH_ORDER || 1137);
const out = env.BENCH_OUT || path.join(here, '..', 'mcp.md');
const transcripts = env.BENCH_TRANSCRIPTS || '';
const CDP = 'http://127.0.0.1:9222';

const order = byId(orderId);
const EXPECTED = { total: totalText(order), name: invoiceName(order), size: Buffer.byteLength(invoice(order)) };

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// ---- Reading outlines, the way an agent reads them: by role and name --------------------------

const lineRef = (line) => (line.match(/\[ref=(\w+)\]/) || [])[1];
const indentOf = (line) => line.match(/^\s*/)[0].length;
const quote = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The ref of the first line `- <role> "<name>"`.
function refOf(text, role, name) {
  const re = new RegExp(`^\\s*- ${role} "${quote(name)}"`);
  const line = text.split('\n').find((l) => re.test(l) && lineRef(l));
  if (!line) throw new Error(`no ${role} "${name}" with a ref in:\n${text.slice(0, 2000)}`);
  return lineRef(line);
}

// The ref of a control written inside a line (a table row's): `link "Open" [ref=e9]`.
function inlineRef(text, role, name) {
  const m = text.match(new RegExp(`\\b${role} "${quote(name)}" \\[ref=(e\\d+)\\]`));
  if (!m) throw new Error(`no ${role} "${name}" with a ref in:\n${text.slice(0, 2000)}`);
  return m[1];
}

// The lines of the row that holds the first line with `needle` (a string or a RegExp; that line
// itself, or a line below it): the row's line and the lines below it.
function rowLines(text, needle) {
  const lines = text.split('\n');
  const hit = (l) => (needle instanceof RegExp ? needle.test(l) : l.includes(needle));
  let at = lines.findIndex((l) => /^\s*- /.test(l) && hit(l));
  if (at < 0) throw new Error(`no line with ${needle}`);
  while (at >= 0 && !/^\s*- row\b/.test(lines[at])) {
    const depth = indentOf(lines[at]);
    do at--; while (at >= 0 && indentOf(lines[at]) >= depth);
  }
  if (at < 0) throw new Error(`${needle} is in no row`);
  const depth = indentOf(lines[at]);
  let end = at + 1;
  while (end < lines.length && indentOf(lines[end]) > depth) end++;
  return lines.slice(at, end).join('\n');
}

// The amount on the order's "Total" row.
function totalOf(text) {
  const amount = rowLines(text, /\bTotal\b/).match(/\$[\d,]+\.\d\d/);
  if (!amount) throw new Error(`no amount on the Total row in:\n${text.slice(0, 2000)}`);
  return amount[0];
}

// The URL a link line names: brovik writes it on the line, Playwright on a `/url:` line below.
function hrefOf(text, ref) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.includes(`[ref=${ref}]`));
  const own = lines[at].match(/\] (\/\S*|https?:\/\/\S+)\s*$/);
  if (own) return own[1];
  const below = (lines[at + 1] || '').match(/- \/url: (\S+)/);
  if (below) return below[1];
  throw new Error(`no URL for ${ref}`);
}

// ---- Counting what each call returns ----------------------------------------------------------

class Tally {
  constructor() {
    this.calls = [];
  }

  add(name, args, chars, ms, text) {
    this.calls.push({ name, args, chars, ms, text });
  }

  get count() {
    return this.calls.length;
  }

  get chars() {
    return this.calls.reduce((s, c) => s + c.chars, 0);
  }
}

function contentChars(result) {
  let n = 0;
  for (const c of result.content || []) {
    if (c.type === 'text') n += c.text.length;
    else if (c.type === 'image' || c.type === 'audio') n += c.data.length;
    else if (c.type === 'resource') n += (c.resource.text || c.resource.blob || '').length;
  }
  return n;
}

const contentText = (result) => (result.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// A tool caller over one MCP client that keeps the tally of one task run.
function mcpCaller(client) {
  const caller = async (name, args = {}) => {
    const start = nowMs();
    const result = await client.callTool({ name, arguments: args });
    const text = contentText(result);
    caller.tally.add(name, args, contentChars(result), nowMs() - start, text);
    if (result.isError) throw new Error(`${name} failed: ${text}`);
    return text;
  };
  caller.tally = new Tally();
  return caller;
}

// ---- Playwright MCP ---------------------------------------------------------------------------

// Playwright MCP writes the page's snapshot after an action to a file and puts a link to it (and,
// when small, the changes) in the result; an agent that has only the MCP tools asks for what the
// result lacks: browser_snapshot for a whole page, browser_find for one order of the table (and
// browser_snapshot of its row).
const has = (text, re) => re.test(text);

async function playwrightTask(call) {
  let text = await call('browser_navigate', { url: `${appUrl}/signin` });
  if (!has(text, /- textbox "Email" \[ref=/)) text = await call('browser_snapshot');
  await call('browser_fill_form', {
    fields: [
      { name: 'Email', type: 'textbox', target: refOf(text, 'textbox', 'Email'), value: USER.email },
      { name: 'Password', type: 'textbox', target: refOf(text, 'textbox', 'Password'), value: USER.password },
    ],
  });
  text = await call('browser_click', { element: 'Sign in button', target: refOf(text, 'button', 'Sign in') });
  let row;
  try {
    row = rowLines(text, `#${orderId}`);
  } catch {
    row = rowLines(await call('browser_find', { text: `#${orderId}` }), `#${orderId}`);
  }
  // find shows a few lines around each match: when the row's link is past them, the row itself.
  if (!has(row, /- link "Open" \[ref=/)) row = await call('browser_snapshot', { target: lineRef(row.split('\n')[0]) });
  text = await call('browser_click', { element: `Open link of order #${orderId}`, target: refOf(row, 'link', 'Open') });
  if (!has(text, /\bTotal\b/) || !has(text, /- link "Invoice" \[ref=/)) text = await call('browser_snapshot');
  const total = totalOf(text);
  // Attached over --cdp-endpoint, Playwright MCP leaves downloads to the browser (it connects
  // with noDefaults) and reports none: clicking the link saves the file where the browser saves
  // downloads, and the result does not say so. So the page fetches the link's URL, as on brovik.
  const href = hrefOf(text, refOf(text, 'link', 'Invoice'));
  text = await call('browser_evaluate', {
    function: `async () => { const r = await fetch(${JSON.stringify(href)}); const b = await r.blob(); ` +
      `const m = (r.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/); ` +
      `return { status: r.status, name: m ? m[1] : '', size: b.size }; }`,
  });
  const file = JSON.parse(text.match(/### Result\n([\s\S]*?)\n###/)[1]);
  return { total, name: file.name, size: file.size };
}

async function playwrightSide() {
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-mcp-'));
  const cli = path.join(here, 'node_modules/@playwright/mcp/cli.js');
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [cli, '--cdp-endpoint', CDP, '--output-dir', path.join(cwd, 'out')],
    cwd, stderr: 'pipe',
  });
  const client = new Client({ name: 'brovik-mcp-bench', version: '1.0.0' });
  await client.connect(transport);
  return {
    name: 'playwright', label: 'Playwright MCP (stdio, --cdp-endpoint)', client,
    task: playwrightTask,
    close: async () => {
      await client.close();
      fs.rmSync(cwd, { recursive: true, force: true });
    },
  };
}

// ---- brovik MCP -------------------------------------------------------------------------------

// The invoice as the daemon offers it today: the page fetches the link's URL itself (a
// synchronous request, since eval-js gives a value, not a promise) and reports the file's name
// and size.
const invoiceCode = (href) =>
  `(() => { const x = new XMLHttpRequest(); x.open('GET', ${JSON.stringify(href)}, false); x.send(); ` +
  `const d = x.getResponseHeader('Content-Disposition') || ''; const m = d.match(/filename="([^"]+)"/); ` +
  `return JSON.stringify({ status: x.status, name: m ? m[1] : '', size: new Blob([x.responseText]).size }); })()`;

// The same steps as the raw client's below, as tool calls: results are text (an outline under a
// one-line header, "ok" for no data).
async function brovikTask(call) {
  await call('open-tab');
  await call('load-url', { url: `${appUrl}/signin`, timeout: 10 });
  let text = await call('snapshot', { mode: 'interactive' });
  await call('fill-form', { ref: refOf(text, 'textbox', 'Email'), value: USER.email });
  await call('fill-form', { ref: refOf(text, 'textbox', 'Password'), value: USER.password });
  await call('click-element', { ref: refOf(text, 'button', 'Sign in'), 'skip-wait': true });
  await call('wait-navigation', { timeout: 10, 'stable-ms': 100 });
  // A row is one line with its controls: find gives the order's row with the link's ref.
  text = await call('find', { text: `#${orderId}` });
  await call('click-element', { ref: inlineRef(text, 'link', 'Open'), 'skip-wait': true });
  await call('wait-navigation', { timeout: 10, 'stable-ms': 100 });
  text = await call('snapshot');
  const total = totalOf(text);
  const href = hrefOf(text, refOf(text, 'link', 'Invoice'));
  const file = JSON.parse(await call('eval-js', { code: invoiceCode(href) }));
  return { total, name: file.name, size: file.size };
}

async function brovikSide(name, transport, label) {
  const client = new Client({ name: 'brovik-mcp-bench', version: '1.0.0' });
  await client.connect(transport);
  return {
    name, label, client,
    task: brovikTask,
    after: (call) => call('close-tab'),
    close: () => client.close(),
  };
}

// ---- The raw baseline: the same work as plain /command requests -------------------------------

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function command(action, params = {}) {
  const body = JSON.stringify({ action, params });
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: brovikPort, path: '/command', method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function rawCaller() {
  const caller = async (action, params = {}) => {
    const start = nowMs();
    const body = await command(action, params);
    const reply = JSON.parse(body);
    caller.tally.add(action, params, body.length, nowMs() - start, body);
    if (!reply.success) throw new Error(`${action}: ${reply.error}`);
    return reply.data;
  };
  caller.tally = new Tally();
  return caller;
}

async function rawTask(call) {
  const tab = await call('open-tab');
  await call('load-url', { tab, url: `${appUrl}/signin`, timeout: '10' });
  let snap = await call('snapshot', { tab, mode: 'interactive' });
  await call('fill-form', { tab, ref: refOf(snap.text, 'textbox', 'Email'), value: USER.email });
  await call('fill-form', { tab, ref: refOf(snap.text, 'textbox', 'Password'), value: USER.password });
  await call('click-element', { tab, ref: refOf(snap.text, 'button', 'Sign in'), 'skip-wait': 'true' });
  await call('wait-navigation', { tab, timeout: '10', 'stable-ms': '100' });
  const found = await call('find', { tab, text: `#${orderId}` });
  const open = inlineRef(found.matches.map((m) => m.line).join('\n'), 'link', 'Open');
  await call('click-element', { tab, ref: open, 'skip-wait': 'true' });
  await call('wait-navigation', { tab, timeout: '10', 'stable-ms': '100' });
  snap = await call('snapshot', { tab });
  const total = totalOf(snap.text);
  const href = hrefOf(snap.text, refOf(snap.text, 'link', 'Invoice'));
  const file = JSON.parse(await call('eval-js', { tab, code: invoiceCode(href) }));
  return { total, name: file.name, size: file.size, tab };
}

function rawSide() {
  return {
    name: 'raw', label: 'raw /command client (baseline)',
    caller: rawCaller,
    task: rawTask,
    after: (call, answer) => call('close-tab', { tab: answer.tab }),
    close: async () => {},
  };
}

// ---- Running a side ---------------------------------------------------------------------------

function writeTranscript(name, tally) {
  if (!transcripts) return;
  fs.mkdirSync(transcripts, { recursive: true });
  const lines = tally.calls.map((c, i) =>
    `### ${i + 1}. ${c.name} ${JSON.stringify(c.args)}\n${c.chars} characters, ${c.ms.toFixed(1)} ms\n\n${c.text}\n`);
  fs.writeFileSync(path.join(transcripts, `${name}.md`), lines.join('\n'));
}

// One task run of a side: its tally, time and answer, which must be the expected one.
async function runOnce(side) {
  const call = side.caller ? side.caller() : mcpCaller(side.client);
  const start = nowMs();
  let answer;
  try {
    answer = await side.task(call);
  } catch (e) {
    writeTranscript(`${side.name}.failed`, call.tally);
    throw e;
  }
  const ms = nowMs() - start;
  if (side.after) await side.after(side.caller ? side.caller() : mcpCaller(side.client), answer);  // not measured
  const ok = answer.total === EXPECTED.total && answer.name === EXPECTED.name && answer.size === EXPECTED.size;
  if (!ok) throw new Error(`${side.name}: wrong answer ${JSON.stringify(answer)}, expected ${JSON.stringify(EXPECTED)}`);
  return { ms, calls: call.tally.count, chars: call.tally.chars, tally: call.tally, answer };
}

function summary(side, results) {
  const last = results[results.length - 1];
  writeTranscript(side.name, last.tally);
  return {
    name: side.name, label: side.label, calls: last.calls, chars: median(results.map((r) => r.chars)),
    stable: results.every((r) => r.calls === last.calls && r.chars === last.chars),
    ms: median(results.map((r) => r.ms)), min: Math.min(...results.map((r) => r.ms)),
    perCall: last.tally.calls.map((c) => ({ name: c.name, chars: c.chars, ms: c.ms })),
    answer: last.answer,
  };
}

const fmtInt = (n) => n.toLocaleString('en-US');
const fmtMs = (n) => n.toFixed(0);
const verdict = (ok) => (ok ? 'PASS' : 'MISS');
const pkgVersion = (name) => JSON.parse(fs.readFileSync(path.join(here, 'node_modules', name, 'package.json'))).version;

async function versions() {
  const chromium = await new Promise((resolve) => {
    http.get(`${CDP}/json/version`, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve(JSON.parse(body).Browser));
    }).on('error', () => resolve('?'));
  });
  const daemon = JSON.parse(await command('version')).data;
  return {
    chromium, daemon, sdk: pkgVersion('@modelcontextprotocol/sdk'), pwmcp: pkgVersion('@playwright/mcp'),
    node: process.version,
    machine: `${os.cpus()[0].model.trim()}, ${os.cpus().length} CPUs, ${Math.round(os.totalmem() / 2 ** 30)} GiB, Linux ${os.release()}, ` +
      `load average ${os.loadavg()[0].toFixed(1)} at the end`,
  };
}

// What the calls of one side were, in the order made, with each result's size and time.
function callList(r) {
  return r.perCall.map((c) => `${c.name} ${fmtInt(c.chars)}`).join(', ');
}

function where(r) {
  const big = [...r.perCall].sort((a, b) => b.chars - a.chars)[0];
  const slow = [...r.perCall].sort((a, b) => b.ms - a.ms).slice(0, 3);
  const total = r.perCall.reduce((s, c) => s + c.ms, 0);
  return `- ${r.label}: ${big.name} ${fmtInt(big.chars)} characters (${Math.round((100 * big.chars) / r.perCall.reduce((s, c) => s + c.chars, 0))}%); ` +
    slow.map((c) => `${c.name} ${fmtMs(c.ms)} ms`).join(', ') + ` of ${fmtMs(total)} ms in calls`;
}

function report(results, v, started) {
  const pw = results.find((r) => r.name === 'playwright');
  const head = ['| server | calls | characters | chars / PW | median ms | min ms | ms / PW | answer | chars ≤ 0.5 | time ≤ 0.5 |',
    '|---|---:|---:|---:|---:|---:|---:|---|:-:|:-:|'];
  const rows = results.map((r) => {
    const c = pw ? r.chars / pw.chars : NaN;
    const t = pw ? r.ms / pw.ms : NaN;
    const isPw = r === pw;
    const brovik = r.name.startsWith('brovik');
    return `| ${r.label} | ${r.calls} | ${fmtInt(r.chars)} | ${isPw || !pw ? '' : c.toFixed(2)} | ${fmtMs(r.ms)} | ${fmtMs(r.min)} ` +
      `| ${isPw || !pw ? '' : t.toFixed(2)} | ${r.answer.total}, ${r.answer.name}, ${r.answer.size} B ` +
      `| ${brovik && pw ? verdict(c <= 0.5) : ''} | ${brovik && pw ? verdict(t <= 0.5) : ''} |`;
  });
  const calls = results.flatMap((r) => [`- **${r.label}** (${r.calls} calls): ${callList(r)}`]);
  return [
    '# An agent task over MCP: brovikd against Playwright MCP',
    '',
    `Written by \`bench/run-mcp\` (${started}, ${runs} runs per server after 1 warm-up run, the servers taking turns; order #${orderId}).`,
    `Chromium ${v.chromium}, brovikd ${v.daemon}, @playwright/mcp ${v.pwmcp}, @modelcontextprotocol/sdk ${v.sdk} (the client of`,
    `every MCP call), node ${v.node}; ${v.machine}; everything on loopback in one network namespace.`,
    '',
    ...METHOD,
    '',
    head[0], head[1], ...rows,
    '',
    `Every run of every server gave the expected answer (total ${EXPECTED.total}, invoice ${EXPECTED.name} of ${EXPECTED.size} bytes)` +
      `${results.every((r) => r.stable) ? '; calls and characters were the same in every run' : ''}. Characters are the median of the runs (refs and ports change their digits).`,
    '',
    'The calls of the last run, each with the characters of its result:',
    '',
    ...calls,
    '',
    'Where the characters and the time go (last run: the largest result, the slowest calls):',
    '',
    ...results.map(where),
    '',
  ].join('\n');
}

const METHOD = [
  'The task: sign in on the shop of bench/mcp/app.mjs (email and password, submit), find order',
  `#${orderId} in the table of 200 orders, open it, read its total, get its invoice (name and size).`,
  'The script is an agent that reads the text each tool returns and picks every ref from it by role',
  'and name (bench/mcp/run.mjs); it takes a page\'s outline only when the result it has does not',
  'show what it needs. Characters: every text content of every tool result (plus image data; none',
  'here). Time: the whole task, first call to answer, without connecting and without closing the',
  'tab afterwards. Playwright MCP is spawned over stdio with `--cdp-endpoint` on the same Chromium;',
  'brovik is reached over Streamable HTTP at `/mcp` (and over `brovik-mcp` when it is built); the',
  'raw row is a plain client of `POST /command` doing the same steps, its characters the reply bodies.',
  '',
  '- Playwright MCP writes the page snapshot of an action to a file and puts a link (and small',
  '  changes) in the result, so the agent asks `browser_snapshot` for a page it has to read, and for',
  '  the order `browser_find` then `browser_snapshot` of the matched row (find shows a few lines',
  '  around a match, not the row\'s link).',
  '- Attached over `--cdp-endpoint`, Playwright MCP does not see downloads (it connects with',
  '  `noDefaults`; the browser saves the file itself and no result mentions it), so on both sides the',
  '  page fetches the "Invoice" link\'s URL and gives the file\'s name and size (`browser_evaluate`;',
  '  `eval-js` with a synchronous request, as eval-js returns values, not promises).',
  '- brovik: `snapshot` (interactive) of the sign-in form, a click with `skip-wait` and',
  '  `wait-navigation` with `stable-ms: 100` for each click that loads a page, then `snapshot` of',
  '  the order page; the order is found with `find` (a table row is one line with its controls\'',
  '  refs, so the match names the row\'s "Open" link). Without `stable-ms`, `wait-navigation`',
  '  returns no sooner than 500 ms (the loaded page must stay still that long), and a click',
  '  without `skip-wait` takes at least 1.1 s (100 ms, then 1 s of a still page).',
];

async function main() {
  const want = env.BENCH_SIDES ? env.BENCH_SIDES.split(',') : ['playwright', 'brovik', 'brovik-stdio', 'raw'];
  const started = new Date().toISOString().slice(0, 16) + 'Z';
  const sides = [];
  let results;
  try {
    for (const name of want) {
      if (name === 'playwright') sides.push(await playwrightSide());
      else if (name === 'raw') sides.push(rawSide());
      else if (name === 'brovik')
        sides.push(await brovikSide(name, new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${brovikPort}/mcp`)),
          'brovik MCP (Streamable HTTP /mcp)'));
      else if (name === 'brovik-stdio') {
        if (!env.BROVIK_MCP) continue;
        sides.push(await brovikSide(name, new StdioClientTransport({
          command: env.BROVIK_MCP, args: ['--url', `http://127.0.0.1:${brovikPort}`], stderr: 'pipe',
        }), 'brovik MCP (brovik-mcp stdio)'));
      } else throw new Error(`unknown side ${name}`);
    }
    // The sides take turns, one task run each, in an order that turns every round, so a change
    // in the machine's load falls on all of them alike. Round -1 warms up.
    const runsOf = sides.map(() => []);
    for (let round = -1; round < runs; round++) {
      for (let k = 0; k < sides.length; k++) {
        const i = (k + round + 1) % sides.length;
        const r = await runOnce(sides[i]);
        if (round >= 0) runsOf[i].push(r);
      }
      console.error(`round ${round + 1} of ${runs}: done`);
    }
    results = sides.map((side, i) => summary(side, runsOf[i]));
  } finally {
    for (const side of sides) await side.close();
  }
  const text = report(results, await versions(), started);
  agent.destroy();
  fs.writeFileSync(out, text);
  process.stdout.write(text);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

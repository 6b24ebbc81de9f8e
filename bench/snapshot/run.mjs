// brovikd's `snapshot` against Playwright's AI snapshot, page by page on the same browser: the
// size of each outline, the time to get it, the size of a `since` snapshot after one small change,
// and whether two snapshots of an unchanged page are the same text. Started by bench/run-snapshot.
//
// Playwright's side is the public page.ariaSnapshot({ mode: 'ai' }) of playwright-core (the
// version pinned in package.json), the call its MCP server makes for its page snapshots; the
// page is a newPage() of the browser's default context over connectOverCDP.
//
// Environment: BROVIK_PORT (the daemon), PAGES_URL (the first static server, on 127.0.0.1),
// CROSS_PORT (the second, reached as localhost for the cross-origin frame), BENCH_RUNS (15),
// BENCH_PAGES (a comma list, default all), BENCH_OUT (the markdown file), BENCH_EXAMPLES (a
// folder to write each page's three outlines into, optional).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
const runs = Number(env.BENCH_RUNS || 15);
const brovikPort = Number(env.BROVIK_PORT);
const pagesUrl = env.PAGES_URL;
const crossPort = env.CROSS_PORT;
const out = env.BENCH_OUT || path.join(here, '..', 'snapshot.md');
const examples = env.BENCH_EXAMPLES || '';

// What each page changes for the `since` snapshot: one form field's value, or on a page without
// a field one text node. Set without events, so no page script reacts and the change stays one.
const field = (find) => `(() => { const f = ${find}; f.value = 'changed by the bench'; return f.value; })()`;
const PAGES = [
  { name: 'docs', file: 'docs.html', change: field("document.querySelector('#doc-search')") },
  { name: 'shop', file: 'shop.html', change: field("document.querySelector('#shop-q')") },
  { name: 'form', file: 'form.html', change: field("document.querySelector('#city')") },
  { name: 'table', file: 'table.html', change: field("document.querySelector('#order-filter')") },
  { name: 'frames', file: `frames.html?cross=${crossPort}`, change: field("document.querySelector('#top-q')") },
  { name: 'shadow', file: 'shadow.html',
    change: field("document.querySelector('x-search').shadowRoot.querySelector('input')") },
  { name: 'news', file: 'news.html',
    change: "(() => { const t = document.querySelector('#ticker-text').firstChild; " +
            "t.data = 'Storm warning lifted for the north coast'; return t.data; })()" },
];

// One keep-alive connection to the daemon, so the timed round trip has no connect in it.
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
      res.on('end', () => {
        try {
          resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function brovik(action, params) {
  const reply = await command(action, params);
  if (!reply.success) throw new Error(`${action}: ${reply.error}`);
  return reply.data;
}

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

async function timed(fn) {
  const start = nowMs();
  const value = await fn();
  return { ms: nowMs() - start, value };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The three measured calls of one page; each returns the outline text.
function sides(tab, pwPage) {
  return {
    full: async () => (await brovik('snapshot', { tab, 'max-chars': '0' })).text,
    interactive: async () => (await brovik('snapshot', { tab, mode: 'interactive', 'max-chars': '0' })).text,
    pw: () => pwPage.ariaSnapshot({ mode: 'ai' }),
  };
}

async function measure(fixture, context, withBrovik) {
  const url = `${pagesUrl}/${fixture.file}`;
  const pwPage = await context.newPage();
  await pwPage.goto(url, { waitUntil: 'load' });
  let tab = null;
  if (withBrovik) {
    tab = await brovik('open-tab', {});
    await brovik('load-url', { tab, url, timeout: '30' });
  }
  const calls = sides(tab, pwPage);
  const names = withBrovik ? ['full', 'interactive', 'pw'] : ['pw'];
  const times = Object.fromEntries(names.map((n) => [n, []]));
  const texts = {};
  let stable = true;  // every full snapshot of the unchanged page the same text
  for (let round = -2; round < runs; round++) {  // two warm-up rounds
    // The order turns every round, so no side always runs right after the same other one.
    const order = names.map((_, i) => names[(i + round + 2) % names.length]);
    for (const name of order) {
      const { ms, value } = await timed(calls[name]);
      if (round < 0) {
        texts[name] ??= value;
        continue;
      }
      times[name].push(ms);
      if (name === 'full' && value !== texts.full) stable = false;
    }
  }
  const result = {
    name: fixture.name, url,
    pwChars: texts.pw.length, pwMs: median(times.pw),
  };
  if (withBrovik) {
    Object.assign(result, {
      fullChars: texts.full.length, fullMs: median(times.full),
      interChars: texts.interactive.length, interMs: median(times.interactive),
      stable,
    });
    const before = await brovik('snapshot', { tab, 'max-chars': '0' });
    if (before.text !== texts.full) result.stable = false;
    await brovik('eval-js', { tab, code: fixture.change });
    const after = await brovik('snapshot', { tab, since: String(before.revision), 'max-chars': '0' });
    result.sinceChars = after.text.length;
    result.sincePct = (100 * after.text.length) / before.text.length;
    texts.since = after.text;
    await brovik('close-tab', { tab });
  }
  await pwPage.close();
  if (examples) {
    fs.mkdirSync(examples, { recursive: true });
    for (const [name, text] of Object.entries(texts))
      fs.writeFileSync(path.join(examples, `${fixture.name}.${name}.txt`), text + '\n');
  }
  return result;
}

// Whether this daemon has the action at all: without it only Playwright's side is measured.
async function brovikHasSnapshot() {
  const reply = await command('snapshot', { tab: 'no-such-tab' });
  return reply.success || reply.error !== 'Unknown action';
}

const fmtInt = (n) => n.toLocaleString('en-US');
const fmtMs = (n) => n.toFixed(n < 10 ? 2 : 1);
const verdict = (ok) => (ok ? 'PASS' : 'MISS');

function table(results, withBrovik) {
  if (!withBrovik) {
    return ['| page | PW chars | PW ms |', '|---|---:|---:|',
            ...results.map((r) => `| ${r.name} | ${fmtInt(r.pwChars)} | ${fmtMs(r.pwMs)} |`)].join('\n');
  }
  const head = [
    '| page | PW chars | full chars | full/PW | inter chars | inter/PW | PW ms | brovik ms | brovik/PW ms | since % | stable refs ' +
      '| full ≤ 0.8 | inter ≤ 0.35 | time ≤ 0.5 | since ≤ 10% | stable |',
    '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:-:|:-:|:-:|:-:|:-:|:-:|',
  ];
  const rows = results.map((r) => {
    const full = r.fullChars / r.pwChars;
    const inter = r.interChars / r.pwChars;
    const time = r.fullMs / r.pwMs;
    return `| ${r.name} | ${fmtInt(r.pwChars)} | ${fmtInt(r.fullChars)} | ${full.toFixed(2)} | ${fmtInt(r.interChars)} ` +
      `| ${inter.toFixed(2)} | ${fmtMs(r.pwMs)} | ${fmtMs(r.fullMs)} | ${time.toFixed(2)} | ${r.sincePct.toFixed(1)} ` +
      `| ${r.stable ? 'yes' : 'no'} | ${verdict(full <= 0.8)} | ${verdict(inter <= 0.35)} | ${verdict(time <= 0.5)} ` +
      `| ${verdict(r.sincePct <= 10)} | ${verdict(r.stable)} |`;
  });
  return [...head, ...rows].join('\n');
}

async function main() {
  const only = env.BENCH_PAGES ? env.BENCH_PAGES.split(',') : null;
  const fixtures = PAGES.filter((p) => !only || only.includes(p.name));
  const withBrovik = await brovikHasSnapshot();
  if (!withBrovik) console.error('this brovikd has no snapshot action: measuring Playwright only');

  const browser = await chromium.connectOverCDP('http://127.0.0.1:9222');
  const context = browser.contexts()[0];
  const started = new Date().toISOString().slice(0, 16) + 'Z';
  const pwVersion = JSON.parse(fs.readFileSync(path.join(here, 'node_modules/playwright-core/package.json'))).version;
  const results = [];
  for (const fixture of fixtures) {
    const r = await measure(fixture, context, withBrovik);
    console.error(`${fixture.name}: done`);
    results.push(r);
  }
  const chromiumVersion = browser.version();
  await browser.close();  // over CDP this only disconnects
  agent.destroy();

  const text = [
    '# Page snapshots: brovikd against Playwright\'s AI snapshot',
    '',
    `Written by \`bench/run-snapshot\` (${started}, Chromium ${chromiumVersion}, playwright-core ${pwVersion},`,
    `${runs} rounds per page after 2 warm-up rounds, the p50 of each).`,
    '',
    'Each page of bench/snapshot-pages is open twice in one headless Chromium: in a tab of brovikd',
    '(`open-tab`, `load-url`) and in a Playwright page (`newPage()` of the default context over',
    '`connectOverCDP`). Every round takes, in an order that turns each round, brovikd\'s `snapshot`',
    '(`max-chars` "0"), the same in `mode` "interactive", and Playwright\'s',
    '`page.ariaSnapshot({mode: \'ai\'})`. Characters are the JavaScript length of the outline text',
    '(brovikd\'s `text`); brovikd\'s time is the whole HTTP round trip from node on one keep-alive',
    'connection, Playwright\'s the awaited call.',
    '',
    '- full/PW, inter/PW: characters of brovikd\'s outline over Playwright\'s; brovik/PW ms: the p50s\' ratio (full mode)',
    '- since %: after one field\'s value is set in brovikd\'s tab (news: one text node), the `text` of a',
    '  `snapshot` with `since` the revision taken just before, over that revision\'s full `text`',
    '- stable refs: every full snapshot of the unchanged page gave the same `text`',
    '',
    ...(withBrovik ? [] : ['This daemon has no `snapshot` action: only Playwright\'s side was measured.', '']),
    table(results, withBrovik),
    '',
  ].join('\n');
  fs.writeFileSync(out, text);
  process.stdout.write(text);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// save-state / load-state of 1,000 cookies and ~5 MB of localStorage through brovikd, against a
// minimal raw DevTools client doing the same reads and writes on the same browser.
// Usage: node run.mjs <daemon-port> <rounds> <workdir>   (prints a markdown table)
import http from 'node:http';
import fs from 'node:fs';
import WebSocket from 'ws';

const [daemonPort, rounds, work] = [Number(process.argv[2]), Number(process.argv[3] || 5), process.argv[4]];
const COOKIES = 1000, ITEMS = 48, ITEM_CHARS = 100000; // 4.8 M chars of localStorage

const fixture = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>state</title><p>state fixture</p>');
});
await new Promise(r => fixture.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${fixture.address().port}`;

async function command(action, params = {}, session) {
  const headers = { 'Content-Type': 'application/json' };
  if (session) headers['X-Brovik-Session'] = session;
  const res = await fetch(`http://127.0.0.1:${daemonPort}/command`, {
    method: 'POST', headers, body: JSON.stringify({ action, params }) });
  const body = await res.json();
  if (!body.success) throw new Error(`${action}: ${JSON.stringify(body)}`);
  return body.data;
}
async function daemonPost(path, obj) {
  const res = await fetch(`http://127.0.0.1:${daemonPort}${path}`, { method: 'POST', body: JSON.stringify(obj) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}
async function daemonDelete(path) {
  const res = await fetch(`http://127.0.0.1:${daemonPort}${path}`, { method: 'DELETE' });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
}

// One browser-level DevTools connection, flattened sessions.
const version = await (await fetch('http://127.0.0.1:9222/json/version')).json();
const ws = new WebSocket(version.webSocketDebuggerUrl, { perMessageDeflate: false, maxPayload: 1 << 30 });
await new Promise((r, j) => { ws.once('open', r); ws.once('error', j); });
let nextId = 1;
const pending = new Map(), waiters = [];
ws.on('message', data => {
  const msg = JSON.parse(data);
  if (msg.id) {
    const p = pending.get(msg.id); pending.delete(msg.id);
    msg.error ? p.j(new Error(JSON.stringify(msg.error))) : p.r(msg.result);
  } else {
    for (const w of waiters.slice()) if (w.match(msg)) { waiters.splice(waiters.indexOf(w), 1); w.r(msg); }
  }
});
const cdp = (method, params = {}, sessionId) => new Promise((r, j) => {
  const id = nextId++; pending.set(id, { r, j });
  ws.send(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }));
});
const event = (method, sessionId) => new Promise(r => waiters.push({ match: m => m.method === method && m.sessionId === sessionId, r }));
async function evaluate(expression, sessionId) {
  const out = await cdp('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
  if (out.exceptionDetails) throw new Error(JSON.stringify(out.exceptionDetails));
  return out.result.value;
}

// The browser keeps at most ~180 cookies per site: 100 on the fixture's origin, the rest on nine
// other sites (set by domain; they need not resolve).
const PER_SITE = 100;
const cookieList = Array.from({ length: COOKIES }, (_, i) => {
  const site = Math.floor(i / PER_SITE), c = { name: `c${i}`, value: `v${i}-${'x'.repeat(40)}` };
  return site === 0 ? { ...c, url: `${origin}/` } : { ...c, domain: `site${site}.test`, path: '/' };
});
const fillStorage = `(() => { localStorage.clear(); for (let i = 0; i < ${ITEMS}; i++) localStorage.setItem('k' + i, String(i % 10).repeat(${ITEM_CHARS})); return localStorage.length; })()`;

const median = a => { const s = [...a].sort((x, y) => x - y); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const now = () => performance.now();

// --- brovik: source tab in an isolated session, filled through the daemon ---
await daemonPost('/sessions', { name: 'src', isolated: 'true' });
await command('open-tab', {}, 'src');
await command('load-url', { url: `${origin}/`, timeout: '30' }, 'src');
await command('set-cookies', { cookies: JSON.stringify(cookieList), timeout: '30' }, 'src');
await command('eval-js', { code: fillStorage, timeout: '30' }, 'src');

const bSave = [], bLoad = [];
let saved;
const stateFile = `${work}/brovik-state.json`;
for (let i = 0; i < rounds; i++) {
  fs.rmSync(stateFile, { force: true });
  let t = now();
  saved = await command('save-state', { output: stateFile, timeout: '60' }, 'src');
  bSave.push(now() - t);
}
if (saved.cookies !== COOKIES || saved.origins !== 1) throw new Error(`save-state: ${JSON.stringify(saved)}`);
for (let i = 0; i < rounds; i++) {
  const name = `dst${i}`;
  await daemonPost('/sessions', { name, isolated: 'true' });
  await command('open-tab', {}, name);
  let t = now();
  const loaded = await command('load-state', { input: stateFile, timeout: '60' }, name);
  bLoad.push(now() - t);
  if (loaded.cookies !== COOKIES || loaded.origins !== 1) throw new Error(`load-state: ${JSON.stringify(loaded)}`);
  // check it landed: the loaded session's cookies and storage, read on the origin
  await command('load-url', { url: `${origin}/`, timeout: '30' }, name);
  const got = await command('eval-js', { code: 'localStorage.length + "/" + document.cookie.split("; ").length' }, name);
  if (!String(got).includes(`${ITEMS}/${PER_SITE}`)) throw new Error(`brovik load check: ${got}`);
  await daemonDelete(`/sessions/${name}`);
}

// --- raw DevTools client: its own context, same page, same data ---
async function rawPage(url) {
  const { browserContextId } = await cdp('Target.createBrowserContext', { disposeOnDetach: true });
  const { targetId } = await cdp('Target.createTarget', { url: 'about:blank', browserContextId });
  const { sessionId } = await cdp('Target.attachToTarget', { targetId, flatten: true });
  await cdp('Page.enable', {}, sessionId);
  await cdp('Runtime.enable', {}, sessionId);
  if (url) await navigate(sessionId, url);
  return { browserContextId, targetId, sessionId };
}
async function navigate(sessionId, url) {
  const loaded = event('Page.loadEventFired', sessionId);
  await cdp('Page.navigate', { url }, sessionId);
  await loaded;
}
const src = await rawPage(`${origin}/`);
await cdp('Storage.setCookies', { cookies: cookieList, browserContextId: src.browserContextId });
await evaluate(fillStorage, src.sessionId);

const rSave = [], rLoad = [];
const rawFile = `${work}/raw-state.json`;
for (let i = 0; i < rounds; i++) {
  fs.rmSync(rawFile, { force: true });
  let t = now();
  const { cookies } = await cdp('Storage.getCookies', { browserContextId: src.browserContextId });
  const items = await evaluate('Object.entries(localStorage).map(([name, value]) => ({ name, value }))', src.sessionId);
  const tmp = rawFile + '.tmp';
  fs.writeFileSync(tmp, JSON.stringify({ cookies, origins: [{ origin, localStorage: items }] }), { mode: 0o600 });
  fs.renameSync(tmp, rawFile);
  rSave.push(now() - t);
  if (cookies.length !== COOKIES || items.length !== ITEMS) throw new Error(`raw save: ${cookies.length} ${items.length}`);
}
for (let i = 0; i < rounds; i++) {
  const dst = await rawPage();
  let t = now();
  const state = JSON.parse(fs.readFileSync(rawFile, 'utf8'));
  const cookies = state.cookies.map(({ name, value, domain, path, expires, httpOnly, secure, sameSite }) =>
    ({ name, value, domain, path, expires, httpOnly, secure, ...(sameSite ? { sameSite } : {}) }));
  await cdp('Storage.setCookies', { cookies, browserContextId: dst.browserContextId });
  for (const o of state.origins) {
    await navigate(dst.sessionId, `${o.origin}/`);
    await evaluate(`(items => { for (const { name, value } of items) localStorage.setItem(name, value); })(${JSON.stringify(o.localStorage)})`, dst.sessionId);
  }
  rLoad.push(now() - t);
  const got = await evaluate('localStorage.length + "/" + document.cookie.split("; ").length', dst.sessionId);
  if (got !== `${ITEMS}/${PER_SITE}`) throw new Error(`raw load check: ${got}`);
  await cdp('Target.disposeBrowserContext', { browserContextId: dst.browserContextId });
}
await cdp('Target.disposeBrowserContext', { browserContextId: src.browserContextId });
await daemonDelete('/sessions/src');

const f = x => x.toFixed(1);
const size = fs.statSync(stateFile).size, rawSize = fs.statSync(rawFile).size;
console.log(`| Work (median of ${rounds}) | brovikd ms | raw DevTools ms | brovikd / raw |`);
console.log('|---|---:|---:|---:|');
console.log(`| save-state (file written) | ${f(median(bSave))} | ${f(median(rSave))} | ${(median(bSave) / median(rSave)).toFixed(2)} |`);
console.log(`| load-state into a fresh isolated context | ${f(median(bLoad))} | ${f(median(rLoad))} | ${(median(bLoad) / median(rLoad)).toFixed(2)} |`);
console.log();
console.log(`State: ${COOKIES} cookies (${PER_SITE} per site on ten sites), ${ITEMS} localStorage items of ${ITEM_CHARS} characters on ${origin}; file ${size} bytes (brovikd), ${rawSize} bytes (raw).`);
console.log(`All runs, ms: brovikd save ${bSave.map(f).join(', ')}; load ${bLoad.map(f).join(', ')}; raw save ${rSave.map(f).join(', ')}; load ${rLoad.map(f).join(', ')}.`);
ws.close(); fixture.close();

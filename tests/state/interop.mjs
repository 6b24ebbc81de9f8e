// Saved state between brovikd and playwright-core, both ways, on the same browser:
//   1. a login made in a Playwright context, saved with context.storageState(), loads into a
//      fresh isolated brovikd session with load-state, and its page sees the login;
//   2. a login made in a brovikd session, saved with save-state, opens a Playwright context
//      (browser.newContext({storageState})) whose page sees the login.
// The site is a small server of this script's own on loopback.
//
// usage: node interop.mjs <brovikd URL> <DevTools URL> <scratch directory>
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const [daemon, devtools, scratch] = process.argv.slice(2);

// /login/<who> sets an HttpOnly session cookie and a token in localStorage; /home shows both.
const site = http.createServer((req, res) => {
  const login = req.url.match(/^\/login\/(\w+)$/);
  if (login) {
    res.writeHead(200, {
      'Content-Type': 'text/html',
      'Set-Cookie': [`sid=${login[1]}-sid; Path=/; HttpOnly`, `theme=dark; Path=/; Max-Age=86400`],
    });
    res.end(`<script>localStorage.setItem('token', '${login[1]}-token')</script>in`);
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<p>home</p>');
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${site.address().port}`;

async function command(session, action, params = {}) {
  const reply = await fetch(`${daemon}/command`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Brovik-Session': session },
    body: JSON.stringify({ action, params }),
  });
  const body = await reply.json();
  if (!body.success) throw new Error(`${action}: ${body.error}`);
  return body.data;
}

async function isolatedSession(name) {
  const reply = await fetch(`${daemon}/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, isolated: 'true' }),
  });
  assert.equal(reply.status, 200, await reply.text());
  await command(name, 'open-tab');
}

// What a page of the login's origin sees, and the HttpOnly cookie of the context.
function expectLogin(seen, who) {
  assert.equal(seen.token, `${who}-token`);
  assert.match(seen.cookie, /theme=dark/);
  assert.equal(seen.sid, `${who}-sid`);
}

const browser = await chromium.connectOverCDP(devtools);
let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`state interop: ok   ${name}`);
  } catch (error) {
    failures++;
    console.log(`state interop: FAIL ${name}: ${error.stack || error}`);
  }
}

await check('a Playwright storageState file loads into brovikd', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/login/pw`);
  const file = path.join(scratch, 'from-playwright.json');
  await context.storageState({ path: file });
  await context.close();

  await isolatedSession('from-playwright');
  const loaded = await command('from-playwright', 'load-state', { input: file });
  assert.equal(loaded.origins, 1);
  await command('from-playwright', 'load-url', { url: `${origin}/home` });
  const token = await command('from-playwright', 'eval-js', { code: "localStorage.getItem('token')" });
  const cookie = await command('from-playwright', 'eval-js', { code: 'document.cookie' });
  const cookies = await command('from-playwright', 'get-cookies');
  const sid = cookies.find((c) => c.name === 'sid');
  expectLogin({ token, cookie, sid: sid && sid.value }, 'pw');
  assert.equal(sid.httpOnly, true);
  await fetch(`${daemon}/sessions?name=from-playwright`, { method: 'DELETE' });
});

await check('a brovikd save-state file opens a Playwright context', async () => {
  await isolatedSession('to-playwright');
  await command('to-playwright', 'load-url', { url: `${origin}/login/bv` });
  const file = path.join(scratch, 'from-brovik.json');
  await command('to-playwright', 'save-state', { output: file });
  await fetch(`${daemon}/sessions?name=to-playwright`, { method: 'DELETE' });

  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  // The same keys, in the same places, as Playwright's own file.
  const theirs = JSON.parse(fs.readFileSync(path.join(scratch, 'from-playwright.json'), 'utf8'));
  assert.deepEqual(Object.keys(saved).sort(), Object.keys(theirs).sort());
  assert.deepEqual(Object.keys(saved.cookies[0]).sort(), Object.keys(theirs.cookies[0]).sort());
  assert.deepEqual(Object.keys(saved.origins[0]).sort(), Object.keys(theirs.origins[0]).sort());

  const context = await browser.newContext({ storageState: file });
  const page = await context.newPage();
  await page.goto(`${origin}/home`);
  const seen = await page.evaluate(() => ({
    token: localStorage.getItem('token'),
    cookie: document.cookie,
  }));
  const sid = (await context.cookies()).find((c) => c.name === 'sid');
  expectLogin({ ...seen, sid: sid && sid.value }, 'bv');
  assert.equal(sid.httpOnly, true);
  await context.close();
});

await browser.close();
site.close();
if (failures) process.exit(1);
console.log('state interop: all checks passed');

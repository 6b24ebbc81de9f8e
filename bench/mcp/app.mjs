// The shop of bench/mcp/shop.mjs as a small site on a free port of 127.0.0.1 (printed once it
// listens): GET /signin (which also signs out, so every run signs in for real), POST /signin,
// /orders and /orders/<id> for a signed-in browser only, /invoices/invoice-<id>.txt as an
// attachment.
//   node app.mjs
import http from 'node:http';
import { USER, byId, invoice, invoiceName, orderPage, ordersPage, signinPage } from './shop.mjs';

const SESSION = 'sid=ann-7f3a';

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const signedIn = (req.headers.cookie || '').split(/;\s*/).includes(SESSION);
  if (url.pathname === '/signin' && req.method === 'POST') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const form = new URLSearchParams(body);
      if (form.get('email') === USER.email && form.get('password') === USER.password)
        send(res, 303, '', { Location: '/orders', 'Set-Cookie': `${SESSION}; Path=/; HttpOnly; SameSite=Lax` });
      else
        send(res, 200, signinPage(true));
    });
    return;
  }
  if (req.method !== 'GET') return send(res, 405, '');
  if (url.pathname === '/' || url.pathname === '/signin')
    return send(res, 200, signinPage(false), { 'Set-Cookie': 'sid=; Path=/; Max-Age=0' });
  if (!signedIn) return send(res, 303, '', { Location: '/signin' });
  if (url.pathname === '/orders') return send(res, 200, ordersPage());
  let m = url.pathname.match(/^\/orders\/(\d+)$/);
  if (m && byId(m[1])) return send(res, 200, orderPage(byId(m[1])));
  m = url.pathname.match(/^\/invoices\/invoice-(\d+)\.txt$/);
  if (m && byId(m[1])) {
    const order = byId(m[1]);
    return send(res, 200, invoice(order), {
      'Content-Type': 'text/plain; charset=utf-8',
      'Content-Disposition': `attachment; filename="${invoiceName(order)}"`,
    });
  }
  send(res, 404, '<!DOCTYPE html><title>Not found</title><h1>Not found</h1>');
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));

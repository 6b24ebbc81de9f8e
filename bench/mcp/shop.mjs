// The agent task's shop: 200 orders made by a fixed-seed generator (the same on every run), and
// the pages an agent goes through: sign in, the orders table, an order with its line items, its
// invoice as a download. bench/mcp/app.mjs serves them; bench/mcp/run.mjs checks the agents'
// answers against the same data.
const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

function seq(seed) {
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return (state >> 8) % n;
  };
  return { next, pick: (items) => items[next(items.length)] };
}

const FIRST = ['Ann', 'Ben', 'Chloe', 'Dev', 'Elena', 'Grace', 'Hugo', 'Ines', 'Jon', 'Maya', 'Nils', 'Olga', 'Rosa', 'Sam', 'Tara', 'Wes', 'Zoe'];
const LAST = ['Adams', 'Brown', 'Chen', 'Diaz', 'Fischer', 'Kim', 'Lopez', 'Müller', 'Novak', 'Patel', 'Rossi', 'Silva', 'Ueda', 'Varga', 'Wong'];
const STATUSES = ['Pending', 'Paid', 'Shipped', 'Delivered', 'Cancelled'];
const PRODUCTS = [
  ['Walnut desk organiser', 'WD-2041', 3450], ['Linen notebook, A5', 'LN-0105', 1290], ['Brass pen', 'BP-0730', 2400],
  ['Desk lamp, matte black', 'DL-1180', 6900], ['Cable tray', 'CT-0420', 1875], ['Monitor riser', 'MR-3300', 4599],
  ['Felt desk mat', 'FM-0912', 2750], ['Wireless charger', 'WC-5510', 3999], ['Letter tray, oak', 'LT-2207', 3125],
  ['Mechanical pencil set', 'MP-0318', 1599], ['Notebook refills (3)', 'NR-0106', 990], ['Headphone stand', 'HS-4402', 2999],
];
const CITIES = ['Leeds', 'Porto', 'Ghent', 'Graz', 'Turku', 'Lyon', 'Bergen', 'Kraków'];

export const USER = { email: 'ann.lee@example.org', password: 'fixture-pass-7' };
export const FIRST_ID = 1001;
export const COUNT = 200;

const money = (cents) => `$${(cents / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

function makeOrders() {
  const r = seq(23);
  const orders = [];
  for (let i = 0; i < COUNT; i++) {
    const id = FIRST_ID + COUNT - 1 - i;  // newest first
    const first = r.pick(FIRST);
    const last = r.pick(LAST);
    const day = new Date(Date.UTC(2026, 11, 31) - (i * 9 + r.next(9)) * 3600e3 * 5);
    const items = [];
    const n = 1 + r.next(4);
    for (let k = 0; k < n; k++) {
      const [name, sku, price] = PRODUCTS[r.next(PRODUCTS.length)];
      if (items.some((it) => it.sku === sku)) continue;
      items.push({ name, sku, price, qty: 1 + r.next(3) });
    }
    const subtotal = items.reduce((s, it) => s + it.price * it.qty, 0);
    const shipping = subtotal >= 10000 ? 0 : 595;
    const tax = Math.round(subtotal * 0.2);
    orders.push({
      id, customer: `${first} ${last}`, email: `${first.toLowerCase()}.${last.toLowerCase().replace('ü', 'ue')}@example.net`,
      date: day.toISOString().slice(0, 10), status: r.pick(STATUSES), city: r.pick(CITIES),
      items, subtotal, shipping, tax, total: subtotal + shipping + tax,
    });
  }
  return orders;
}

export const ORDERS = makeOrders();
export const byId = (id) => ORDERS.find((o) => o.id === Number(id));
export const totalText = (order) => money(order.total);

export function invoiceName(order) {
  return `invoice-${order.id}.txt`;
}

export function invoice(order) {
  const lines = [
    'Northwind Desk Supply Ltd - INVOICE',
    `Invoice: INV-${order.id}`,
    `Order: #${order.id}    Date: ${order.date}`,
    `Bill to: ${order.customer} <${order.email}>, ${order.city}`,
    '',
    ...order.items.map((it) => `${it.sku}  ${it.name.padEnd(24)} ${String(it.qty).padStart(2)} x ${money(it.price).padStart(9)}  ${money(it.price * it.qty).padStart(10)}`),
    '',
    `Subtotal ${money(order.subtotal).padStart(10)}`,
    `Shipping ${money(order.shipping).padStart(10)}`,
    `VAT 20%  ${money(order.tax).padStart(10)}`,
    `Total    ${money(order.total).padStart(10)}`,
    '',
  ];
  return lines.join('\n');
}

const STYLE = `*{box-sizing:border-box}body{margin:0;font:15px/1.5 system-ui,sans-serif;color:#1d2330}
a{color:#0b57d0;text-decoration:none}.sr-only{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0,0,0,0)}
header{display:flex;align-items:center;gap:24px;padding:12px 24px;border-bottom:1px solid #e3e6ea}
header .brand{font-weight:700;color:inherit}header nav ul{display:flex;gap:16px;list-style:none;margin:0;padding:0}
.user{margin-left:auto}main{padding:0 24px}.filters{display:flex;gap:12px;align-items:end;margin:12px 0}
table{border-collapse:collapse;width:100%;font-size:14px}td,th{border-bottom:1px solid #e3e6ea;padding:4px 8px;text-align:left}
.num{text-align:right}.status{border-radius:10px;padding:0 8px;background:#eef}footer{margin-top:40px;padding:24px;background:#f4f6f8;font-size:13px}
.card{max-width:380px;margin:60px auto;padding:24px;border:1px solid #e3e6ea;border-radius:10px}label{display:block;margin-top:12px}
input,select,button{font:inherit}.btn{border:1px solid #0b57d0;background:#0b57d0;color:#fff;border-radius:6px;padding:6px 14px;margin-top:16px}`;

function page(title, body, signedIn) {
  const nav = signedIn
    ? `<header><a class="brand" href="/orders">Northwind Desk Supply</a>
<nav aria-label="Main"><ul><li><a href="/dashboard">Dashboard</a></li><li><a href="/orders" aria-current="page">Orders</a></li><li><a href="/customers">Customers</a></li><li><a href="/products">Products</a></li><li><a href="/reports">Reports</a></li></ul></nav>
<div class="user"><span>Ann Lee</span> · <a href="/signin">Sign out</a></div></header>`
    : '<header><a class="brand" href="/">Northwind Desk Supply</a></header>';
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>${esc(title)} · Northwind Desk Supply</title><link rel="icon" href="data:,"><style>${STYLE}</style></head>
<body>${nav}
<main>${body}</main>
<footer><p>© 2026 Northwind Desk Supply Ltd · <a href="/help">Help</a> · <a href="/privacy">Privacy</a> · <a href="/terms">Terms</a></p></footer>
</body></html>`;
}

export function signinPage(failed) {
  return page('Sign in', `<div class="card"><h1>Sign in</h1>
${failed ? '<p role="alert">Wrong email or password.</p>' : ''}<form method="post" action="/signin">
<label for="email">Email</label><input id="email" name="email" type="email" autocomplete="username" required>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password" required>
<label><input type="checkbox" name="remember"> Keep me signed in</label>
<button class="btn" type="submit">Sign in</button>
</form><p><a href="/reset">Forgot your password?</a></p></div>`, false);
}

export function ordersPage() {
  const rows = ORDERS.map((o) => `<tr id="order-${o.id}"><td><input type="checkbox" aria-label="Select order #${o.id}"></td><td>#${o.id}</td>` +
    `<td>${esc(o.customer)}</td><td><time datetime="${o.date}">${o.date}</time></td><td><span class="status">${o.status}</span></td>` +
    `<td class="num">${money(o.total)}</td><td><a href="/orders/${o.id}">Open</a></td></tr>`).join('\n');
  return page('Orders', `<h1>Orders</h1>
<form class="filters" role="search" onsubmit="return false">
<div><label for="q">Search orders</label><input id="q" type="search" placeholder="Order number or customer"></div>
<div><label for="status">Status</label><select id="status"><option>All</option>${STATUSES.map((s) => `<option>${s}</option>`).join('')}</select></div>
<div><label for="from">From</label><input id="from" type="date"></div><div><label for="to">To</label><input id="to" type="date"></div>
<button class="btn" type="submit">Apply</button></form>
<p role="status">${COUNT} orders</p>
<table><caption class="sr-only">Orders, newest first</caption>
<thead><tr><th scope="col"><input type="checkbox" aria-label="Select all orders"></th><th scope="col">Order</th><th scope="col">Customer</th><th scope="col">Date</th><th scope="col">Status</th><th scope="col" class="num">Total</th><th scope="col"><span class="sr-only">Actions</span></th></tr></thead>
<tbody>
${rows}
</tbody></table>`, true);
}

export function orderPage(o) {
  const items = o.items.map((it) => `<tr><td>${esc(it.name)}</td><td>${it.sku}</td><td class="num">${it.qty}</td><td class="num">${money(it.price)}</td><td class="num">${money(it.price * it.qty)}</td></tr>`).join('\n');
  return page(`Order #${o.id}`, `<nav aria-label="Breadcrumb"><a href="/orders">Orders</a> › #${o.id}</nav>
<h1>Order #${o.id}</h1>
<p>Placed on <time datetime="${o.date}">${o.date}</time> by ${esc(o.customer)} (${esc(o.email)}) · Status: <span class="status">${o.status}</span></p>
<section aria-labelledby="ship"><h2 id="ship">Shipping</h2><p>${esc(o.customer)}, 12 Market Street, ${o.city}</p></section>
<section aria-labelledby="items"><h2 id="items">Items</h2>
<table><thead><tr><th scope="col">Product</th><th scope="col">SKU</th><th scope="col" class="num">Qty</th><th scope="col" class="num">Price</th><th scope="col" class="num">Amount</th></tr></thead>
<tbody>
${items}
</tbody>
<tfoot><tr><th scope="row" colspan="4">Subtotal</th><td class="num">${money(o.subtotal)}</td></tr>
<tr><th scope="row" colspan="4">Shipping</th><td class="num">${money(o.shipping)}</td></tr>
<tr><th scope="row" colspan="4">VAT 20%</th><td class="num">${money(o.tax)}</td></tr>
<tr><th scope="row" colspan="4">Total</th><td class="num">${money(o.total)}</td></tr></tfoot></table></section>
<p><a href="/invoices/${invoiceName(o)}">Invoice</a> · <a href="/orders">Back to orders</a></p>`, true);
}

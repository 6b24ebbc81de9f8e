// The page side of outlines: the script that walks one document and writes its outline, and the
// one that finds a ref's element again. Both run in the daemon's isolated world, where the page's
// scripts cannot reach the registry of refs or replace the built-ins they use.
#include "daemon/cdp/outline.h"

namespace brovik::cdp::detail {

// (o, root) => {text, next, cut, frames, url, title}
//
// o: {book, next, mode, depth, boxes, indent, ox, oy, maxChars, maxNodes, budgetMs}
// Writes one line per meaningful node, two spaces per level from `o.indent`. Each iframe gets a
// line and below it a placeholder line "\u0001<i>" for the daemon to put the frame's own
// outline in; `frames[i]` is where that frame's viewport sits, in the tab's CSS pixels, and the
// iframe's ref. Elements
// that get a ref keep it for the life of their document: the registry `globalThis[o.book]`
// maps them both ways, and new ones are numbered from `o.next` (`next` is the number after the
// last one given). Stops at `maxChars` characters, `maxNodes` elements or after `budgetMs`
// milliseconds, with `cut` set.
const std::string_view kOutlineScript = R"js(function outline(o, root) {
  let reg = globalThis[o.book];
  if (!reg) {
    reg = { byEl: new WeakMap(), byRef: new Map(), frames: [] };
    reg.gone = new FinalizationRegistry((n) => {
      const held = reg.byRef.get(n);
      if (held && !held.deref()) reg.byRef.delete(n);
    });
    Object.defineProperty(globalThis, o.book, { value: reg });
  }
  reg.outline = outline;  // for kOutlineAgainScript
  reg.frames = [];
  let next = o.next;
  const refOf = (el) => {
    let n = reg.byEl.get(el);
    if (n === undefined) {
      n = next++;
      reg.byEl.set(el, n);
      reg.byRef.set(n, new WeakRef(el));
      reg.gone.register(el, n);
    }
    return 'e' + n;
  };

  const interactiveMode = o.mode === 'interactive';
  const NAME_MAX = 100, TEXT_MAX = 250;
  const squash = (s) => s.replace(/\s+/g, ' ').trim();
  const shorten = (s, max) => (s.length > max ? s.slice(0, max - 1).trimEnd() + '\u2026' : s);
  const quote = (s) => '"' + s.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';

  const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK', 'TITLE',
                        'BASE', 'DATALIST', 'PARAM', 'SOURCE', 'TRACK', 'OBJECT', 'EMBED', 'MAP']);
  const ACTING = new Set(['link', 'button', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'combobox', 'textbox', 'searchbox', 'slider',
    'spinbutton', 'treeitem', 'listbox', 'option', 'gridcell', 'clickable']);
  const FROM_CONTENT = new Set(['button', 'link', 'heading', 'cell', 'columnheader', 'rowheader',
    'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
    'option', 'treeitem', 'tooltip', 'gridcell', 'clickable', 'caption', 'legend']);
  // Roles whose elements an interactive outline keeps to say where the controls are.
  const CONTEXT = new Set(['heading', 'dialog', 'alertdialog', 'row', 'iframe']);
  const SECTIONING = 'article,aside,main,nav,section';

  const inputRole = (el) => {
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    switch (type) {
      case 'hidden': return '';
      case 'button': case 'submit': case 'reset': case 'image': case 'file': case 'color':
        return 'button';
      case 'checkbox': return el.getAttribute('role') === 'switch' ? 'switch' : 'checkbox';
      case 'radio': return 'radio';
      case 'range': return 'slider';
      case 'number': return 'spinbutton';
      case 'search': return el.hasAttribute('list') ? 'combobox' : 'searchbox';
      default: return el.hasAttribute('list') ? 'combobox' : 'textbox';
    }
  };
  // The element's role; '' for one that only groups its content (its children stand in for it),
  // null for one that shows nothing.
  const roleOf = (el, tag) => {
    const given = (el.getAttribute('role') || '').trim().split(/\s+/)[0].toLowerCase();
    if (given && given !== 'presentation' && given !== 'none' && given !== 'generic') return given;
    if (given) return '';
    switch (tag) {
      case 'A': case 'AREA': return el.hasAttribute('href') ? 'link' : '';
      case 'BUTTON': case 'SUMMARY': return 'button';
      case 'INPUT': return inputRole(el) || null;
      case 'TEXTAREA': return 'textbox';
      case 'SELECT': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'OPTION': return 'option';
      case 'OPTGROUP': return 'group';
      case 'IMG': return el.getAttribute('alt') === '' ? null : 'img';
      case 'H1': case 'H2': case 'H3': case 'H4': case 'H5': case 'H6': return 'heading';
      case 'P': return 'paragraph';
      case 'UL': case 'OL': case 'MENU': return 'list';
      case 'LI': return 'listitem';
      case 'DT': return 'term';
      case 'DD': return 'definition';
      case 'TABLE': return 'table';
      case 'TR': return 'row';
      case 'TD': return 'cell';
      case 'TH': return el.getAttribute('scope') === 'row' ? 'rowheader' : 'columnheader';
      case 'NAV': return 'navigation';
      case 'MAIN': return 'main';
      case 'ASIDE': return 'complementary';
      case 'HEADER': return el.parentElement && el.parentElement.closest(SECTIONING) ? '' : 'banner';
      case 'FOOTER':
        return el.parentElement && el.parentElement.closest(SECTIONING) ? '' : 'contentinfo';
      case 'FORM': return 'form';
      case 'SECTION':
        return el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') ? 'region' : '';
      case 'ARTICLE': return 'article';
      case 'DIALOG': return 'dialog';
      case 'FIELDSET': case 'DETAILS': return 'group';
      case 'LEGEND': case 'CAPTION': case 'FIGCAPTION':
        // They name their group, table or figure.
        return el.parentElement && /^(FIELDSET|TABLE|FIGURE)$/.test(el.parentElement.tagName) ? null : '';
      case 'HR': return 'separator';
      case 'PROGRESS': return 'progressbar';
      case 'METER': return 'meter';
      case 'BLOCKQUOTE': return 'blockquote';
      case 'FIGURE': return 'figure';
      case 'IFRAME': case 'FRAME': return 'iframe';
      case 'OUTPUT': return 'status';
      case 'PRE': return 'code';
    }
    if (el.isContentEditable && (!el.parentElement || !el.parentElement.isContentEditable))
      return 'textbox';
    return '';
  };

  const textOfIds = (el, ids) => {
    const doc = el.getRootNode();
    const parts = [];
    for (const id of ids.split(/\s+/)) {
      const target = id && (doc.getElementById ? doc.getElementById(id) : null);
      if (target) parts.push(target.getAttribute('aria-label') || target.textContent || '');
    }
    return squash(parts.join(' '));
  };
  // The accessible name from the element's own attributes and relations; '' when it comes from
  // its content (filled in from the walk) or it has none.
  const ownName = (el, tag, role) => {
    const by = el.getAttribute('aria-labelledby');
    if (by) { const n = textOfIds(el, by); if (n) return n; }
    const label = el.getAttribute('aria-label');
    if (label && label.trim()) return squash(label);
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || tag === 'METER' ||
        tag === 'PROGRESS' || tag === 'OUTPUT') {
      const type = (el.getAttribute('type') || '').toLowerCase();
      if (tag === 'INPUT' && (type === 'button' || type === 'submit' || type === 'reset'))
        return squash(el.value || (type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : ''));
      if (tag === 'INPUT' && type === 'image') return squash(el.getAttribute('alt') || '');
      if (el.labels && el.labels.length) {
        const n = squash(Array.from(el.labels, (l) => l.textContent).join(' '));
        if (n) return n;
      }
    }
    if (tag === 'IMG' || tag === 'AREA') { const alt = el.getAttribute('alt'); if (alt) return squash(alt); }
    if (tag === 'FIELDSET') { const l = el.querySelector(':scope > legend'); if (l) return squash(l.textContent); }
    if (tag === 'TABLE') { const c = el.querySelector(':scope > caption'); if (c) return squash(c.textContent); }
    if (tag === 'FIGURE') { const c = el.querySelector(':scope > figcaption'); if (c) return squash(c.textContent); }
    if (FROM_CONTENT.has(role)) return '';
    const title = el.getAttribute('title');
    if (title && title.trim()) return squash(title);
    const holder = el.getAttribute('placeholder');
    if (holder && holder.trim() && (role === 'textbox' || role === 'searchbox' || role === 'combobox'))
      return squash(holder);
    return '';
  };

  const valueOf = (el, tag, role) => {
    if (tag === 'INPUT') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      if (type === 'checkbox' || type === 'radio' || type === 'button' || type === 'submit' ||
          type === 'reset' || type === 'image' || type === 'color') return '';
      if (type === 'password') return el.value ? '\u2022\u2022\u2022\u2022' : '';
      if (type === 'file') return el.files && el.files.length ? Array.from(el.files, (f) => f.name).join(', ') : '';
      return el.value;
    }
    if (tag === 'TEXTAREA') return el.value;
    if (tag === 'SELECT') return Array.from(el.selectedOptions, (opt) => squash(opt.textContent)).join(', ');
    if (role === 'textbox' && el.isContentEditable) return squash(el.textContent);
    if (role === 'slider' || role === 'spinbutton' || role === 'progressbar' || role === 'meter') {
      const v = el.getAttribute('aria-valuetext') || el.getAttribute('aria-valuenow');
      if (v) return v;
      if (tag === 'PROGRESS' || tag === 'METER') return String(el.value);
    }
    return '';
  };

  const statesOf = (el, tag, role) => {
    let s = '';
    if (role === 'heading') {
      const level = el.getAttribute('aria-level') || (/^H[1-6]$/.test(tag) ? tag[1] : '');
      if (level) s += ' [level=' + level + ']';
    }
    const checked = el.getAttribute('aria-checked');
    if (tag === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio')) {
      if (el.indeterminate) s += ' [checked=mixed]';
      else if (el.checked) s += ' [checked]';
    } else if (checked === 'true') s += ' [checked]';
    else if (checked === 'mixed') s += ' [checked=mixed]';
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') s += ' [disabled]';
    const expanded = el.getAttribute('aria-expanded');
    if (expanded === 'true' || (tag === 'DETAILS' && el.open)) s += ' [expanded]';
    if ((tag === 'OPTION' && el.selected) || el.getAttribute('aria-selected') === 'true')
      s += ' [selected]';
    const pressed = el.getAttribute('aria-pressed');
    if (pressed === 'true') s += ' [pressed]';
    if (el.required || el.getAttribute('aria-required') === 'true') s += ' [required]';
    return s;
  };

  const acting = (item) => ACTING.has(item.role) && !(item.tag === 'OPTION' && item.el.closest('select'));
  const hasActing = (kids) =>
    kids.some((k) => k.text === undefined && (k.acts || acting(k) || k.frame !== undefined));

  // ---- the walk: a tree of items, each {line parts, kids} or a text run {text} ----
  // The walk has the first half of the time, the lines all of it: what is left goes to the
  // answer's way back.
  const begun = performance.now(), until = begun + o.budgetMs / 2, linesUntil = begun + o.budgetMs;
  // `stopped`: the walk gave up at a limit; `cut`: so did the lines, or the walk did.
  let nodes = 0, stopped = false, cut = false;
  const over = () => {
    if (stopped) return true;
    if (++nodes > o.maxNodes || ((nodes & 255) === 0 && performance.now() > until)) stopped = true;
    return stopped;
  };

  // The child nodes an element shows: a shadow root's instead of its own, a slot's assigned
  // nodes (or its fallback content).
  const shownChildren = (el) => {
    if (el.shadowRoot) return el.shadowRoot.childNodes;
    if (el.tagName === 'DETAILS' && !el.open) {  // only its summary shows
      const summary = el.querySelector(':scope > summary');
      return summary ? [summary] : [];
    }
    if (el.tagName === 'SLOT') {
      const assigned = el.assignedNodes({ flatten: true });
      return assigned.length ? assigned : el.childNodes;
    }
    return el.childNodes;
  };

  const pushText = (into, text) => {
    if (!text) return;
    const last = into[into.length - 1];
    if (last && last.text !== undefined) last.text += ' ' + text;
    else into.push({ text });
  };

  let quiet = 0;  // inside labels of controls
  // Adds what `node` shows to `into`; `pointer` is whether the parent has a pointer cursor.
  const walk = (node, into, pointer, visible) => {
    if (node.nodeType === 3) {
      if (visible && !quiet) pushText(into, squash(node.nodeValue));
      return;
    }
    if (node.nodeType === 11) {  // a shadow root
      for (const child of node.childNodes) walk(child, into, pointer, visible);
      return;
    }
    if (node.nodeType !== 1 || SKIP.has(node.tagName) || over()) return;
    const el = node, tag = el.tagName;
    if (el.getAttribute('aria-hidden') === 'true' || el.hasAttribute('inert')) return;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.contentVisibility === 'hidden') return;
    const shows = style.visibility === 'visible';
    let role = roleOf(el, tag);
    if (role === null) return;
    if (tag === 'svg' || tag === 'SVG' || el instanceof SVGElement) {
      if (!(el instanceof SVGSVGElement)) return;
      const n = ownName(el, tag, 'img');
      if (!n) return;
      role = 'img';
    }
    const hand = style.cursor === 'pointer';
    if (!role && (el.hasAttribute('onclick') || (el.tabIndex >= 0 && el.hasAttribute('tabindex')) ||
                  (hand && !pointer)))
      role = 'clickable';
    const needBox = role || style.overflow !== 'visible' || o.boxes;
    let box = null;
    if (needBox) {
      box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0 && (style.overflow !== 'visible' || !el.firstChild))
        return;
    }
    if (!role) {
      // A label's text names its control: it has no lines of its own.
      const names = tag === 'LABEL' && el.control;
      if (names) quiet++;
      for (const child of shownChildren(el)) walk(child, into, hand, shows);
      if (names) quiet--;
      if (tag === 'BR') pushText(into, '');
      return;
    }
    const item = { el, tag, role, shows, box, kids: [] };
    if (role === 'iframe') {
      item.frame = reg.frames.length;
      reg.frames.push(el);
      const inner = el.getBoundingClientRect();
      item.at = { x: o.ox + inner.left + el.clientLeft + parseFloat(style.paddingLeft || 0),
                  y: o.oy + inner.top + el.clientTop + parseFloat(style.paddingTop || 0) };
    } else if (tag !== 'TEXTAREA' && tag !== 'INPUT' && role !== 'textbox' && role !== 'searchbox') {
      const outer = quiet;  // a link in a label has a name of its own
      quiet = 0;
      for (const child of shownChildren(el)) walk(child, item.kids, hand, shows);
      quiet = outer;
      item.acts = hasActing(item.kids);
    }
    into.push(item);
  };

  const start = root || document.body || document.documentElement;
  const top = [];
  if (start) walk(start, top, false, true);

  // ---- names, pruning and lines ----
  // The text of the items, enough of it for a name.
  const contentOf = (kids) => {
    let s = '';
    const add = (items) => {
      for (const k of items) {
        if (s.length > NAME_MAX * 2) return;
        if (k.text !== undefined) s += ' ' + k.text;
        else if (k.name) s += ' ' + k.name;
        else add(k.kids);
      }
    };
    add(kids);
    return squash(s);
  };

  const lines = [];
  let chars = 0;
  const frames = [];
  // Headings an interactive outline shows only once a control follows them (before the next
  // heading of their level or above).
  let headings = [];
  const emit = (depth, text) => {
    if (cut) return false;
    if (headings.length) {
      const waiting = headings;
      headings = [];
      for (const h of waiting) if (!emit(h.depth, h.text)) return false;
    }
    const line = '  '.repeat(depth) + text;
    if (chars + line.length + 1 > o.maxChars ||
        ((lines.length & 255) === 255 && performance.now() > linesUntil)) {
      cut = true;
      return false;
    }
    chars += line.length + 1;
    lines.push(line);
    return true;
  };
  const boxText = (b) => ' [box=' + Math.round(b.left + o.ox) + ',' + Math.round(b.top + o.oy) + ',' +
                         Math.round(b.width) + ',' + Math.round(b.height) + ']';

  // Each item's line and, when it has a name from its content that says all its kids say, no
  // lines for those kids.
  const lineOf = (item, kids) => {
    const { el, tag, role } = item;
    let name = ownName(el, tag, role);
    let shown = kids;
    // A name from the content, or one that replaces it (an icon's label), says what its text
    // would: only what can be acted on stays below it.
    let said = name;  // what the line shows as its name
    if (FROM_CONTENT.has(role)) {
      shown = kids.filter((k) => k.text === undefined && (acting(k) || k.acts || k.frame !== undefined));
      if (!name) {
        name = contentOf(kids);
        // A heading that is one link: the link's line says the name.
        said = shown.length && contentOf(shown) === name ? '' : name;
      }
    }
    item.name = name;
    let head = '- ' + role;
    if (said) head += ' ' + quote(shorten(said, NAME_MAX));
    head += statesOf(el, tag, role);
    if (acting(item) || role === 'iframe' || role === 'dialog' || role === 'alertdialog' ||
        role === 'form' || role === 'table' || role === 'list' || role === 'main' ||
        role === 'navigation' || role === 'region' || role === 'article' || role === 'tabpanel' ||
        role === 'menu' || role === 'menubar' || role === 'tablist' || role === 'grid' ||
        role === 'tree' || role === 'banner' || role === 'contentinfo' || role === 'complementary')
      head += ' [ref=' + refOf(el) + ']';
    if (o.boxes && item.box) head += boxText(item.box);
    if (role === 'link') { const href = el.getAttribute('href'); if (href) head += ' ' + href; }
    let value = valueOf(el, tag, role);
    if (value) value = shorten(squash(String(value)), TEXT_MAX);
    return { head, value, shown };
  };

  // A row whose cells hold only text is one line: "- row: a | b | c".
  const isCell = (k) => k.role === 'cell' || k.role === 'columnheader' || k.role === 'rowheader';
  const plainRow = (item) => item.role === 'row' && item.kids.length > 0 &&
    item.kids.every((k) => k.text !== undefined || (isCell(k) && !hasActing(k.kids) && !ownName(k.el, k.tag, k.role)));
  // The one control a cell holds and nothing else (an "Open" link), named by its text alone.
  const cellControl = (k) => {
    if (!isCell(k) || ownName(k.el, k.tag, k.role) || k.kids.length !== 1) return null;
    const c = k.kids[0];
    if (c.text !== undefined || !acting(c) || c.frame !== undefined) return null;
    return c.kids.every((x) => x.text !== undefined) ? c : null;
  };
  // A row of such cells and text cells is one line too, each control in its own line's form:
  // "- row: #1137 | Ann | link "Open" [ref=e9] /orders/1137". Its texts are cut one by one, so
  // no cut falls inside a control's ref.
  const controlRow = (item) => item.role === 'row' && hasActing(item.kids) &&
    item.kids.every((k) => k.text !== undefined || cellControl(k) ||
                           (isCell(k) && !hasActing(k.kids) && !ownName(k.el, k.tag, k.role)));

  const write = (items, depth) => {
    for (const item of items) {
      if (cut) return;
      if (item.text !== undefined) {
        if (!interactiveMode) emit(depth, '- text: ' + shorten(item.text, TEXT_MAX));
        continue;
      }
      if (interactiveMode && !acting(item) && !CONTEXT.has(item.role)) {
        write(item.kids, depth);
        continue;
      }
      if (interactiveMode && item.role === 'row' && !hasActing(item.kids)) continue;
      if (!item.shows && !item.kids.length) continue;
      if (controlRow(item)) {
        const cells = item.kids.map((k) => {
          if (k.text !== undefined) return shorten(k.text, NAME_MAX);
          const c = cellControl(k);
          return c ? lineOf(c, c.kids).head.slice(2) : shorten(contentOf(k.kids), NAME_MAX);
        });
        emit(depth, '- row' + (o.boxes && item.box ? boxText(item.box) : '') + ': ' + cells.join(' | '));
        continue;
      }
      if (plainRow(item)) {
        const cells = item.kids.map((k) => (k.text !== undefined ? k.text : contentOf(k.kids)));
        const head = '- row' + (o.boxes && item.box ? boxText(item.box) : '');
        emit(depth, head + ': ' + shorten(cells.join(' | '), TEXT_MAX * 2));
        continue;
      }
      const { head, value, shown } = lineOf(item, item.kids);
      if (item.frame !== undefined) {
        if (!emit(depth, head + ':')) return;
        frames.push({ index: item.frame, x: item.at.x, y: item.at.y, ref: reg.byEl.get(item.el) });
        emit(depth + 1, '\u0001' + item.frame);
        continue;
      }
      // An element that says nothing (an empty paragraph) leaves no line.
      if (!item.name && !value && !shown.length && !acting(item) && item.role !== 'separator')
        continue;
      if (interactiveMode && item.role === 'heading') {
        // A heading that holds its link or button needs no line: theirs names it.
        if (shown.length) { write(shown, depth); continue; }
        const level = Number((/\[level=(\d+)\]/.exec(head) || [0, 9])[1]);
        headings = headings.filter((h) => h.level < level);
        headings.push({ depth, level, text: head.replace(/ \[level=\d+\]/, '') });
        continue;
      }
      const kids = shown;
      if (o.depth > 0 && depth + 1 >= o.depth && kids.length) {
        emit(depth, head + (value ? ': ' + value : '') + ' \u2026');
        continue;
      }
      // A single run of text below an element goes on its line.
      if (!value && kids.length === 1 && kids[0].text !== undefined) {
        if (interactiveMode) emit(depth, head);
        else emit(depth, head + ': ' + shorten(kids[0].text, TEXT_MAX));
        continue;
      }
      const below = interactiveMode ? kids.filter((k) => k.text === undefined) : kids;
      if (!below.length) { emit(depth, head + (value ? ': ' + value : '')); continue; }
      if (value) { emit(depth, head + ': ' + value); }
      else if (!emit(depth, head + ':')) return;
      write(below, depth + 1);
    }
  };
  write(top, o.indent);
  cut = cut || stopped;

  return { text: lines.join('\n'), next, cut, frames,
           url: location.href, title: document.title };
})js";

// The outline script once it has run in the document: without its text.
const std::string_view kOutlineAgainScript = R"js((o, root) => {
  const reg = globalThis[o.book];
  return reg && reg.outline ? reg.outline(o, root) : null;
})js";

// (book, n) => the element of ref n in this document, or why not: 'gone'.
const std::string_view kRefScript = R"js((book, n) => {
  const reg = globalThis[book];
  const held = reg && reg.byRef.get(n);
  const el = held && held.deref();
  if (!el || !el.isConnected) return 'gone';
  return el;
})js";

// (i) => the iframe element of placeholder i of the last outline of this document.
const std::string_view kFrameElementScript = R"js((book, i) => {
  const reg = globalThis[book];
  return reg ? reg.frames[i] || null : null;
})js";

}  // namespace brovik::cdp::detail

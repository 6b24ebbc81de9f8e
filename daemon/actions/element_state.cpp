// The element reads: check-element, get-element-attributes and count-elements. They
// work on registered tabs only (the registered-tab lookup) and change nothing.
#include <boost/json.hpp>

#include "daemon/actions/page_reads.h"
#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The listing and every check of its first match, in one call: the matches of `selector`, or
// `given` alone (the element of a ref). Visible: displayed, not hidden, and a box that is not
// zero in top, bottom, width and height at once. Enabled and selected follow the attributes as
// written, not the live properties. Focused: the active element of the element's own document
// or shadow root.
constexpr std::string_view kCheckScript = R"((selector, given) => {
  const matches = given ? [given] : document.querySelectorAll(selector);
  const first = matches[0];
  if (!first) return { count: 0 };
  const style = getComputedStyle(first);
  const box = first.getBoundingClientRect();
  return {
    count: matches.length,
    visible: style.display !== 'none' && style.visibility !== 'hidden' &&
        !(box.top === 0 && box.bottom === 0 && box.width === 0 && box.height === 0),
    disabled: first.getAttribute('disabled') !== null,
    focused: first.getRootNode().activeElement === first,
    selected: first.getAttribute('selected') !== null || first.getAttribute('checked') !== null,
  };
})";

constexpr std::string_view kCountScript =
    "(selector) => document.querySelectorAll(selector).length";

// The reads of get-element-attributes, of `element`. Each item is [kind, name, key]: an
// attribute (kept when present), a computed style value (as text), a property (read on its own
// afterwards, in the page's world, where the page's scripts may have set it), or the ten layout
// properties of "all" together. A read that throws leaves its key out. "all" stands for its
// fifteen attributes, the layout properties and fifteen computed styles.
constexpr std::string_view kReadAttributes = R"((element, items) => {
  if (items === 'all') {
    items = [];
    for (const name of ['id', 'class', 'name', 'type', 'value', 'href', 'src', 'alt', 'title',
                        'disabled', 'checked', 'selected', 'readonly', 'required', 'placeholder'])
      items.push(['attribute', name, name]);
    items.push(['layout', '', '']);
    for (const name of ['display', 'visibility', 'opacity', 'position', 'top', 'left', 'width',
                        'height', 'margin', 'padding', 'border', 'background-color', 'color',
                        'font-size', 'font-family'])
      items.push(['style', name, 'style_' + name]);
  }
  const found = [];
  const separately = [];
  let style;
  for (const [kind, name, key] of items) {
    try {
      if (kind === 'attribute') {
        const value = element.getAttribute(name);
        if (value !== null) found.push([key, value]);
      } else if (kind === 'style') {
        style = style || getComputedStyle(element);
        const value = style.getPropertyValue(name) || style[name];
        found.push([key, typeof value === 'string' ? value : '']);
      } else if (kind === 'property') {
        separately.push([key, name]);
      } else if (kind === 'layout') {
        const layout = {
          tagName: element.tagName,
          textContent: element.textContent,
          innerHTML: element.innerHTML,
          outerHTML: element.outerHTML,
          offsetWidth: element.offsetWidth,
          offsetHeight: element.offsetHeight,
          scrollWidth: element.scrollWidth,
          scrollHeight: element.scrollHeight,
          clientWidth: element.clientWidth,
          clientHeight: element.clientHeight,
        };
        for (const entry of Object.entries(layout)) found.push(entry);
      }
    } catch (e) {}
  }
  return { found, separately };
})";

// The first search and the reads in one call, for an element that is there already; null
// when it is not yet.
const std::string& findAndReadScript() {
  static const std::string script = fmt::format(
      "(selector, items) => {{\n  const element = document.querySelector(selector);\n"
      "  return element ? ({})(element, items) : null;\n}}",
      kReadAttributes);
  return script;
}

const std::string& readScript() {
  static const std::string script = fmt::format("(items) => ({})(this, items)", kReadAttributes);
  return script;
}

json::array item(std::string_view kind, std::string_view name, std::string_view key) {
  return json::array{json::string(kind), json::string(name), json::string(key)};
}

// The reads an `attributes` parameter asks for, in order ("all" is spelled out by the page
// function).
json::value readsFor(const std::string& attributes) {
  if (attributes == "all") return "all";
  json::array items;
  for (const auto& entry : attributeItems(attributes)) {
    if (entry.starts_with("style_"))
      items.push_back(item("style", std::string_view(entry).substr(6), entry));
    else if (entry.starts_with("prop_"))
      items.push_back(item("property", std::string_view(entry).substr(5), entry));
    else
      items.push_back(item("attribute", entry, entry));
  }
  return json::value(std::move(items));
}

bool flagIn(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_bool() && value->get_bool();
}

// The handle the reads go through: bounded by the action's `timeout`.
cdp::Page readHandle(const cdp::Page& page, const Params& p) {
  return page.withDeadline(actionDeadline(p.integer("timeout")));
}

// The check script's answer for the target: by selector on the page, by ref on the element in
// its own frame.
Result<json::value> checkTarget(const cdp::Page& page, const ElementTarget& target) {
  if (!target.byRef()) return page.callFunction(kCheckScript, {target.selector});
  auto element = lookUp(page, target);
  if (!element) return fail(element.error());
  return element->page().callFunction(kCheckScript, {"", element->arg()});
}

Result<Data> checkElement(Daemon& d, const Params& p) {
  d.debugLog("Processing check-element command");
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  ElementCheckResult result;
  auto checked = checkTarget(readHandle(*page, p), *target);
  // A ref whose element is gone says so; a listing that fails (a rejected selector, a page that
  // does not answer in time) means nothing matched.
  if (!checked && checked.error().is(ErrorKind::staleRef)) return fail(checked.error());
  if (!checked || !checked->is_object()) return reply<ElementCheckResult>(result);
  const json::object& facts = checked->get_object();
  auto* count = facts.if_contains("count");
  result.count = count ? truncatedInteger(*count) : 0;
  result.exists = result.count > 0;
  if (!result.exists) return reply<ElementCheckResult>(result);

  const std::string& checkType = p.str("type");
  bool all = checkType == "all";
  if (checkType == "exists") return reply<ElementCheckResult>(result);
  if (checkType != "visible" && checkType != "enabled" && checkType != "focused" &&
      checkType != "selected" && !all)
    return failf(ErrorKind::invalidArgument, "unknown check type: {}", checkType);
  if (all || checkType == "visible") result.visible = flagIn(facts, "visible");
  if (all || checkType == "enabled") result.enabled = !flagIn(facts, "disabled");
  if (all || checkType == "focused") result.focused = flagIn(facts, "focused");
  if (all || checkType == "selected") result.selected = flagIn(facts, "selected");
  return reply<ElementCheckResult>(result);
}

// The reads of `reads` on the first element matching the target's selector (or on the element
// of its ref), by key; the reads that fail are left out.
Result<std::map<std::string, json::value>> readAttributes(const cdp::Page& page,
                                                          const ElementTarget& target,
                                                          const json::value& reads) {
  std::map<std::string, json::value> values;
  // Most elements are there at the first look: found and read in one call. Otherwise the
  // search retries until the deadline and the reads follow on the element found. A ref's
  // element is read as a found one.
  Result<json::value> read = json::value();
  if (!target.byRef()) {
    read = page.callFunction(findAndReadScript(), {target.selector, reads});
    if (!read) return fail(wrap("element not found", read.error()));
  }
  std::optional<cdp::Element> element;
  if (read->is_null()) {
    auto found = lookUp(page, target);
    if (!found) return fail(searchFailure(target, "element not found", found.error()));
    element = std::move(*found);
    if (reads.is_array() && reads.get_array().empty()) return values;
    // Reads that fail leave their keys out; when the one call fails, all of them did.
    read = element->callFunction(readScript(), {reads});
    if (!read) return values;
  }
  if (!read->is_object()) return values;
  const json::object& answer = read->get_object();
  if (auto* found = answer.if_contains("found"); found && found->is_array())
    for (const auto& entry : found->get_array())
      if (entry.is_array() && entry.get_array().size() == 2 && entry.get_array()[0].is_string())
        values[std::string(entry.get_array()[0].get_string())] = entry.get_array()[1];
  auto* later = answer.if_contains("separately");
  if (!later || !later->is_array() || later->get_array().empty()) return values;
  if (!element) {
    auto found = page.find(target.selector);
    if (!found) return values;
    element = std::move(*found);
  }
  // One call per property: a script that gathered them in the page's world would run on the
  // page's built-ins (Array methods, Number, Object), which the page may have replaced. In the
  // element's own frame, which a ref may put in another iframe.
  auto inPage = element->page().inPageWorld().adopt(*element);
  if (!inPage) return values;
  for (const auto& entry : later->get_array()) {
    if (!entry.is_array() || entry.get_array().size() != 2 || !entry.get_array()[0].is_string() ||
        !entry.get_array()[1].is_string())
      continue;
    auto value = inPage->property(std::string(entry.get_array()[1].get_string()));
    if (value) values[std::string(entry.get_array()[0].get_string())] = std::move(*value);
  }
  return values;
}

Result<Data> getElementAttributes(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto values = readAttributes(searchHandle(*page, p.integer("timeout")), *target,
                               readsFor(p.str("attributes")));
  if (!values) return fail(values.error());
  json::object object;
  object.reserve(values->size());
  for (auto& [key, value] : *values) object[key] = std::move(value);
  return Data(json::value(std::move(object)));
}

Result<Data> countElements(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto count = readHandle(*page, p).callFunction(kCountScript, {p.str("selector")});
  return reply<int64_t>(count ? truncatedInteger(*count) : 0);
}

}  // namespace

void registerElementStateActions(ActionTable& table) {
  table.addRecord(
      {.name = "ElementCheckResult",
       .description =
           "The `data` of `check-element`. A flag that is false and a count of 0 are left out.",
       .fields = {
           {"exists", "boolean", false, "at least one element matches"},
           {"visible", "boolean", true, "the first match is visible"},
           {"enabled", "boolean", true, "the first match has no `disabled` attribute"},
           {"focused", "boolean", true, "the first match is the active element"},
           {"selected", "boolean", true, "the first match has a `selected` or `checked` attribute"},
           {"count", "integer", true, "number of matches"}}});

  table.add(
      {.name = "check-element",
       .area = "element state",
       .summary = "Whether an element exists now and, by `type`, the state of the first match.",
       .description =
           R"md(Whether an element matching `selector` exists now (no waiting), and by `type` whether the first match is visible, enabled, focused or selected. Enabled and selected read the attributes `disabled`, `selected` and `checked`, not the live properties. A selector that matches nothing, or that the browser rejects, gives `{"exists":false}` whatever the type. A `ref` checks the element it names (a count of 1), and one whose element is gone fails with kind stale-ref.)md",
       .tab = TabUse::registeredOnly,
       .params =
           {tabParam(),
            {.name = "selector", .description = "CSS selector", .alternative = "ref"},
            refParam(),
            {.name = "type",
             .kind = ParamKind::choice,
             .required = true,
             .description =
                 R"md("exists", "visible", "enabled", "focused", "selected" or "all" (exact))md",
             .choices = {"exists", "visible", "enabled", "focused", "selected", "all"}},
            timeoutParam("read but not used: the check never waits")},
       .reply = {.type = "ElementCheckResult",
                 .note = "An [`ElementCheckResult`](#record-elementcheckresult).",
                 .records = {"ElementCheckResult"}},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"unknown check type: <type>", ErrorKind::invalidArgument,
                   "(only when the selector matches)"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"check-element","params":{"selector":"#agree","type":"all"}}'
# {"success":true,"data":{"exists":true,"visible":true,"enabled":true,"selected":true,"count":1}})md"},
      checkElement);

  table.add(
      {.name = "get-element-attributes",
       .area = "element state",
       .summary = "Attributes, properties and computed styles of an element.",
       .description =
           R"md(Attributes, properties and computed styles of the first element matching `selector`, waiting for it up to `timeout`. `attributes` is either "all" or a comma-separated list of items (blanks around items are trimmed): a plain name reads that attribute; `style_<property>` reads a computed style (`style_background-color`); `prop_<name>` reads a DOM property by value (`prop_checked`). "all" gives the attributes id, class, name, type, value, href, src, alt, title, disabled, checked, selected, readonly, required and placeholder that are present (no `data-` or `aria-` attributes), the properties tagName, textContent, innerHTML, outerHTML, offsetWidth, offsetHeight, scrollWidth, scrollHeight, clientWidth and clientHeight, and `style_` entries for display, visibility, opacity, position, top, left, width, height, margin, padding, border, background-color, color, font-size and font-family. Absent attributes and failed reads are left out; a bare attribute such as `disabled` gives "".)md",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "attributes",
                   .description = R"md("all" or a comma-separated list; empty gives `{}`)md"},
                  timeoutParam("seconds allowed for finding and reading the element")},
       .reply = {.type = "map<string,any>",
                 .note = "An object from each name to its value (strings, numbers or booleans), "
                         "keys sorted."},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab},
                  {"element not found: context deadline exceeded", ErrorKind::noSuchElement}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-element-attributes","params":{"selector":"#agree","attributes":"id, type, prop_checked, style_display"}}'
# {"success":true,"data":{"id":"agree","prop_checked":true,"style_display":"inline-block","type":"checkbox"}})md"},
      getElementAttributes);

  table.add(
      {.name = "count-elements",
       .area = "element state",
       .summary = "How many elements match `selector` now (no waiting).",
       .description = "How many elements match `selector` now (no waiting). A selector that the "
                      "browser rejects counts 0.",
       .tab = TabUse::registeredOnly,
       .params = {tabParam(),
                  {.name = "selector", .description = "CSS selector"},
                  timeoutParam("seconds allowed for the query")},
       .reply = {.type = "integer", .note = "A JSON number."},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"tab <tab> not found", ErrorKind::noSuchTab}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"count-elements","params":{"selector":"li"}}'
# {"success":true,"data":3})md"},
      countElements);
}

}  // namespace brovik

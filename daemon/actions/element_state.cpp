// The element reads: check-element, get-element-attributes and count-elements. They
// work on registered tabs only (the registered-tab lookup) and change nothing.
#include <boost/json.hpp>

#include "daemon/actions/page_reads.h"
#include "daemon/cdp/element.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The listing and every check of its first match, in one call. Visible: displayed, not
// hidden, and a box that is not zero in top, bottom, width and height at once. Enabled and
// selected follow the attributes as written, not the live properties.
constexpr std::string_view kCheckScript = R"((selector) => {
  const matches = document.querySelectorAll(selector);
  const first = matches[0];
  if (!first) return { count: 0 };
  const style = getComputedStyle(first);
  const box = first.getBoundingClientRect();
  return {
    count: matches.length,
    visible: style.display !== 'none' && style.visibility !== 'hidden' &&
        !(box.top === 0 && box.bottom === 0 && box.width === 0 && box.height === 0),
    disabled: first.getAttribute('disabled') !== null,
    focused: document.activeElement === first,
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

cdp::Page bounded(const cdp::Page& page, int timeout) {
  return timeout >= 1 ? page.withTimeout(timeout) : page;
}

}  // namespace

Result<ElementCheckResult> Daemon::checkElement(const std::string& tabID,
                                                const std::string& selector,
                                                const std::string& checkType, int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  ElementCheckResult result;
  // A listing that fails (a rejected selector, a page that does not answer in time) means
  // nothing matched.
  auto checked = bounded(*page, timeout).callFunction(kCheckScript, {selector});
  if (!checked || !checked->is_object()) return result;
  const json::object& facts = checked->get_object();
  auto* count = facts.if_contains("count");
  result.count = count ? truncatedInteger(*count) : 0;
  result.exists = result.count > 0;
  if (!result.exists) return result;

  bool all = checkType == "all";
  if (checkType == "exists") return result;
  if (checkType != "visible" && checkType != "enabled" && checkType != "focused" &&
      checkType != "selected" && !all)
    return failf(ErrorKind::invalidArgument, "unknown check type: {}", checkType);
  if (all || checkType == "visible") result.visible = flagIn(facts, "visible");
  if (all || checkType == "enabled") result.enabled = !flagIn(facts, "disabled");
  if (all || checkType == "focused") result.focused = flagIn(facts, "focused");
  if (all || checkType == "selected") result.selected = flagIn(facts, "selected");
  return result;
}

Result<std::map<std::string, json::value>> Daemon::getElementAttributes(
    const std::string& tabID, const std::string& selector, const std::string& attributes,
    int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  cdp::Page lookup = bounded(*page, timeout);
  std::map<std::string, json::value> values;
  json::value reads = readsFor(attributes);

  // Most elements are there at the first look: found and read in one call. Otherwise the
  // search retries until the deadline and the reads follow on the element found.
  auto read = lookup.callFunction(findAndReadScript(), {selector, reads});
  if (!read) return fail(wrap("element not found", read.error()));
  std::optional<cdp::Element> element;
  if (read->is_null()) {
    auto found = lookup.find(selector);
    if (!found) return fail(wrap("element not found", found.error()));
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
    auto found = lookup.find(selector);
    if (!found) return values;
    element = std::move(*found);
  }
  // One call per property: a script that gathered them in the page's world would run on the
  // page's built-ins (Array methods, Number, Object), which the page may have replaced.
  auto inPage = lookup.inPageWorld().adopt(*element);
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

Result<int64_t> Daemon::countElements(const std::string& tabID, const std::string& selector,
                                      int timeout) {
  auto page = registeredTab(tabID);
  if (!page) return fail(page.error());
  auto count = bounded(*page, timeout).callFunction(kCountScript, {selector});
  if (!count) return 0;
  return truncatedInteger(*count);
}

void registerElementStateActions(ActionTable& table) {
  table.add(
      "check-element", {"tab", "selector", "type", "timeout"}, [](Daemon& d, const Params& p) {
        d.debugLog("Processing check-element command");
        return reply(
            d.checkElement(p.str("tab"), p.str("selector"), p.str("type"), p.integer("timeout")));
      });
  table.add("get-element-attributes", {"tab", "selector", "attributes", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              auto values = d.getElementAttributes(p.str("tab"), p.str("selector"),
                                                   p.str("attributes"), p.integer("timeout"));
              if (!values) return fail(values.error());
              json::object object;
              object.reserve(values->size());
              for (auto& [key, value] : *values) object[key] = std::move(value);
              return Data(json::value(std::move(object)));
            });
  table.add("count-elements", {"tab", "selector", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.countElements(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
}

}  // namespace brovik

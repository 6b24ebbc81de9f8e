// The accessibility actions: a tab's accessibility tree as the browser computes it, whole (or
// its top levels), around one element, or the nodes that match a name and/or a role.
#include <boost/json.hpp>

#include "daemon/actions/accessibility_model.h"
#include "daemon/cdp/element.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The function returns the document node itself, not data read from it, so the call yields a
// handle that `describe()` can turn into a backend node ID.
constexpr std::string_view kDocumentScript = "() => document";

// The element that scopes a partial tree or a query: its backend node, from its description,
// and the handle of its frame, whose session knows the node. The search is bounded by `timeout`
// seconds (none below 1); the tree requests are not: the handle keeps the deadline of `page`.
struct ScopeNode {
  // The browser's own ID for the DOM node. It goes unchanged into the `backendNodeId` parameter of
  // the tree requests, so no CSS selector or script handle is needed by then.
  int64_t backendNodeId;
  // The partial-tree action compares this handle's frame ID with the tab's to decide whether the
  // domain must be enabled a second time, and then sends its request through it.
  cdp::Page frame;
};

// Finds the element, asks the browser to describe it and takes the backend node ID out of the
// description. Each stage fails with its own text, so a caller can tell an element that was not
// found from one that was found but could not be described.
Result<ScopeNode> elementScope(const cdp::Page& page, const ElementTarget& target, int timeout) {
  auto element = findElement(page, target, timeout, {.namesTimeout = false});
  // The lookup error goes on unchanged, while the describe errors below get their prefix here. A
  // second prefix at this point would alter the text that the actions declare for a missing
  // element.
  if (!element) return fail(element.error());
  auto node = element->describe(1);
  if (!node) return fail(wrap("failed to describe element", node.error()));
  // `if_contains` gives a null pointer for an absent key, so the pointer is tested before the
  // kind, and the kind before `get_int64()`. A description without a usable ID ends as an error
  // instead of a request for node 0.
  auto* id = node->if_contains("backendNodeId");
  if (!id || !id->is_int64())
    return fail(wrap("failed to describe element", Error{"the node has no backend node ID"}));
  // The frame comes from the element and not from `page`, because the two can differ when the
  // target is a ref. Only the deadline is taken from `page`, which ends the effect of the search's
  // own limit.
  return ScopeNode{id->get_int64(), element->page().withDeadline(page.deadline())};
}

// The form the query action uses: it has a selector and no ref, and needs just the node ID, so the
// frame handle of the scope is dropped. Errors of `elementScope` pass through with their texts
// intact.
Result<int64_t> elementBackendNode(const cdp::Page& page, const std::string& selector,
                                   int timeout) {
  auto scope = elementScope(page, {.selector = selector}, timeout);
  if (!scope) return fail(scope.error());
  return scope->backendNodeId;
}

// The backend node of the handle's document (an iframe handle's own document): a query that
// names no element searches the whole document, since the browser refuses one without a node.
Result<int64_t> documentBackendNode(const cdp::Page& page, int timeout) {
  // Every failure in this function gets the prefix of the query itself. A caller that gave no
  // selector therefore never sees an error about finding or describing an element.
  auto failed = [](const Error& why) {
    return fail(wrap("failed to query accessibility tree", why));
  };
  // The result has two levels, tested in turn below: the outer one is empty when the call failed,
  // the inner one when the script ran but gave no element. Both must hold before
  // `(*document)->describe()` may be reached.
  auto document = searchHandle(page, timeout).callForElement(kDocumentScript);
  if (!document) return failed(document.error());
  if (!*document) return failed(Error{"the page has no document"});
  auto node = (*document)->describe();
  if (!node) return failed(node.error());
  auto* id = node->if_contains("backendNodeId");
  if (!id || !id->is_int64()) return failed(Error{"the document has no backend node ID"});
  return id->get_int64();
}

// Sends one of the tree methods and converts the nodes of its answer, read straight from the
// message text: a value tree of a large answer would cost more than the conversion. Failures
// are wrapped in `what`.
Result<std::vector<AXNode>> nodesOf(const Result<cdp::ResultText>& answer, std::string_view what) {
  // A failed call and an unreadable answer share the prefix `what`, for example "failed to get
  // accessibility tree: the browser's answer is not valid JSON: ...". An answer that is valid JSON
  // but has no `nodes` list is no error: it gives an empty vector, which the reply later writes as
  // null.
  if (!answer) return fail(wrap(what, answer.error()));
  auto nodes = readProtoAXNodes(answer->text());
  if (!nodes) return fail(wrap(what, nodes.error()));
  return nodes;
}

// For requests sent on their own, after the domain has been enabled. The whole-tree action does
// not come through here, since it sends its request together with the enable call and hands the
// answer to `nodesOf` directly.
Result<std::vector<AXNode>> treeCall(const cdp::Page& page, std::string_view method,
                                     const json::object& params, std::string_view what) {
  return nodesOf(page.callForText(method, params), what);
}

constexpr std::string_view kEnable = "Accessibility.enable";
// Used at each of the three places that enable the domain, so that they fail with one text. The
// `notEnabled` declaration in the registration repeats this wording and has to change with it.
constexpr std::string_view kEnableFailed = "failed to enable accessibility domain";

// The frame the three actions share: the presence test and the tab.
Result<cdp::Page> resolvePage(Daemon& d, const Params& p) {
  // The presence test comes first and its error is returned without a prefix, so a request without
  // a usable tab reads differently from one whose tab cannot be resolved, which gets "failed to
  // get page" below.
  if (auto present = d.requireTab(p); !present) return fail(present.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  return page;
}

// The same with the domain enabled, for the actions that look up an element before their
// tree call.
Result<cdp::Page> enabledPage(Daemon& d, const Params& p) {
  // Unlike the whole-tree action, this waits for the answer to the enable call. An enable failure
  // is thus reported before any time is spent on searching for an element.
  auto page = resolvePage(d, p);
  if (!page) return fail(page.error());
  if (auto enabled = page->call(kEnable); !enabled)
    return fail(wrap(kEnableFailed, enabled.error()));
  return page;
}

// Resolves the tab, sends the enable call and the tree request as a pair, then converts the second
// answer. There is no element lookup, so `timeout` is read for the log line and nowhere else.
Result<Data> getAccessibilityTree(Daemon& d, const Params& p) {
  std::optional<int> depth = p.optionalCount("depth");
  d.debugLog("Getting accessibility tree for tab: {} with depth: {}, timeout: {}", p.str("tab"),
             depth ? std::to_string(*depth) : "<nil>", p.integer("timeout"));
  auto page = resolvePage(d, p);
  if (!page) return fail(page.error());
  json::object params;
  // The test is for presence, not for a nonzero number: a depth of 0 is sent as 0, a depth of 1 as
  // 1, and without a depth the parameters stay an empty object, which asks for the whole tree.
  if (depth) params["depth"] = *depth;
  // The tree request goes right behind the enable call, which saves waiting for its answer.
  auto answers = page->callForTextAfter(kEnable, {}, "Accessibility.getFullAXTree", params);
  // The enable answer is checked before the tree answer. If both failed, the caller gets the
  // enable error, which is the earlier cause.
  if (!answers.before) return fail(wrap(kEnableFailed, answers.before.error()));
  auto nodes = nodesOf(answers.text, "failed to get accessibility tree");
  if (!nodes) return fail(nodes.error());
  // The list can hold thousands of records, so it is moved and not copied. From here on the nodes
  // must be read through `result`, and the log line has to count them before `result` itself is
  // moved into the reply.
  AccessibilityTreeResult result{std::move(*nodes)};
  d.debugLog("Successfully retrieved accessibility tree with {} nodes for tab: {}",
             result.Nodes.size(), page->targetId());
  return reply<AccessibilityTreeResult>(std::move(result));
}

// The steps are: read the target, enable the domain on the tab, find the element, enable the
// domain on its frame if that is another one, then request the tree there.
Result<Data> getPartialAccessibilityTree(Daemon& d, const Params& p) {
  // The target is read before the tab is touched, so a request with a bad target fails without any
  // browser call and its error comes ahead of the tab errors.
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  bool fetchRelatives = p.flag("fetch-relatives");
  int timeout = p.integer("timeout");
  d.debugLog(
      "Getting partial accessibility tree for tab: {}, selector: {}, fetchRelatives: {}, "
      "timeout: {}",
      p.str("tab"), target->shown(), fetchRelatives, timeout);
  // `page` stays the handle of the tab for the whole action. The tree request uses the scope's
  // frame instead, while the final log line still names the tab's target.
  auto page = enabledPage(d, p);
  if (!page) return fail(page.error());
  auto scope = elementScope(*page, *target, timeout);
  if (!scope) return fail(scope.error());
  // A ref may name an element of another frame: the domain is enabled there too.
  if (scope->frame.frameId() != page->frameId())
    if (auto enabled = scope->frame.call(kEnable); !enabled)
      return fail(wrap(kEnableFailed, enabled.error()));
  // Sent also when false: the browser's default is true, so leaving it out could never give
  // the node alone.
  auto nodes =
      treeCall(scope->frame, "Accessibility.getPartialAXTree",
               {{"backendNodeId", scope->backendNodeId}, {"fetchRelatives", fetchRelatives}},
               "failed to get partial accessibility tree");
  if (!nodes) return fail(nodes.error());
  AccessibilityTreeResult result{std::move(*nodes)};
  d.debugLog("Successfully retrieved partial accessibility tree with {} nodes for tab: {}",
             result.Nodes.size(), page->targetId());
  return reply<AccessibilityTreeResult>(std::move(result));
}

// Turns the scope into one backend node ID, adds the criteria that were given and sends the query.
// The nodes that match come back through the same conversion as a whole tree.
Result<Data> queryAccessibilityTree(Daemon& d, const Params& p) {
  const std::string& selector = p.str("selector");
  const std::string& accessibleName = p.str("accessible-name");
  const std::string& role = p.str("role");
  int timeout = p.integer("timeout");
  d.debugLog(
      "Querying accessibility tree for tab: {}, selector: {}, name: {}, role: {}, timeout: {}",
      p.str("tab"), selector, accessibleName, role, timeout);
  auto page = enabledPage(d, p);
  if (!page) return fail(page.error());
  // Both branches give the same result type, so the code below does not care which one ran. An
  // empty selector selects the document and is not passed on to the element search.
  auto scope = selector.empty() ? documentBackendNode(*page, timeout)
                                : elementBackendNode(*page, selector, timeout);
  if (!scope) return fail(scope.error());
  // The node ID is always sent, the criteria only when they are not empty. With selector "form"
  // and role "textbox" the request holds `backendNodeId` and `role`, and no `accessibleName` key;
  // an empty string would otherwise travel as a criterion.
  json::object params{{"backendNodeId", *scope}};
  if (!accessibleName.empty()) params["accessibleName"] = accessibleName;
  if (!role.empty()) params["role"] = role;
  auto nodes =
      treeCall(*page, "Accessibility.queryAXTree", params, "failed to query accessibility tree");
  if (!nodes) return fail(nodes.error());
  // A result type of its own, though its one member is written by the same rule as in
  // `AccessibilityTreeResult`: the two replies are documented as separate records.
  AccessibilityQueryResult result{std::move(*nodes)};
  d.debugLog("Successfully queried accessibility tree with {} matching nodes for tab: {}",
             result.Nodes.size(), page->targetId());
  return reply<AccessibilityQueryResult>(std::move(result));
}

}  // namespace

// Describes the reply records first, then the three commands with their handlers. In the field
// rows the boolean is true for a key that may be left out. These rows restate by hand what the
// `members` templates of the model write, so a change to a key or to its omission rule belongs in
// both places.
void registerAccessibilityActions(ActionTable& table) {
  table.addRecord({.name = "AccessibilityTreeResult",
                   .description = "The `data` of `get-accessibility-tree` and "
                                  "`get-partial-accessibility-tree`.",
                   .fields = {{"nodes", "list<AXNode>", false,
                               "in the browser's order; null (not []) when the browser returned "
                               "none"}}});
  // The `nodes` key is written even without a match, as null, so a client must test for null
  // before it loops over the list.
  table.addRecord(
      {.name = "AccessibilityQueryResult",
       .description = "The `data` of `query-accessibility-tree`.",
       .fields = {{"nodes", "list<AXNode>", false, "the matching nodes; null when none"}}});
  // The rows follow the order in which the keys are written. An ID that the browser left out or
  // sent as something other than an integer is read as 0, so `backendDOMNodeId` is missing in
  // those cases too.
  table.addRecord(
      {.name = "AXNode",
       .description = "One accessibility node. Keys keep the browser's camelCase.",
       .fields = {{"nodeId", "string", false, "the browser's accessibility node ID"},
                  {"ignored", "boolean", false, "written also when false"},
                  {"ignoredReasons", "list<AXProperty>", true, "why the node is ignored"},
                  {"role", "AXValue", true, "the node's role"},
                  {"chromeRole", "AXValue", true, "the browser's internal role"},
                  {"name", "AXValue", true, "the accessible name"},
                  {"description", "AXValue", true, "the accessible description"},
                  {"value", "AXValue", true, "the node's value"},
                  {"properties", "list<AXProperty>", true, "all other properties"},
                  {"parentId", "string", true, "the parent's `nodeId`"},
                  {"childIds", "list<string>", true, "each child's `nodeId`"},
                  {"backendDOMNodeId", "integer", true, "left out when 0"},
                  {"frameId", "string", true, "the frame that holds the node"}}});
  // Here a missing value is written as null, whereas the `AXValue` members of a node are left out
  // altogether when absent.
  table.addRecord({.name = "AXProperty",
                   .description = "A named value.",
                   .fields = {{"name", "string", false, "the property's name"},
                              {"value", "AXValue", false, "null when the browser sent none"}}});
  // The inner `value` can be of any JSON kind, but is not a byte-for-byte copy: object keys come
  // out sorted at every level, and a whole number such as 1.0 is written as 1. An empty
  // `relatedNodes` or `sources` list is left out even if the browser sent one.
  table.addRecord(
      {.name = "AXValue",
       .description = "A typed value.",
       .fields = {
           {"type", "string", false,
            R"md(the value type, such as "role", "string", "boolean", "idrefList")md"},
           {"value", "any", false, "the value as the browser sent it; null when it sent none"},
           {"relatedNodes", "list<AXRelatedNode>", true, "the DOM nodes the value refers to"},
           {"sources", "list<AXValueSource>", true, "where the value was computed from"}}});
  // The zero rule is the reverse of the one for `AXNode`: there an ID of 0 drops the key, here the
  // key is written regardless.
  table.addRecord({.name = "AXRelatedNode",
                   .description = "A reference to a DOM node.",
                   .fields = {{"backendDOMNodeId", "integer", false, "written also when 0"},
                              {"idref", "string", true, "the ID reference that points to the node"},
                              {"text", "string", true, "the related node's text"}}});
  // A flag that is false and a flag the browser never sent look the same in the reply, since both
  // leave the key out. The record nests: a source holds `AXValue` members, which can hold sources
  // of their own.
  table.addRecord({.name = "AXValueSource",
                   .description = "One source that took part in computing a value.",
                   .fields = {{"type", "string", false, "the kind of source"},
                              {"value", "AXValue", true, "the value this source gives"},
                              {"attribute", "string", true, "the attribute that serves as source"},
                              {"attributeValue", "AXValue", true, "that attribute's value"},
                              {"superseded", "boolean", true, "written only when true"},
                              {"nativeSource", "string", true, "the kind of native source"},
                              {"nativeSourceValue", "AXValue", true, "the native source's value"},
                              {"invalid", "boolean", true, "written only when true"},
                              {"invalidReason", "string", true, "why it is invalid"}}});

  // The tab's errors the three share.
  const ErrorDecl noTab{"no tab specified and no current tab available", ErrorKind::noSuchTab};
  // The front part of the text is the prefix that `resolvePage` adds; the words in angle brackets
  // vary with the request.
  const ErrorDecl tabNotFound{"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab};
  const ErrorDecl notEnabled{"failed to enable accessibility domain: <cause>", ErrorKind::protocol};

  // The list of records names each type reachable from the reply: nodes hold properties and
  // values, and values hold related nodes and sources. No element errors are declared, as this
  // action looks up no element. The example passes `depth` as text, "1".
  table.add(
      {.name = "get-accessibility-tree",
       .area = "accessibility",
       .summary = "The tab's whole accessibility tree, or its top levels with `depth`.",
       .description = "The tab's whole accessibility tree, or its top levels with `depth`. Large "
                      "pages give thousands of nodes in one reply; use `depth` to keep it small. "
                      "The tree request itself is not bounded by `timeout`.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "depth",
                   .kind = ParamKind::integer,
                   .description = "deepest level to return, 0 or more; empty, negative or not a "
                                  "number means the whole tree"},
                  timeoutParam("read for the log only")},
       .reply = {.type = "AccessibilityTreeResult",
                 .note = "An [`AccessibilityTreeResult`](#record-accessibilitytreeresult).",
                 .records = {"AccessibilityTreeResult", "AXNode", "AXProperty", "AXValue",
                             "AXRelatedNode", "AXValueSource"}},
       .errors = {noTab,
                  tabNotFound,
                  notEnabled,
                  {"failed to get accessibility tree: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-accessibility-tree","params":{"depth":"1"}}'
# {"success":true,"data":{"nodes":[{"nodeId":"1","ignored":false,"role":{"type":"internalRole","value":"RootWebArea"},"name":{"type":"computedString","value":"Example Domain"},"childIds":["2"],"backendDOMNodeId":1,"frameId":"A1B2C3"}]}})md"},
      getAccessibilityTree);

  // The errors stand in the order in which the handler can meet them: tab, enable, find, describe,
  // tree request. In the example `fetch-relatives` is "false", and the reply holds the button's
  // node alone.
  table.add(
      {.name = "get-partial-accessibility-tree",
       .area = "accessibility",
       .summary = "The accessibility node of an element, with its relatives.",
       .description =
           R"md(The accessibility node of the first element matching `selector`, with its ancestors, siblings and children unless `fetch-relatives` is "false".)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the element",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "fetch-relatives",
                   .kind = ParamKind::flag,
                   .defaultValue = "true",
                   .description = R"md(false only for the exact text "false")md"},
                  timeoutParam("seconds allowed for finding and describing the element")},
       .reply = {.type = "AccessibilityTreeResult",
                 .note = "An [`AccessibilityTreeResult`](#record-accessibilitytreeresult).",
                 .records = {"AccessibilityTreeResult", "AXNode", "AXProperty", "AXValue",
                             "AXRelatedNode", "AXValueSource"}},
       .errors = {noTab,
                  tabNotFound,
                  notEnabled,
                  {"failed to find element: <cause>", ErrorKind::noSuchElement,
                   "(also for an empty selector)"},
                  {"failed to describe element: <cause>", ErrorKind::protocol},
                  {"failed to get partial accessibility tree: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-partial-accessibility-tree","params":{"selector":"#go","fetch-relatives":"false"}}'
# {"success":true,"data":{"nodes":[{"nodeId":"14","ignored":false,"role":{"type":"role","value":"button"},"name":{"type":"computedString","value":"Go"},"backendDOMNodeId":14}]}})md"},
      getPartialAccessibilityTree);

  // This action declares no `ref`, and its selector is optional. The find and describe errors
  // arise only when a selector is given; without one, a failure to reach the document is reported
  // under the query text.
  table.add(
      {.name = "query-accessibility-tree",
       .area = "accessibility",
       .summary = "The accessibility nodes with a given name and/or role.",
       .description = "The nodes with a given accessible name and/or role, within the subtree of "
                      "the element matching `selector` when one is given. Empty criteria are not "
                      "sent.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .description = "CSS selector of the element whose subtree is searched; "
                                  "empty: no element"},
                  {.name = "accessible-name", .description = "the accessible name to match"},
                  {.name = "role",
                   .description = R"md(the role to match, such as "button" or "textbox")md"},
                  timeoutParam("seconds allowed for finding and describing the element")},
       .reply = {.type = "AccessibilityQueryResult",
                 .note = "An [`AccessibilityQueryResult`](#record-accessibilityqueryresult).",
                 .records = {"AccessibilityQueryResult", "AXNode", "AXProperty", "AXValue",
                             "AXRelatedNode", "AXValueSource"}},
       .errors = {noTab,
                  tabNotFound,
                  notEnabled,
                  {"failed to find element: <cause>", ErrorKind::noSuchElement},
                  {"failed to describe element: <cause>", ErrorKind::protocol},
                  {"failed to query accessibility tree: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"query-accessibility-tree","params":{"selector":"form","role":"textbox"}}'
# {"success":true,"data":{"nodes":[{"nodeId":"21","ignored":false,"role":{"type":"role","value":"textbox"},"name":{"type":"computedString","value":"E-mail"},"backendDOMNodeId":21}]}})md"},
      queryAccessibilityTree);
}

}  // namespace brovik

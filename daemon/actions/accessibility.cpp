// The accessibility actions: a tab's accessibility tree as the browser computes it, whole (or
// its top levels), around one element, or the nodes that match a name and/or a role.
#include <boost/json.hpp>
#include <climits>

#include "daemon/actions/accessibility_model.h"
#include "daemon/cdp/element.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

constexpr std::string_view kDocumentScript = "() => document";

// The element lookups are bounded by `timeout` seconds (none below 1); the tree requests are
// not.
cdp::Page lookupHandle(const cdp::Page& page, int timeout) {
  return timeout >= 1 ? page.withTimeout(timeout) : page;
}

// The backend node of the element that scopes a partial tree or a query, from its description.
Result<int64_t> elementBackendNode(const cdp::Page& page, const std::string& selector,
                                   int timeout) {
  auto element = lookupHandle(page, timeout).find(selector);
  if (!element) return fail(wrap("failed to find element", element.error()));
  auto node = element->describe(1);
  if (!node) return fail(wrap("failed to describe element", node.error()));
  auto* id = node->if_contains("backendNodeId");
  if (!id || !id->is_int64())
    return fail(wrap("failed to describe element", Error{"the node has no backend node ID"}));
  return id->get_int64();
}

// The backend node of the handle's document (an iframe handle's own document): a query that
// names no element searches the whole document, since the browser refuses one without a node.
Result<int64_t> documentBackendNode(const cdp::Page& page, int timeout) {
  auto failed = [](const Error& why) {
    return fail(wrap("failed to query accessibility tree", why));
  };
  auto document = lookupHandle(page, timeout).callForElement(kDocumentScript);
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
  if (!answer) return fail(wrap(what, answer.error()));
  auto nodes = readProtoAXNodes(answer->text());
  if (!nodes) return fail(wrap(what, nodes.error()));
  return nodes;
}

Result<std::vector<AXNode>> treeCall(const cdp::Page& page, std::string_view method,
                                     const json::object& params, std::string_view what) {
  return nodesOf(page.callForText(method, params), what);
}

constexpr std::string_view kEnable = "Accessibility.enable";
constexpr std::string_view kEnableFailed = "failed to enable accessibility domain";

// The frame the three operations share: the presence test and the tab.
Result<cdp::Page> resolvePage(Daemon& daemon, const std::string& tabID) {
  if (auto present = daemon.requireTab(tabID); !present) return fail(present.error());
  auto page = daemon.getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  return page;
}

// The same with the domain enabled, for the operations that look up an element before their
// tree call.
Result<cdp::Page> enabledPage(Daemon& daemon, const std::string& tabID) {
  auto page = resolvePage(daemon, tabID);
  if (!page) return fail(page.error());
  if (auto enabled = page->call(kEnable); !enabled)
    return fail(wrap(kEnableFailed, enabled.error()));
  return page;
}

}  // namespace

Result<AccessibilityTreeResult> Daemon::getAccessibilityTree(const std::string& tabID,
                                                             std::optional<int> depth,
                                                             int timeout) {
  debugLog("Getting accessibility tree for tab: {} with depth: {}, timeout: {}", tabID,
           depth ? std::to_string(*depth) : "<nil>", timeout);
  auto page = resolvePage(*this, tabID);
  if (!page) return fail(page.error());
  json::object params;
  if (depth) params["depth"] = *depth;
  // The tree request goes right behind the enable call, which saves waiting for its answer.
  auto answers = page->callForTextAfter(kEnable, {}, "Accessibility.getFullAXTree", params);
  if (!answers.before) return fail(wrap(kEnableFailed, answers.before.error()));
  auto nodes = nodesOf(answers.text, "failed to get accessibility tree");
  if (!nodes) return fail(nodes.error());
  AccessibilityTreeResult result{std::move(*nodes)};
  debugLog("Successfully retrieved accessibility tree with {} nodes for tab: {}",
           result.Nodes.size(), page->targetId());
  return result;
}

Result<AccessibilityTreeResult> Daemon::getPartialAccessibilityTree(const std::string& tabID,
                                                                    const std::string& selector,
                                                                    bool fetchRelatives,
                                                                    int timeout) {
  debugLog(
      "Getting partial accessibility tree for tab: {}, selector: {}, fetchRelatives: {}, "
      "timeout: {}",
      tabID, selector, fetchRelatives, timeout);
  auto page = enabledPage(*this, tabID);
  if (!page) return fail(page.error());
  auto backendNodeId = elementBackendNode(*page, selector, timeout);
  if (!backendNodeId) return fail(backendNodeId.error());
  // Sent also when false: the browser's default is true, so leaving it out could never give
  // the node alone.
  auto nodes = treeCall(*page, "Accessibility.getPartialAXTree",
                        {{"backendNodeId", *backendNodeId}, {"fetchRelatives", fetchRelatives}},
                        "failed to get partial accessibility tree");
  if (!nodes) return fail(nodes.error());
  AccessibilityTreeResult result{std::move(*nodes)};
  debugLog("Successfully retrieved partial accessibility tree with {} nodes for tab: {}",
           result.Nodes.size(), page->targetId());
  return result;
}

Result<AccessibilityQueryResult> Daemon::queryAccessibilityTree(const std::string& tabID,
                                                                const std::string& selector,
                                                                const std::string& accessibleName,
                                                                const std::string& role,
                                                                int timeout) {
  debugLog("Querying accessibility tree for tab: {}, selector: {}, name: {}, role: {}, timeout: {}",
           tabID, selector, accessibleName, role, timeout);
  auto page = enabledPage(*this, tabID);
  if (!page) return fail(page.error());
  auto scope = selector.empty() ? documentBackendNode(*page, timeout)
                                : elementBackendNode(*page, selector, timeout);
  if (!scope) return fail(scope.error());
  json::object params{{"backendNodeId", *scope}};
  if (!accessibleName.empty()) params["accessibleName"] = accessibleName;
  if (!role.empty()) params["role"] = role;
  auto nodes =
      treeCall(*page, "Accessibility.queryAXTree", params, "failed to query accessibility tree");
  if (!nodes) return fail(nodes.error());
  AccessibilityQueryResult result{std::move(*nodes)};
  debugLog("Successfully queried accessibility tree with {} matching nodes for tab: {}",
           result.Nodes.size(), page->targetId());
  return result;
}

void registerAccessibilityActions(ActionTable& table) {
  table.add("get-accessibility-tree", {"tab", "depth", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(
        d.getAccessibilityTree(p.str("tab"), p.optionalCount("depth"), p.integer("timeout")));
  });
  table.add("get-partial-accessibility-tree", {"tab", "selector", "fetch-relatives", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.getPartialAccessibilityTree(p.str("tab"), p.str("selector"),
                                                         p.flagDefaultTrue("fetch-relatives"),
                                                         p.integer("timeout")));
            });
  table.add("query-accessibility-tree", {"tab", "selector", "accessible-name", "role", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.queryAccessibilityTree(p.str("tab"), p.str("selector"),
                                                    p.str("accessible-name"), p.str("role"),
                                                    p.integer("timeout")));
            });
}

}  // namespace brovik

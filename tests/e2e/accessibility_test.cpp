// The accessibility actions against real Chromium: whole, partial and queried trees of a form
// page, the records as the browser's own answer converts, iframe scoping, and the client
// library against the live daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brovik/client.h"
#include "daemon/actions/accessibility_model.h"
#include "daemon/base/json_writer.h"
#include "daemon/cdp/connection.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The nodes of a successful tree reply; none for "nodes":null.
json::array nodesOf(const json::object& reply) {
  // EXPECT and ADD_FAILURE are used because GoogleTest's ASSERT macros return without a value and
  // cannot stand in a function that returns one. A bad reply marks the test failed and goes on
  // with an empty array.
  EXPECT_EQ(errorOf(reply), "");
  auto* data = reply.if_contains("data");
  if (!data || !data->is_object()) {
    ADD_FAILURE() << "no data object: " << writeJson(reply);
    return {};
  }
  auto* nodes = data->get_object().if_contains("nodes");
  // A null and a missing "nodes" look the same to the caller; a test that cares about the
  // difference must compare the raw reply.
  if (!nodes || !nodes->is_array()) return {};
  return nodes->get_array();
}

// The `value` of one of a node's AXValue fields, or "" when it is absent or not a string.
std::string text(const json::value& node, std::string_view field) {
  auto* value = node.as_object().if_contains(field);
  if (!value) return "";
  auto* inner = value->as_object().if_contains("value");
  // Numbers and booleans also give "", so this suits fields that hold text.
  return inner && inner->is_string() ? std::string(inner->get_string()) : "";
}

// (role, name) of every node, in order.
std::vector<std::pair<std::string, std::string>> rolesAndNames(const json::array& nodes) {
  // A node without a role or name still gets an entry, with "" in its place, so positions match
  // those in the reply.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& node : nodes) out.emplace_back(text(node, "role"), text(node, "name"));
  return out;
}

using Named = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture object for each test, so every TEST_F here starts in a Tab of
// its own with the form page freshly loaded.
class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override { tab.load(pages().url("/ax-form.html")); }
  Tab tab;
};

TEST_F(Accessibility, FullTreeIsTheWholePageAsLinkedRecords) {
  json::array nodes = nodesOf(tab.run("get-accessibility-tree"));
  // Stops the test early, since the next lines index the first node.
  ASSERT_GT(nodes.size(), 20u);
  EXPECT_EQ(text(nodes[0], "role"), "RootWebArea");
  EXPECT_EQ(text(nodes[0], "name"), "Accessibility form");

  // Collected in full before the links are checked, because a node may name a parent or child that
  // stands later in the list.
  std::set<std::string> ids;
  for (const auto& node : nodes) ids.insert(std::string(node.at("nodeId").as_string()));
  // A set drops repeats, so equal sizes prove that every ID is unique.
  EXPECT_EQ(ids.size(), nodes.size()) << "node IDs repeat";
  for (const auto& value : nodes) {
    const json::object& node = value.as_object();
    EXPECT_TRUE(node.at("ignored").is_bool());
    // A node may lack parentId, as the root does; where it is present it must name a node of this
    // same reply.
    if (auto* parent = node.if_contains("parentId")) {
      EXPECT_TRUE(ids.count(std::string(parent->as_string()))) << writeJson(node);
    }
    if (auto* children = node.if_contains("childIds")) {
      for (const auto& child : children->as_array()) {
        // Holds because no depth was given: a tree cut off at some level could name children that
        // it does not include.
        EXPECT_TRUE(ids.count(std::string(child.as_string()))) << writeJson(node);
      }
    }
  }

  // Returns the first match as a pointer into `nodes`, or null, so `nodes` must stay unchanged
  // while the result is in use.
  auto find = [&](const std::string& role, const std::string& name) -> const json::object* {
    for (const auto& node : nodes)
      if (text(node, "role") == role && text(node, "name") == name) return &node.as_object();
    return nullptr;
  };
  const json::object* field = find("textbox", "Full name");
  // Fatal, unlike the checks around it, because the next lines dereference the pointer.
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(text(*field, "value"), "Ada");
  EXPECT_GT(field->at("backendDOMNodeId").as_int64(), 0);
  const json::object* email = find("textbox", "Email");
  ASSERT_NE(email, nullptr);
  // The description is a field apart from the name, so the hint text must not turn up in the name
  // "Email" that found this node.
  EXPECT_EQ(text(*email, "description"), "We never share it");
  EXPECT_NE(find("checkbox", "I agree"), nullptr);
  EXPECT_NE(find("button", "Submit"), nullptr);
  EXPECT_EQ(find("StaticText", "Hidden text"), nullptr) << "aria-hidden content is left out";
}

TEST_F(Accessibility, RecordsAreTheBrowsersOwnAnswerConverted) {
  // The same tree fetched over a DevTools session of the test's own.
  auto connection = cdp::Connection::open(browserWebSocketUrl(), cdp::Deadline::seconds(10));
  ASSERT_TRUE(connection) << connection.error().message;
  // The session selects the target: with "" the Target commands go to the browser, with the
  // attached ID the Accessibility commands go to the page.
  auto call = [&](const std::string& session, std::string_view method, const json::object& params) {
    return (*connection)->call(session, method, params, cdp::Deadline::seconds(30));
  };
  // With flatten set, the session shares this connection and its messages carry the session ID,
  // which is what lets `call` take one as an argument.
  auto attached = call("", "Target.attachToTarget", {{"targetId", tab.id()}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error().message;
  std::string session(attached->at("sessionId").as_string());
  ASSERT_TRUE(call(session, "Accessibility.enable", {}));

  // The empty string stands for no depth at all: neither side then receives the parameter. "2"
  // runs the same comparison on a limited tree.
  for (const char* depth : {"", "2"}) {
    json::object params;
    std::map<std::string, std::string> daemonParams;
    if (*depth) {
      // The protocol wants a number and the daemon's parameter is text, so the same depth goes out
      // as 2 here and as "2" below.
      params["depth"] = std::atoi(depth);
      daemonParams["depth"] = depth;
    }
    auto raw = call(session, "Accessibility.getFullAXTree", params);
    ASSERT_TRUE(raw) << raw.error().message;
    // The expected records pass through the daemon's own converter and writer. The test thus shows
    // that the action returns this conversion of the browser's answer, not that the conversion
    // itself is right.
    AccessibilityTreeResult expected{convertProtoAXNodes(json::value(std::move(*raw)))};
    std::string want;
    expected.appendJson(want);
    auto reply = tab.run("get-accessibility-tree", daemonParams);
    // Compares the exact text, so field order, node order and node IDs must agree, not just the
    // set of nodes.
    EXPECT_EQ(writeJson(reply.at("data")), want) << "depth " << depth;
  }
  // Cleanup after the comparisons; its result is not checked.
  call("", "Target.detachFromTarget", {{"sessionId", session}});
}

// Compares node counts of one unchanged page, so the test needs no fixed numbers that would shift
// with the browser.
TEST_F(Accessibility, DepthLimitsTheLevelsOnlyWhenItIsAnIntegerOfZeroOrMore) {
  size_t full = nodesOf(tab.run("get-accessibility-tree")).size();
  size_t top = nodesOf(tab.run("get-accessibility-tree", {{"depth", "0"}})).size();
  size_t two = nodesOf(tab.run("get-accessibility-tree", {{"depth", "2"}})).size();
  EXPECT_GT(top, 0u);
  // Equality is allowed between depths 0 and 2, but depth 2 must really cut something off the full
  // tree.
  EXPECT_LE(top, two);
  EXPECT_LT(two, full);
  // A negative number, a word and an empty string must each give the whole tree and no error.
  for (const char* ignored : {"-1", "abc", ""})
    EXPECT_EQ(nodesOf(tab.run("get-accessibility-tree", {{"depth", ignored}})).size(), full)
        << "depth \"" << ignored << "\"";
}

TEST_F(Accessibility, PartialTreeWithoutRelativesIsTheElementAlone) {
  for (const auto& [selector, role, name] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"#name", "textbox", "Full name"},
           {"form", "form", "Sign up"},
           {"#agree", "checkbox", "I agree"}}) {
    // The parameter travels as the text "false". The second request leaves it out, which shows
    // that relatives are included by default.
    json::array alone = nodesOf(tab.run("get-partial-accessibility-tree",
                                        {{"selector", selector}, {"fetch-relatives", "false"}}));
    // Comparing with a one-entry list checks the count as well as the role and name.
    EXPECT_EQ(rolesAndNames(alone), (Named{{role, name}})) << selector;
    json::array related =
        nodesOf(tab.run("get-partial-accessibility-tree", {{"selector", selector}}));
    // Fatal, so that front() and back() below have nodes to read.
    ASSERT_GT(related.size(), alone.size()) << selector;
    // The requested element comes first even when its relatives are included.
    EXPECT_EQ(rolesAndNames(related).front(), (std::pair{role, name})) << selector;
    // The relatives reach up to the document.
    EXPECT_EQ(text(related.back(), "role"), "RootWebArea") << selector;
  }
}

TEST_F(Accessibility, QueriesFindByRoleAndNameWithOrWithoutScope) {
  struct Case {
    std::map<std::string, std::string> params;
    Named found;
  };
  // The cases build on each other: the name "Submit" alone finds the button and the text inside
  // it, and adding the role leaves just the button. Lists are compared in order, so the three text
  // boxes must come in the order given.
  for (const Case& c : std::vector<Case>{
           {{{"role", "textbox"}},
            {{"textbox", "Full name"}, {"textbox", "Email"}, {"textbox", "Notes"}}},
           {{{"accessible-name", "Submit"}}, {{"button", "Submit"}, {"StaticText", "Submit"}}},
           {{{"selector", "form"}, {"role", "checkbox"}}, {{"checkbox", "I agree"}}},
           {{{"selector", "form"}, {"role", "button"}, {"accessible-name", "Submit"}},
            {{"button", "Submit"}}},
           {{{"role", "option"}}, {{"option", "Free"}, {"option", "Pro"}}},
           {{{"selector", "nav"}, {"role", "textbox"}}, {}}}) {
    EXPECT_EQ(rolesAndNames(nodesOf(tab.run("query-accessibility-tree", c.params))), c.found)
        << writeJson(json::value_from(c.params));
  }
  // An empty result is null, not an empty array. nodesOf would hide that difference, so the whole
  // reply is compared as text.
  EXPECT_EQ(
      writeJson(tab.run("query-accessibility-tree", {{"selector", "nav"}, {"role", "textbox"}})),
      R"({"success":true,"data":{"nodes":null}})");
}

TEST_F(Accessibility, ElementLookupFailures) {
  // No selector is sent, and the failure is the browser's own complaint about an empty one, passed
  // on behind the daemon's prefix.
  EXPECT_EQ(errorOf(tab.run("get-partial-accessibility-tree")),
            "failed to find element: SyntaxError: Failed to execute 'querySelector' on 'Document': "
            "The provided selector is empty.");
  // The search must give up after its 1 second; the 5-second bound leaves room for a slow machine
  // and still catches a timeout that is ignored.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      errorOf(tab.run("query-accessibility-tree", {{"selector", "#missing"}, {"timeout", "1"}})),
      "failed to find element: context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Sent through command with an explicit tab, because tab.run is for this fixture's own tab. An
  // ID in the usual form that no page has must end in findPageByID's "tab not found".
  EXPECT_EQ(
      errorOf(command("get-accessibility-tree", {{"tab", "0123456789ABCDEF0123456789ABCDEF"}})),
      "failed to get page: tab not found: 0123456789ABCDEF0123456789ABCDEF");
}

// The outer page has a search box and the framed one has text boxes, so the role that is found
// tells which document was queried.
TEST(AccessibilityFrames, AnIframeContextScopesQueriesAndElementsToItsDocument) {
  Tab tab;
  tab.load(pages().url("/ax-frame.html"));
  auto query = [&](const std::string& role) {
    return rolesAndNames(nodesOf(tab.run("query-accessibility-tree", {{"role", role}})));
  };
  EXPECT_EQ(query("searchbox"), (Named{{"searchbox", "Search"}}));
  // Before the switch, the frame's text boxes must not leak into a query on the outer page.
  EXPECT_EQ(query("textbox"), Named{});

  // Fatal, because the checks that follow mean nothing unless the switch worked.
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", "iframe"}})), "");
  EXPECT_EQ(query("textbox"),
            (Named{{"textbox", "Full name"}, {"textbox", "Email"}, {"textbox", "Notes"}}));
  // The scope is replaced, not widened: the outer page's search box is no longer found.
  EXPECT_EQ(query("searchbox"), Named{});
  // Selectors follow the same scope: "#name" is looked up in the framed document.
  EXPECT_EQ(rolesAndNames(nodesOf(tab.run("get-partial-accessibility-tree",
                                          {{"selector", "#name"}, {"fetch-relatives", "false"}}))),
            (Named{{"textbox", "Full name"}}));

  // Switching back must restore the outer document, not merely drop the frame.
  ASSERT_EQ(errorOf(tab.run("switch-main")), "");
  EXPECT_EQ(query("searchbox"), (Named{{"searchbox", "Search"}}));
}

TEST(AccessibilityClient, TheClientLibraryAgainstTheDaemon) {
  auto client = client::NewClient("localhost", daemonPort());
  // OpenTab gives a plain ID rather than an owning handle, so the test closes the tab itself at
  // the end.
  auto tab = client.OpenTab(5);
  ASSERT_TRUE(tab) << tab.error().message;
  ASSERT_TRUE(client.LoadURL(*tab, pages().url("/ax-form.html"), 10));

  // nullopt leaves the depth open, which makes this the full tree that the shallow one is measured
  // against.
  auto full = client.GetAccessibilityTree(*tab, std::nullopt, 10);
  ASSERT_TRUE(full) << full.error().message;
  // Three conditions in order: the reply has nodes, there is at least one, and the first has a
  // role. The comparison below dereferences all of these.
  ASSERT_TRUE(full->nodes && !full->nodes->empty());
  ASSERT_TRUE(full->nodes->front().role);
  // The value is held as Json, since such a field need not be text, so it is compared with a Json
  // string.
  EXPECT_EQ(full->nodes->front().role->value, client::Json("RootWebArea"));
  auto shallow = client.GetAccessibilityTree(*tab, 2, 10);
  ASSERT_TRUE(shallow && shallow->nodes) << (shallow ? "no nodes" : shallow.error().message);
  EXPECT_LT(shallow->nodes->size(), full->nodes->size());

  // The false asks for the element without its relatives, hence exactly one node below.
  auto alone = client.GetPartialAccessibilityTree(*tab, "#name", false, 10);
  ASSERT_TRUE(alone && alone->nodes) << (alone ? "no nodes" : alone.error().message);
  ASSERT_EQ(alone->nodes->size(), 1u);
  ASSERT_TRUE(alone->nodes->front().name);
  EXPECT_EQ(alone->nodes->front().name->value, client::Json("Full name"));

  // Empty strings for selector and name set no filter, so the role alone decides and the form's
  // three text boxes match.
  auto boxes = client.QueryAccessibilityTree(*tab, "", "", "textbox", 10);
  ASSERT_TRUE(boxes && boxes->nodes) << (boxes ? "no nodes" : boxes.error().message);
  EXPECT_EQ(boxes->nodes->size(), 3u);
  // Finding nothing is a success: the daemon's "nodes":null arrives as an empty optional, not as
  // an error or an empty list.
  auto none = client.QueryAccessibilityTree(*tab, "nav", "", "textbox", 10);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->nodes.has_value());

  auto missing = client.GetPartialAccessibilityTree(*tab, "#missing", true, 1);
  ASSERT_FALSE(missing);
  // The client puts its own prefix before the daemon's message, which by itself starts at "failed
  // to find element".
  EXPECT_EQ(missing.error().message,
            "failed to get partial accessibility tree: failed to find element: context deadline "
            "exceeded");

  EXPECT_TRUE(client.CloseTab(*tab, 5));
}

}  // namespace
}  // namespace brovik::e2e

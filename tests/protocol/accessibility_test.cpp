// The accessibility actions against the fake browser: the exact requests they send for each
// parameter form, and their failure messages.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The two ids must differ: they show whether a request was scoped to the element found by the
// selector (42) or to the whole document (7).
constexpr int64_t kFormNode = 42;
constexpr int64_t kDocumentNode = 7;

// Gives an empty string both for a missing key and for a value that is not a string.
std::string text(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The result a script call gives when it returns a DOM node. The DOM.describeNode handler below
// recognizes the object id and maps it to a backend node id.
fake::Reply node(const std::string& objectId) {
  return fake::Reply::ok(
      {{"result", {{"type", "object"}, {"subtype", "node"}, {"objectId", objectId}}}});
}

// A tab of the fake that the daemon can script: one main-world context, a form found by "form",
// nothing found by any other selector, the empty selector rejected as the browser does.
class Accessibility : public ::testing::Test {
 protected:
  // `running` comes last so that the tab and the handlers are in place before the daemon can send
  // anything.
  void SetUp() override {
    tab = browser.addTarget("https://example.test/form");
    script();
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // Also called after each case of FailureMessages to put back the handlers that the case
  // replaced, so it must stay repeatable.
  void script() {
    browser.on("Runtime.enable", [this](const fake::Message& m) {
      // The context is announced before the handler returns its reply. It is marked as the default
      // context of the frame named after the target, and its unique id contains the session id, so
      // two sessions never share one.
      browser.emit(
          "Runtime.executionContextCreated",
          {{"context",
            {{"id", 1},
             {"uniqueId", "context-" + m.sessionId},
             {"origin", "https://example.test"},
             {"name", ""},
             {"auxData", {{"frameId", m.targetId}, {"isDefault", true}, {"type", "default"}}}}}},
          m.sessionId);
      return fake::Reply::ok();
    });
    browser.on("Runtime.callFunctionOn", [](const fake::Message& m) {
      std::string function = text(m.params, "functionDeclaration");
      // The daemon's scripts are recognized by pieces of their source text. If that text changes,
      // a lookup falls through to the built-in reply and the tests here fail, so these strings
      // must be kept in step with it.
      if (function.find("=> document\n") != std::string::npos) return node("document-object");
      if (function.find("querySelector(") == std::string::npos) return fake::Reply::builtin();
      // Stays empty when the call has no usable first argument, which then counts as the empty
      // selector.
      std::string selector;
      if (auto* args = m.params.if_contains("arguments");
          args && args->is_array() && !args->get_array().empty())
        selector = text(args->get_array()[0].as_object(), "value");
      if (selector == "form") return node("form-object");
      // A script that throws is still a successful protocol call: the exception travels in
      // `exceptionDetails`, not in an error reply. The description includes a stack line, so that
      // FailureMessages can show that it is cut off.
      if (selector.empty())
        return fake::Reply::ok(
            {{"result", {{"type", "object"}, {"subtype", "error"}, {"objectId", "thrown"}}},
             {"exceptionDetails",
              {{"text", "Uncaught"},
               {"exception",
                {{"type", "object"},
                 {"subtype", "error"},
                 {"description",
                  "SyntaxError: Failed to execute 'querySelector' on 'Document': The provided "
                  "selector is "
                  "empty.\n    at <anonymous>:1:1"}}}}}});
      // A null result means that nothing matched. The daemon then keeps searching until its
      // timeout, which ElementSearchStopsAtTheTimeoutButTreeRequestsDoNot depends on.
      return fake::Reply::ok(
          {{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}});
    });
    browser.on("DOM.describeNode", [](const fake::Message& m) {
      std::string object = text(m.params, "objectId");
      if (object == "form-object")
        return fake::Reply::ok(
            {{"node", {{"nodeId", 0}, {"backendNodeId", kFormNode}, {"nodeName", "FORM"}}}});
      if (object == "document-object")
        return fake::Reply::ok(
            {{"node",
              {{"nodeId", 0}, {"backendNodeId", kDocumentNode}, {"nodeName", "#document"}}}});
      // Reached for any object id that the handlers above did not hand out.
      return fake::Reply::error(-32000, "Could not find node with given id");
    });
    for (const char* method : {"Accessibility.getFullAXTree", "Accessibility.getPartialAXTree",
                               "Accessibility.queryAXTree"})
      browser.on(method, [](const fake::Message&) {
        // The additional braces around the node make `nodes` an array with one object instead of
        // the object itself.
        return fake::Reply::ok({{"nodes",
                                 {{{"nodeId", "1"},
                                   {"ignored", false},
                                   {"role", {{"type", "role"}, {"value", "form"}}}}}}});
      });
  }

  // Runs `action` on the tab with `params`; the parsed reply.
  json::object run(const std::string& action, std::map<std::string, std::string> params = {},
                   bool onTab = true) {
    // Overwrites a "tab" already in `params`, so callers that name their own tab, or want none,
    // pass false.
    if (onTab) params["tab"] = tab;
    json::object values;
    // Every parameter goes out as a JSON string: a depth is sent as "2", not 2, and the daemon has
    // to parse it.
    for (const auto& [key, value] : params) values[key] = value;
    std::string reply =
        running->command(writeJson(json::object{{"action", action}, {"params", values}}));
    boost::system::error_code ec;
    auto parsed = json::parse(reply, ec);
    if (ec || !parsed.is_object()) {
      // The empty object returned next looks like success to errorOf(), so the failure has to be
      // recorded here.
      ADD_FAILURE() << action << " gave no JSON object: " << reply;
      return {};
    }
    return parsed.as_object();
  }

  // An empty string stands for success. Comparing the result with "" therefore checks for success
  // and prints the daemon's message when the action failed.
  std::string errorOf(const json::object& reply) {
    if (auto* success = reply.if_contains("success");
        success && success->is_bool() && success->get_bool())
      return "";
    return text(reply, "error");
  }

  // The parameters of each recorded `method`, as JSON text, in order.
  std::vector<std::string> sent(std::string_view method) {
    std::vector<std::string> out;
    for (const auto& m : browser.messages(method)) out.push_back(json::serialize(m.params));
    return out;
  }

  // Runs `action` from a clean recording and gives what it sent as `method` (fails the test
  // unless it succeeded and sent exactly one).
  std::string sentBy(const std::string& action, const std::map<std::string, std::string>& params,
                     std::string_view method) {
    // Drops what startup and earlier actions sent, so the count below covers this action alone.
    browser.clearMessages();
    auto reply = run(action, params);
    EXPECT_EQ(errorOf(reply), "") << json::serialize(reply);
    auto calls = sent(method);
    EXPECT_EQ(calls.size(), 1u) << method;
    // The count check above does not stop the function, so an empty list must not reach front().
    return calls.empty() ? "" : calls.front();
  }

  fake::FakeBrowser browser;
  std::string tab;
  // Declared last so that it is destroyed first, while the browser it was built with still exists.
  std::optional<protocol::Running> running;
};

// A depth that cannot be used is left out of the request instead of failing the action. A plus
// sign is accepted, and 3000000000 is too large for 32 bits, so it is sent as the maximum,
// 2147483647.
TEST_F(Accessibility, DepthIsSentOnlyWhenItIsAnIntegerOfZeroOrMore) {
  struct Case {
    // Empty means that the parameter is not sent at all, which is a different case from sending
    // "".
    std::optional<std::string> depth;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, "{}"},
                                         {"0", R"({"depth":0})"},
                                         {"2", R"({"depth":2})"},
                                         {"+3", R"({"depth":3})"},
                                         {"-1", "{}"},
                                         {"abc", "{}"},
                                         {"", "{}"},
                                         {"2.5", "{}"},
                                         {"3000000000", R"({"depth":2147483647})"}}) {
    std::map<std::string, std::string> params;
    if (c.depth) params["depth"] = *c.depth;
    EXPECT_EQ(sentBy("get-accessibility-tree", params, "Accessibility.getFullAXTree"), c.sent)
        << "depth " << c.depth.value_or("(absent)");
  }
}

TEST_F(Accessibility, EveryCallEnablesTheDomainFirstInTheTabsSession) {
  for (const auto& [action, method] : std::vector<std::pair<std::string, std::string>>{
           {"get-accessibility-tree", "Accessibility.getFullAXTree"},
           {"get-partial-accessibility-tree", "Accessibility.getPartialAXTree"},
           {"query-accessibility-tree", "Accessibility.queryAXTree"}}) {
    browser.clearMessages();
    // The partial tree fails without a selector, so all three actions are given one.
    auto reply = run(action, {{"selector", "form"}});
    ASSERT_EQ(errorOf(reply), "") << action;
    auto all = browser.messages();
    auto at = [&](std::string_view name) {
      return std::find_if(all.begin(), all.end(),
                          [&](const fake::Message& m) { return m.method == name; });
    };
    auto enable = at("Accessibility.enable");
    auto tree = at(method);
    // These two stop the test, because the iterators are dereferenced further down.
    ASSERT_NE(enable, all.end()) << action;
    ASSERT_NE(tree, all.end()) << action;
    // Both point into the same list, which is in arrival order, so the smaller iterator is the
    // earlier message.
    EXPECT_LT(enable, tree) << action;
    EXPECT_EQ(json::serialize(enable->params), "{}");
    // The fake fills in the target from the message's session id, so a match shows that the call
    // went through a session attached to this tab.
    EXPECT_EQ(enable->targetId, tab);
    EXPECT_EQ(tree->targetId, tab);
  }
}

// Only the exact lowercase "false" turns relatives off. "FALSE", "0", an empty value and a missing
// parameter all send true.
TEST_F(Accessibility, PartialTreeSendsTheElementsBackendNodeAndFetchRelatives) {
  struct Case {
    std::optional<std::string> fetchRelatives;
    std::string sent;
  };
  for (const Case& c :
       std::vector<Case>{{"false", R"({"backendNodeId":42,"fetchRelatives":false})"},
                         {"FALSE", R"({"backendNodeId":42,"fetchRelatives":true})"},
                         {"", R"({"backendNodeId":42,"fetchRelatives":true})"},
                         {"0", R"({"backendNodeId":42,"fetchRelatives":true})"},
                         {"true", R"({"backendNodeId":42,"fetchRelatives":true})"},
                         {std::nullopt, R"({"backendNodeId":42,"fetchRelatives":true})"}}) {
    std::map<std::string, std::string> params{{"selector", "form"}};
    if (c.fetchRelatives) params["fetch-relatives"] = *c.fetchRelatives;
    EXPECT_EQ(sentBy("get-partial-accessibility-tree", params, "Accessibility.getPartialAXTree"),
              c.sent)
        << "fetch-relatives " << c.fetchRelatives.value_or("(absent)");
    // sentBy() cleared the recording, so this also shows that the element was described exactly
    // once. That call is where form-object became backend node 42.
    EXPECT_EQ(sent("DOM.describeNode"),
              std::vector<std::string>{R"({"objectId":"form-object","depth":1})"});
  }
}

// Without a selector the search is scoped to the document, node 7, so even a query with no
// criteria carries a backendNodeId. The texts are compared whole, which also fixes the order of
// the keys: accessibleName comes before role.
TEST_F(Accessibility, QuerySendsEachCriterionOnlyWhenGivenAndIsAlwaysScoped) {
  struct Case {
    std::map<std::string, std::string> params;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{
           {{{"role", "textbox"}}, R"({"backendNodeId":7,"role":"textbox"})"},
           {{{"selector", "form"}, {"role", "button"}}, R"({"backendNodeId":42,"role":"button"})"},
           {{{"accessible-name", "Submit"}}, R"({"backendNodeId":7,"accessibleName":"Submit"})"},
           {{{"accessible-name", "Submit"}, {"role", "button"}, {"selector", "form"}},
            R"({"backendNodeId":42,"accessibleName":"Submit","role":"button"})"},
           {{}, R"({"backendNodeId":7})"}}) {
    EXPECT_EQ(sentBy("query-accessibility-tree", c.params, "Accessibility.queryAXTree"), c.sent)
        << json::serialize(json::value_from(c.params));
  }
}

TEST_F(Accessibility, RepliesCarryTheConvertedNodesOrNull) {
  // Compares the raw reply instead of a parsed one, so key order, spacing and the final line break
  // are checked too.
  EXPECT_EQ(running->command(writeJson(
                json::object{{"action", "get-accessibility-tree"}, {"params", {{"tab", tab}}}})),
            "{\"success\":true,\"data\":{\"nodes\":[{\"nodeId\":\"1\",\"ignored\":false,"
            "\"role\":{\"type\":\"role\",\"value\":\"form\"}}]}}\n");
  // A browser reply without `nodes` must come out as an explicit null, neither an error nor a
  // missing key.
  browser.on("Accessibility.getFullAXTree", [](const fake::Message&) { return fake::Reply::ok(); });
  EXPECT_EQ(running->command(writeJson(
                json::object{{"action", "get-accessibility-tree"}, {"params", {{"tab", tab}}}})),
            "{\"success\":true,\"data\":{\"nodes\":null}}\n");
}

TEST_F(Accessibility, WithoutAnyTabNothingReachesTheBrowser) {
  // Whatever startup sent is dropped, so the final check covers only the three actions.
  browser.clearMessages();
  // The browser does have a tab open, but no action has made it current yet, and the daemon must
  // not pick it by itself.
  for (const char* action :
       {"get-accessibility-tree", "get-partial-accessibility-tree", "query-accessibility-tree"})
    EXPECT_EQ(errorOf(run(action, {{"selector", "form"}}, false)),
              "no tab specified and no current tab available")
        << action;
  EXPECT_TRUE(browser.messages().empty());
}

TEST_F(Accessibility, FailureMessages) {
  // Ends where the fake's description has its line break: the stack line after it must not reach
  // the user.
  const std::string emptySelector =
      "SyntaxError: Failed to execute 'querySelector' on 'Document': The provided selector is "
      "empty.";
  struct Case {
    std::string action;
    std::map<std::string, std::string> params;
    std::string failing;  // a method made to fail with "boom", or ""
    std::string error;
  };
  // The same DOM.describeNode failure is reported in two ways. With a selector it concerns the
  // element, "failed to describe element"; without one it happens while the document is looked up
  // and counts as a failed query. The partial tree without a selector is not refused up front: the
  // empty selector reaches the browser, whose syntax error is passed on.
  for (const Case& c : std::vector<Case>{
           {"get-accessibility-tree",
            {{"tab", "NOPE"}},
            "",
            "failed to get page: tab not found: NOPE"},
           {"query-accessibility-tree",
            {},
            "Accessibility.enable",
            "failed to enable accessibility domain: boom"},
           {"get-accessibility-tree",
            {},
            "Accessibility.getFullAXTree",
            "failed to get accessibility tree: boom"},
           {"get-partial-accessibility-tree",
            {{"selector", "form"}},
            "Accessibility.getPartialAXTree",
            "failed to get partial accessibility tree: boom"},
           {"query-accessibility-tree",
            {{"role", "textbox"}},
            "Accessibility.queryAXTree",
            "failed to query accessibility tree: boom"},
           {"get-partial-accessibility-tree",
            {{"selector", "form"}},
            "DOM.describeNode",
            "failed to describe element: boom"},
           {"query-accessibility-tree",
            {{"selector", "form"}},
            "DOM.describeNode",
            "failed to describe element: boom"},
           {"get-partial-accessibility-tree", {}, "", "failed to find element: " + emptySelector},
           {"query-accessibility-tree",
            {{"role", "textbox"}},
            "DOM.describeNode",
            "failed to query accessibility tree: boom"}}) {
    if (!c.failing.empty())
      browser.on(c.failing,
                 [](const fake::Message&) { return fake::Reply::error(-32000, "boom"); });
    // A case that names its own tab must keep it, since run() would replace NOPE with the real
    // one.
    bool onTab = !c.params.count("tab");
    EXPECT_EQ(errorOf(run(c.action, c.params, onTab)), c.error)
        << c.action << " " << json::serialize(json::value_from(c.params)) << " failing "
        << c.failing;
    // Needed besides script(), which registers nothing for Accessibility.enable: its "boom" would
    // otherwise spoil every later case.
    if (!c.failing.empty()) browser.on(c.failing, nullptr);
    script();
  }
}

TEST_F(Accessibility, ElementSearchStopsAtTheTimeoutButTreeRequestsDoNot) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      errorOf(run("get-partial-accessibility-tree", {{"selector", "#missing"}, {"timeout", "1"}})),
      "failed to find element: context deadline exceeded");
  auto took = std::chrono::steady_clock::now() - started;
  // Taking at least a second shows that the search kept trying after the first null result. The
  // upper bound leaves slack for slow machines while still showing that the timeout of 1 ended it.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);

  // A slow tree answer is waited for whatever the timeout.
  browser.on("Accessibility.getFullAXTree",
             [](const fake::Message&) { return fake::Reply::ok().after(1500ms); });
  // The reply takes 1500 ms, longer than the timeout of 1 second, and the action must still
  // succeed.
  EXPECT_EQ(errorOf(run("get-accessibility-tree", {{"timeout", "1"}})), "");
}

TEST_F(Accessibility, AnExplicitTabBecomesCurrent) {
  std::string other = browser.addTarget("https://example.test/other");
  // Makes the first tab current, so that the next call has something to change.
  ASSERT_EQ(errorOf(run("get-accessibility-tree")), "");
  // False keeps run() from replacing the explicit tab with the fixture's.
  ASSERT_EQ(errorOf(run("get-accessibility-tree", {{"tab", other}}, false)), "");
  auto status = json::parse(protocol::post(running->port, "/status", "")).as_object();
  EXPECT_EQ(status.at("data").as_object().at("current_tab").as_string(), other);
}

}  // namespace
}  // namespace brovik

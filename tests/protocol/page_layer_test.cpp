// The page layer's traffic against the fake browser: scripts as sent, contexts replaced under
// a call, and remote objects given back.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Runs commands through a real daemon while handlers in the fake browser play the page, then
// checks both the command's JSON reply and the protocol messages the fake recorded. A test shapes
// the page by assigning `answer` or installing another handler, and replaces a document by
// clearing the contexts and announcing one with a new unique id. The recorded messages accumulate
// over a test, so later counts include earlier commands. The helper below gives "" for a missing
// or non-string member, so a wrong field fails a comparison instead of throwing.
std::string text(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// A tab of the fake with one main-world context per Runtime.enable, whose script calls are
// answered by `answer`.
class PageLayer : public ::testing::Test {
 protected:
  // The handlers go in before the daemon starts, so none of its messages can reach the fake
  // without them.
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    browser.on("Runtime.enable", [this](const fake::Message& m) {
      // The target's id serves as the id of its main frame, which is why a test can later expect
      // `tab` as a frameId.
      announce(m.sessionId, m.targetId, "context-1");
      return fake::Reply::ok();
    });
    // Looks `answer` up at call time, so a test can assign a new one without installing the
    // handler again. Assign it between commands, not while a call may be running it.
    browser.on("Runtime.callFunctionOn", [this](const fake::Message& m) { return answer(m); });
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // The numeric id is 1 for each context announced here, so uniqueId is what tells a context from
  // its successor. The auxData marks it as the frame's main world.
  void announce(const std::string& session, const std::string& frame, const std::string& unique) {
    browser.emit("Runtime.executionContextCreated",
                 {{"context",
                   {{"id", 1},
                    {"uniqueId", unique},
                    {"auxData", {{"frameId", frame}, {"isDefault", true}, {"type", "default"}}}}}},
                 session);
  }

  // Parameters go out as JSON strings, even numeric ones such as a timeout of "1", and `tab`
  // overrides an entry of that name. The reply is parsed, so tests compare it without regard to
  // surrounding whitespace.
  json::object run(const std::string& action, std::map<std::string, std::string> params = {}) {
    params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    std::string reply =
        running->command(writeJson(json::object{{"action", action}, {"params", values}}));
    return json::parse(reply).as_object();
  }

  std::function<fake::Reply(const fake::Message&)> answer = [](const fake::Message&) {
    return fake::Reply::ok({{"result", {{"type", "string"}, {"value", "2"}}}});
  };
  fake::FakeBrowser browser;
  std::string tab;
  // Declared last and so destroyed first: the daemon goes before the browser it talks to and
  // before `answer`, which the browser's handler calls.
  std::optional<protocol::Running> running;
};

TEST_F(PageLayer, EvalJsSendsTheScriptAsGivenInTheMainWorld) {
  auto reply = run("eval-js", {{"code", "1+1"}});
  EXPECT_EQ(writeJson(reply), R"({"success":true,"data":"2"})");
  auto calls = browser.messages("Runtime.callFunctionOn");
  ASSERT_EQ(calls.size(), 1u);
  // Compared byte for byte, tabs and newlines included. The code appears twice in it, in the
  // expression attempt and in the statement fallback.
  const std::string script =
      "() => {\n\t\tvar result;\n\t\ttry {\n\t\t\t// Try to evaluate as an expression first\n"
      "\t\t\tresult = eval(`1+1`);\n\t\t} catch(e) {\n\t\t\t// If that fails, try to execute as "
      "statements\n\t\t\ttry {\n\t\t\t\teval(`1+1`);\n\t\t\t\tresult = undefined;\n\t\t\t} "
      "catch(e2) {\n\t\t\t\tthrow e; // Re-throw the original error\n\t\t\t}\n\t\t}\n\n\t\t// "
      "Format the result for return\n\t\tif (typeof result === 'undefined') return "
      "'undefined';\n\t\tif (result === null) return 'null';\n\t\tif (typeof result === "
      "'string') return result;\n\t\tif (typeof result === 'number' || typeof result === "
      "'boolean') return String(result);\n\t\ttry {\n\t\t\treturn JSON.stringify(result);\n\t\t} "
      "catch(e) {\n\t\t\treturn String(result);\n\t\t}\n\t}";
  const auto& params = calls[0].params;
  // Called through a plain function, so that `this` is the global object.
  EXPECT_EQ(text(params, "functionDeclaration"),
            "function() { return (" + script + "\n).apply(this, arguments); }");
  EXPECT_EQ(text(params, "uniqueContextId"), "context-1");
  // The value travels in the reply itself, so no remote object is left to release.
  EXPECT_EQ(params.at("returnByValue"), true);
  EXPECT_EQ(params.at("awaitPromise"), true);
  EXPECT_TRUE(params.at("arguments").as_array().empty());
}

TEST_F(PageLayer, TheDaemonsScriptsRunInAWorldMadeOncePerDocument) {
  // Context ids in the order the calls were made, over the whole test so far.
  auto contextsOfCalls = [&] {
    std::vector<std::string> contexts;
    for (const auto& m : browser.messages("Runtime.callFunctionOn"))
      contexts.push_back(text(m.params, "uniqueContextId"));
    return contexts;
  };
  EXPECT_EQ(run("eval-js", {{"code", "1+1"}})["success"], true);  // registers the tab too
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(run("count-elements", {{"selector", "p"}})["success"], true);
  EXPECT_EQ(contextsOfCalls(),
            (std::vector<std::string>{"context-1", "isolated-1", "isolated-1", "isolated-1"}));
  auto worlds = browser.messages("Page.createIsolatedWorld");
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(text(worlds[0].params, "frameId"), tab);

  // A new document: its world is made before its first script, again once.
  auto newDocument = [&](const std::string& context) {
    // Clearing comes first, since it drops the contexts known so far; the other order would lose
    // the new one as well.
    browser.emit("Runtime.executionContextsCleared", {}, worlds[0].sessionId);
    announce(worlds[0].sessionId, tab, context);
    // A reply read after the events: the daemon has seen them.
    EXPECT_EQ(run("eval-js", {{"code", "1+1"}})["success"], true);
  };
  newDocument("context-2");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(run("count-elements", {{"selector", "p"}})["success"], true);
  // A running total: one world for the first document and one for the second, though two scripts
  // ran in the second.
  EXPECT_EQ(browser.messages("Page.createIsolatedWorld").size(), 2u);
  auto contexts = contextsOfCalls();
  // The eval-js inside newDocument ran in context-2 just before these, so the last two entries are
  // the two counts.
  EXPECT_EQ(std::vector<std::string>(contexts.end() - 2, contexts.end()),
            (std::vector<std::string>{"isolated-2", "isolated-2"}));

  // A browser that makes no world: the script fails with the reason, and nothing runs.
  newDocument("context-3");
  // Installed after newDocument, whose eval-js runs in the main world and needs no isolated one.
  browser.on("Page.createIsolatedWorld", [](const fake::Message&) {
    return fake::Reply::error(-32000, "Could not create isolated world");
  });
  // Taken after newDocument's own call, so any increase would come from get-element.
  size_t before = contextsOfCalls().size();
  EXPECT_EQ(writeJson(run("get-element", {{"selector", "p"}, {"selection-timeout", "1"}})),
            R"({"success":false,"error":"failed to find element (timeout after 1s): making the )"
            R"(daemon's script world: Could not create isolated world"})");
  EXPECT_EQ(contextsOfCalls().size(), before);
}

TEST_F(PageLayer, ACallThatLosesItsContextRunsOnceMoreInTheNewOne) {
  std::atomic<int> seen{0};
  answer = [&](const fake::Message& m) {
    // The first call loses its context; the second sees 1 here and gets the value.
    if (seen++ == 0) {
      // A navigation: the old context goes, a new one comes, the call finds nothing.
      browser.emit("Runtime.executionContextsCleared", {}, m.sessionId);
      // The new context is announced before the error is returned, so the retry has one to run in.
      announce(m.sessionId, m.targetId, "context-2");
      return fake::Reply::error(-32602, "uniqueContextId not found");
    }
    return fake::Reply::ok({{"result", {{"type", "string"}, {"value", "2"}}}});
  };
  EXPECT_EQ(writeJson(run("eval-js", {{"code", "1+1"}})), R"({"success":true,"data":"2"})");
  auto calls = browser.messages("Runtime.callFunctionOn");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(text(calls[0].params, "uniqueContextId"), "context-1");
  EXPECT_EQ(text(calls[1].params, "uniqueContextId"), "context-2");

  // Only once: a second loss is the call's error.
  seen = 0;
  answer = [&](const fake::Message& m) {
    browser.emit("Runtime.executionContextsCleared", {}, m.sessionId);
    // Gives context-3 on the first call and context-4 on the retry, so a fresh context is there
    // after each loss and the error cannot come from lacking one.
    announce(m.sessionId, m.targetId, "context-" + std::to_string(3 + seen++));
    return fake::Reply::error(-32602, "uniqueContextId not found");
  };
  EXPECT_EQ(
      writeJson(run("eval-js", {{"code", "1+1"}})),
      R"({"success":false,"error":"failed to execute JavaScript: uniqueContextId not found"})");
  // The first attempt and one retry; a further retry would make it 3.
  EXPECT_EQ(seen, 2);
}

TEST_F(PageLayer, RemoteObjectsAreGivenBack) {
  std::atomic<int> made{0};
  answer = [&](const fake::Message& m) {
    std::string selector;
    // The selector is read from the call's first argument. An empty one takes the rejection below,
    // which hands out two objects, the result and the exception; both must be released although
    // the command fails.
    if (auto* args = m.params.if_contains("arguments"); args && !args->as_array().empty())
      selector = text(args->as_array()[0].as_object(), "value");
    if (selector.empty())  // rejected, with the exception's objects
      return fake::Reply::ok(
          {{"result", {{"type", "object"}, {"subtype", "error"}, {"objectId", "thrown-result"}}},
           {"exceptionDetails",
            {{"text", "Uncaught"},
             {"exception",
              {{"type", "object"},
               {"subtype", "error"},
               {"objectId", "thrown-exception"},
               {"description", "SyntaxError: bad selector\n    at <anonymous>:1:1"}}}}}});
    // Numbers each node afresh, so a release can be matched to the one call that handed it out.
    return fake::Reply::ok({{"result",
                             {{"type", "object"},
                              {"subtype", "node"},
                              {"objectId", "node-" + std::to_string(++made)}}}});
  };
  browser.on("DOM.getOuterHTML", [](const fake::Message&) {
    return fake::Reply::ok({{"outerHTML", "<p>x</p>"}});
  });
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(writeJson(run("get-element", {{"selector", "p"}})),
              R"({"success":true,"data":"\u003cp\u003ex\u003c/p\u003e"})");
  // Of the exception's description just the first line reaches the error, without the stack.
  EXPECT_EQ(
      writeJson(run("get-element", {{"selector", ""}})),
      R"({"success":false,"error":"failed to find element (timeout after 5s): SyntaxError: bad selector"})");

  // Built from `made` rather than from the five runs, so it covers as many nodes as were really
  // handed out.
  std::set<std::string> expected = {"thrown-result", "thrown-exception"};
  for (int i = 1; i <= made; ++i) expected.insert("node-" + std::to_string(i));
  auto released = [&] {
    // A multiset keeps duplicates, so an object released twice shows up in the size check at the
    // end even though the sets would be equal.
    std::multiset<std::string> ids;
    for (const auto& m : browser.messages("Runtime.releaseObject"))
      ids.insert(text(m.params, "objectId"));
    return ids;
  };
  // Released in the background, shortly after the last handle went.
  for (int i = 0; i < 100 && released().size() < expected.size(); ++i)
    std::this_thread::sleep_for(50ms);
  auto ids = released();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
  EXPECT_EQ(ids.size(), expected.size());  // each once
}

}  // namespace
}  // namespace brovik

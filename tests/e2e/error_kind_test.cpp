// Every failed /command reply names its kind of failure in X-Brovik-Error-Kind, beside the
// unchanged body; a successful reply carries no such header.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"
#include "support/declared_errors.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ParamMap = std::map<std::string, std::string>;

// Written in lower case because that is the key under which the reply's headers are looked up.
constexpr const char* kKindHeader = "x-brovik-error-kind";

// Gives the whole HTTP reply rather than the parsed body, since the kind travels in a header.
// Every parameter is sent as a JSON string, numbers included.
HttpResult post(const std::string& action, const ParamMap& params) {
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  json::object request{{"action", action}, {"params", std::move(values)}};
  return http("POST", "/command", writeJson(request), {{"Content-Type", "application/json"}});
}

std::string kindOf(const HttpResult& result) {
  auto it = result.headers.find(kKindHeader);
  return it == result.headers.end() ? "<none>" : it->second;
}

// The tabs are put into their states first, because the table copies their ids when it is built.
TEST(ErrorKind, EachFailureNamesItsKind) {
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  std::string closedId;
  {
    // The id is copied out before the inner scope ends. After that it names a tab that is gone,
    // which the closed-tab rows rely on.
    Tab closed;
    closedId = closed.id();
  }
  pages().handle("/kind-slow.html", [](const std::string&) {
    // Four seconds is well past the 1 second timeout of the load-url row, so that load can end
    // only by its deadline.
    std::this_thread::sleep_for(4s);
    return FixtureReply{200, "text/html", "<p>late</p>", {}};
  });
  Tab dialogTab;  // shows an alert that waits for an answer
  // The timer lets the eval return 1 before the alert opens. A direct alert() would make this eval
  // itself fail with dialog-open.
  ASSERT_EQ(dialogTab.eval("setTimeout(() => alert('wait'), 0); 1"), "1");
  // The alert opens in a later task, so its arrival is polled for. get-dialogs can be used for
  // this because it still answers while a dialog is open.
  ASSERT_TRUE(eventually([&] { return dialogTab.run("get-dialogs").at("data").as_object().contains("open"); }));

  // The rows run in order on shared tabs. The open-dialog row needs the alert still unanswered, so
  // handle-dialog is sent to dialogTab only after the loop, while the no-dialog row uses the other
  // tab.
  struct Case {
    std::string what;
    std::string action;
    ParamMap params;
    std::string kind;
  } cases[] = {
      {"missing parameter", "hover", {{"tab", tab.id()}}, "invalid-argument"},
      {"unparsable number",
       "mouse-move",
       {{"tab", tab.id()}, {"x", "a"}, {"y", "1"}},
       "invalid-argument"},
      {"unknown action", "no-such-action", {}, "unknown-action"},
      {"closed tab", "eval-js", {{"tab", closedId}, {"code", "1"}}, "no-such-tab"},
      {"closed tab, registry read", "extract-links", {{"tab", closedId}}, "no-such-tab"},
      {"nothing matches",
       "click-element",
       {{"tab", tab.id()}, {"selector", "#nothing-here"}, {"selection-timeout", "1"}},
       "no-such-element"},
      {"script throws",
       "eval-js",
       {{"tab", tab.id()}, {"code", "throw new Error('boom')"}},
       "javascript-error"},
      {"action deadline",
       "load-url",
       {{"tab", tab.id()}, {"url", pages().url("/kind-slow.html")}, {"timeout", "1"}},
       "timeout"},
      {"reserved action", "touch-tap", {{"x", "1"}, {"y", "2"}}, "unsupported"},
      {"selector the browser rejects",
       "hover",
       {{"tab", tab.id()}, {"selector", "#a["}},
       "javascript-error"},
      {"closed tab, drag",
       "drag-and-drop",
       {{"tab", closedId}, {"source", "#a"}, {"target", "#b"}},
       "no-such-tab"},
      {"open dialog", "eval-js", {{"tab", dialogTab.id()}, {"code", "1"}}, "dialog-open"},
      {"no dialog to answer", "handle-dialog", {{"tab", tab.id()}}, "no-dialog"},
  };
  for (const auto& c : cases) {
    HttpResult result = post(c.action, c.params);
    // A failed command is still HTTP status 200; the success flag and the header tell the failure.
    // Expectations that do not stop the test let the remaining rows run.
    EXPECT_EQ(result.status, 200u) << c.what;
    EXPECT_EQ(kindOf(result), c.kind) << c.what << ": " << result.body;
    // The body is the usual failed reply, with nothing added.
    auto body = json::parse(result.body).as_object();
    EXPECT_FALSE(body.at("success").as_bool()) << c.what;
    // The two members are success and error, so the kind must not leak into the body.
    EXPECT_EQ(body.size(), 2u) << c.what << ": " << result.body;
  }
  // An open alert also makes close-tab fail, so it is answered before dialogTab goes out of scope.
  EXPECT_EQ(errorOf(dialogTab.run("handle-dialog")), "");
}

// The page reads' own failures: what the client sent does not parse or names nothing, or the
// element they look for never appears.
TEST(ErrorKind, PageReadsNameTheirKinds) {
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  // The kind depends on who rejects the input. "{" is no complete JSON, "[]" parses but names no
  // selector, and "(" is an unclosed regex group: all three are invalid-argument. "p[" is a
  // selector that fails in the page, which gives javascript-error. The rows for a missing element
  // set a 1 second timeout to keep their waits short.
  struct Case {
    std::string action;
    ParamMap params;
    std::string kind;
  } cases[] = {
      {"check-element", {{"selector", "body"}, {"type", "bogus"}}, "invalid-argument"},
      {"check-content", {{"type", "bogus"}}, "invalid-argument"},
      {"extract-multiple", {{"selectors", "{"}}, "invalid-argument"},
      {"extract-multiple", {{"selectors", "[]"}}, "invalid-argument"},
      {"extract-links", {{"href-pattern", "("}}, "invalid-argument"},
      {"extract-links", {{"text-pattern", "("}}, "invalid-argument"},
      {"extract-text", {{"selector", "body"}, {"pattern", "("}}, "invalid-argument"},
      {"extract-text", {{"selector", "p["}}, "javascript-error"},
      {"get-element-attributes",
       {{"selector", "#nothing-here"}, {"attributes", "id"}, {"timeout", "1"}},
       "no-such-element"},
      {"extract-table", {{"selector", "#nothing-here"}, {"timeout", "1"}}, "no-such-element"},
      {"screenshot-element",
       {{"selector", "#nothing-here"}, {"output", "/tmp/never.png"}, {"timeout", "1"}},
       "no-such-element"},
      {"get-partial-accessibility-tree",
       {{"selector", "#nothing-here"}, {"timeout", "1"}},
       "no-such-element"},
  };
  // Taken by non-const reference because the tab's id, the same for all rows, is added to each
  // row's parameters here.
  for (auto& c : cases) {
    c.params["tab"] = tab.id();
    HttpResult result = post(c.action, c.params);
    EXPECT_EQ(kindOf(result), c.kind) << c.action << ": " << result.body;
  }
}

TEST(ErrorKind, SuccessCarriesNone) {
  Tab tab;
  // One command needs no tab and one runs in a page, so both sorts of success are covered. The
  // temporary vector lives until the loop ends because it is itself the range.
  for (const auto& [action, params] : std::vector<std::pair<std::string, ParamMap>>{
           {"version", {}}, {"eval-js", {{"tab", tab.id()}, {"code", "1 + 1"}}}}) {
    HttpResult result = post(action, params);
    EXPECT_EQ(result.status, 200u) << action;
    EXPECT_EQ(kindOf(result), "<none>") << action << ": " << result.body;
  }
}

// The tab, navigation, frame, page, console and site-data actions: the kind each failure carries
// is the one its action declares for that error text.
TEST(ErrorKind, PageActionFailuresCarryTheirDeclaredKind) {
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  std::string closedId;
  {
    Tab closed;
    closedId = closed.id();
  }
  // Near-equal inputs separate the kinds. "#nothing-here" is a valid selector without a match:
  // no-such-element for get-element, but timeout for switch-iframe. "##" is not valid CSS and
  // gives javascript-error. "e999999" has the form of a ref but came from no snapshot, so it is
  // stale-ref, while "h1" is not a ref at all and gives invalid-argument.
  struct Case {
    std::string what;
    std::string action;
    ParamMap params;
    std::string kind;
  } cases[] = {
      {"no element",
       "get-element",
       {{"tab", tab.id()}, {"selector", "#nothing-here"}, {"selection-timeout", "1"}},
       "no-such-element"},
      {"invalid selector",
       "get-element",
       {{"tab", tab.id()}, {"selector", "##"}},
       "javascript-error"},
      {"no iframe",
       "switch-iframe",
       {{"tab", tab.id()}, {"selector", "#nothing-here"}, {"timeout", "1"}},
       "timeout"},
      {"invalid iframe selector",
       "switch-iframe",
       {{"tab", tab.id()}, {"selector", "##"}},
       "javascript-error"},
      {"refused connection",
       "load-url",
       {{"tab", tab.id()}, {"url", "http://127.0.0.1:1/"}},
       "failed"},
      {"unwritable output",
       "screenshot",
       {{"tab", tab.id()}, {"output", "/nonexistent-brovik-dir/shot.png"}},
       "failed"},
      {"closed tab", "get-source", {{"tab", closedId}}, "no-such-tab"},
      {"closed tab", "console-logs", {{"tab", closedId}}, "no-such-tab"},
      {"closed tab", "console-command", {{"tab", closedId}, {"command", "1"}}, "no-such-tab"},
      {"closed tab", "clear-cookies", {{"tab", closedId}}, "no-such-tab"},
      {"script throws",
       "console-command",
       {{"tab", tab.id()}, {"command", "throw new Error('boom')"}},
       "javascript-error"},
      {"ref no snapshot gave", "get-element", {{"tab", tab.id()}, {"ref", "e999999"}}, "stale-ref"},
      {"selector and ref",
       "get-element",
       {{"tab", tab.id()}, {"selector", "h1"}, {"ref", "e1"}},
       "invalid-argument"},
      {"text that is no ref",
       "get-element",
       {{"tab", tab.id()}, {"ref", "h1"}},
       "invalid-argument"},
  };
  for (const auto& c : cases) {
    // Several rows share the label "closed tab", so the trace names the action as well.
    SCOPED_TRACE(c.action + ", " + c.what);
    HttpResult result = post(c.action, c.params);
    ASSERT_EQ(result.status, 200u);
    auto body = json::parse(result.body).as_object();
    // Asserted, because a successful reply need not have the error text that is read below, and
    // at() would throw.
    ASSERT_FALSE(body.at("success").as_bool()) << result.body;
    EXPECT_EQ(kindOf(result), c.kind) << result.body;
    std::string error(body.at("error").as_string());
    // Looks up the kind declared for this action and this exact text, and compares it with the
    // header. A reworded error therefore fails here unless its declaration still matches it.
    EXPECT_EQ(test_support::declaredKind(c.action, error), kindOf(result)) << error;
  }
}

}  // namespace
}  // namespace brovik::e2e

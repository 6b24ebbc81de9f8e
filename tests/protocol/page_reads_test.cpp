// The page reports' traffic against the fake browser: the expression as sent, the record from
// the value it gave, and an evaluation that never answers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Feeds chosen values to the daemon's page reports through the fake browser's Runtime.evaluate and
// compares the replies as raw text, trailing newline included. SetUp prepares the tab and its
// context before the daemon starts; a test then sets the page's answer, runs an action and may
// inspect the recorded calls. Between them the tests cover number conversion, values of the wrong
// shape and pages that do not respond.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    protocol::announceDefaultContext(browser);
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  std::string run(const std::string& action, std::map<std::string, std::string> params = {}) {
    params["tab"] = tab;
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    return running->command(writeJson(json::object{{"action", action}, {"params", values}}));
  }

  // May be called again within a test to change the answer. The value is captured by copy because
  // the handler outlives this call.
  void answerWith(json::value value) {
    browser.on("Runtime.evaluate", [value](const fake::Message&) {
      return fake::Reply::ok({{"result", {{"type", "object"}, {"value", value}}}});
    });
  }

  fake::FakeBrowser browser;
  std::string tab;
  std::optional<protocol::Running> running;
};

TEST_F(Reports, ViewportFromTheScriptsValue) {
  answerWith(json::parse(R"({"width":1280,"height":800,"scrollX":12.75,"scrollY":-0.5,)"
                         R"("scrollWidth":1280,"scrollHeight":2400.9,"clientWidth":1265,)"
                         R"("clientHeight":800,"devicePixelRatio":1.25,"orientation":"unknown"})"));
  // Sizes and scroll offsets lose their fraction toward zero: 12.75 becomes 12, -0.5 becomes 0 and
  // 2400.9 becomes 2400. The pixel ratio keeps its 1.25.
  EXPECT_EQ(run("get-viewport-info"),
            R"({"success":true,"data":{"width":1280,"height":800,"scroll_x":12,"scroll_y":0,)"
            R"("scroll_width":1280,"scroll_height":2400,"client_width":1265,"client_height":800,)"
            R"("device_pixel_ratio":1.25,"orientation":"unknown"}})"
            "\n");
  auto calls = browser.messages("Runtime.evaluate");
  // The whole report comes from a single evaluation.
  ASSERT_EQ(calls.size(), 1u);
  const json::object& params = calls[0].params;
  EXPECT_EQ(params.at("expression"), json::value(R"((() => {
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    scrollX: window.scrollX || window.pageXOffset,
    scrollY: window.scrollY || window.pageYOffset,
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
    clientWidth: document.documentElement.clientWidth,
    clientHeight: document.documentElement.clientHeight,
    devicePixelRatio: window.devicePixelRatio,
    orientation: screen.orientation ? screen.orientation.type : 'unknown'
  };
})())"));
  EXPECT_EQ(params.at("returnByValue"), json::value(true));
  EXPECT_EQ(params.at("awaitPromise"), json::value(true));
  // In the daemon's own world, made for the document before its first script.
  EXPECT_EQ(params.at("uniqueContextId"), json::value("isolated-1"));
  auto worlds = browser.messages("Page.createIsolatedWorld");
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].params.at("frameId"), json::value(tab));
  // The spelling is the DevTools protocol's own name for this parameter; correcting it would break
  // the match.
  EXPECT_EQ(worlds[0].params.at("grantUniveralAccess"), json::value(true));
}

TEST_F(Reports, ValuesThatAreNoObjectLeaveZeroes) {
  answerWith("not an object");
  // With nothing to read from the string, the report still succeeds and holds just the requested
  // type.
  EXPECT_EQ(run("check-content", {{"type", "errors"}}),
            "{\"success\":true,\"data\":{\"type\":\"errors\"}}\n");
  // Covers a null object, a string where a number belongs and a negative fraction; the fields not
  // given count as missing. All become 0 except loadTime, where -5.9 is cut to -5.
  answerWith(json::parse(R"({"memory":null,"jsHeapSizeLimit":"big","loadTime":-5.9})"));
  EXPECT_EQ(run("get-performance"),
            R"({"success":true,"data":{"navigation_start":0,"load_event_end":0,)"
            R"("dom_content_loaded":0,"first_paint":0,"first_contentful_paint":0,"load_time":-5,)"
            R"("dom_load_time":0,"resource_count":0,"js_heap_size_limit":0,"js_heap_size_total":0,)"
            R"("js_heap_size_used":0}})"
            "\n");
}

TEST_F(Reports, AnEvaluationThatNeverAnswersTimesOut) {
  browser.on("Runtime.evaluate", [](const fake::Message&) { return fake::Reply::hang(); });
  // Script calls hang too, so an action cannot get its answer by that way instead.
  browser.on("Runtime.callFunctionOn", [](const fake::Message&) { return fake::Reply::hang(); });
  struct Case {
    const char* action;
    const char* error;
  };
  const Case cases[] = {
      {"get-page-info", "getting page info timed out after 1 seconds"},
      {"get-viewport-info", "getting viewport info timed out after 1 seconds"},
      {"get-performance", "getting performance metrics timed out after 1 seconds"},
      {"check-content", "checking content timed out after 1 seconds"},
      {"screenshot-enhanced", "failed to get viewport: context deadline exceeded"},
  };
  // The cases share one daemon and tab, so a hung call left by one must not hold up the next.
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // One parameter set serves all the actions: `type` is there for check-content and `output` for
    // screenshot-enhanced.
    EXPECT_EQ(run(c.action, {{"type", "forms"}, {"timeout", "1"}, {"output", "/dev/null"}}),
              std::string(R"({"success":false,"error":")") + c.error + "\"}\n");
    // Leaves 1.5 seconds of slack over the one-second timeout, yet fails an action that ignores
    // the parameter and waits much longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.action;
  }
}

}  // namespace
}  // namespace brovik

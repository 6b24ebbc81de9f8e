// The daemon's own scripts against a page that breaks the globals and built-ins they could use
// (world-broken.html): every action works there as on the same page left intact, in the top
// document and in both kinds of iframe, while eval-js keeps seeing the page as the page made it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

using Params = std::map<std::string, std::string>;

struct Where {
  const char* name;
  const char* iframe;  // the iframe to switch into; nullptr for the top document
};
constexpr Where kWhere[] = {
    {"top document", nullptr}, {"same-origin iframe", "#same"}, {"cross-origin iframe", "#cross"}};

// The `data` of a reply as JSON text, or "error: <text>" for a failed one.
std::string outcome(const json::object& reply) {
  std::string error = errorOf(reply);
  if (!error.empty()) return "error: " + error;
  auto* data = reply.if_contains("data");
  return data ? writeJson(*data) : "<no data>";
}

std::string shotPath() {
  return (fs::temp_directory_path() / ("brovik-world-" + std::to_string(getpid()) + ".png"))
      .string();
}

struct Step {
  const char* action;
  Params params;
};

// Reads that change nothing.
std::vector<Step> reads() {
  return {
      {"get-element", {{"selector", "#words"}}},
      {"check-element", {{"selector", "#go"}, {"type", "all"}}},
      {"count-elements", {{"selector", "li"}}},
      {"get-element-attributes",
       {{"selector", "#name"}, {"attributes", "id,placeholder,style_display,prop_tagName"}}},
      {"get-element-attributes", {{"selector", "#go"}, {"attributes", "all"}}},
      {"extract-text", {{"selector", "#words"}}},
      {"extract-text", {{"selector", "p, li"}, {"type", "innerText"}, {"pattern", "o\\w+"}}},
      {"extract-links", {}},
      {"extract-table", {{"selector", "#prices"}, {"include-headers", "true"}}},
      {"extract-multiple", {{"selectors", R"({"head":"h1","items":"li","none":".none"})"}}},
      {"analyze-form", {{"selector", "#signup"}}},
      {"check-content", {{"type", "forms"}}},
      {"check-content", {{"type", "errors"}}},
      {"get-viewport-info", {}},
      {"screenshot-element", {{"selector", "#go"}, {"output", shotPath()}}},
      {"wait-navigation", {{"timeout", "3"}}},
      {"hover", {{"selector", "#go"}}},
  };
}

// Steps that change the page, and then what its own listeners saw.
std::vector<Step> writes() {
  return {
      {"click-element", {{"selector", "#go"}}},
      {"fill-form", {{"selector", "#name"}, {"value", "Ada"}}},
      {"fill-form", {{"selector", "#agree"}, {"value", "true"}}},
      {"select-element", {{"selector", "#pick"}, {"value", "Banana"}}},
      {"interact-multiple",
       {{"interactions", R"([{"selector":"#go","action":"click"},)"
                         R"({"selector":"#agree","action":"uncheck"}])"}}},
      {"fill-form-bulk", {{"form-selector", "#signup"}, {"fields", R"({"name":"Bo"})"}}},
  };
}

constexpr const char* kRecord =
    "seen.join(' ') + ' | clicks ' + window.clicks + ' | ' + document.getElementById('name').value "
    "+ ' | ' + document.getElementById('pick').value + ' | ' + "
    "document.getElementById('agree').checked";

// Every step's outcome on world-broken.html`query`, in `where`, then the page's record.
std::vector<std::string> outcomes(const Tab& tab, const std::string& query, const Where& where) {
  tab.load(pages().url("/world-broken.html" + query));
  if (where.iframe) {
    auto switched = tab.run("switch-iframe", {{"selector", where.iframe}});
    EXPECT_EQ(errorOf(switched), "");
  }
  std::vector<std::string> seen;
  for (const auto& steps : {reads(), writes()}) {
    for (const auto& step : steps) {
      std::string result = outcome(tab.run(step.action, step.params));
      EXPECT_EQ(result.rfind("error: ", 0), std::string::npos)
          << step.action << " " << writeJson(json::value_from(step.params)) << ": " << result;
      seen.push_back(std::string(step.action) + " -> " + result);
    }
  }
  seen.push_back("record -> " + tab.eval(kRecord));
  fs::remove(shotPath());
  return seen;
}

TEST(DaemonWorld, ActionsWorkOnAPageThatBrokeItsGlobals) {
  for (const auto& where : kWhere) {
    SCOPED_TRACE(where.name);
    Tab intactTab, brokenTab;
    auto intact = outcomes(intactTab, "?keep", where);
    EXPECT_EQ(intactTab.eval("typeof window.Node"), "function");
    auto broken = outcomes(brokenTab, "", where);
    EXPECT_EQ(broken, intact);
    // The page's listeners saw the daemon's input and events.
    std::string record = broken.back();
    EXPECT_NE(record.find("click:go"), std::string::npos) << record;
    EXPECT_NE(record.find("change:pick"), std::string::npos) << record;
    EXPECT_NE(record.find("input:name"), std::string::npos) << record;
    EXPECT_NE(record.find("| clicks 2 | Bo | b | false"), std::string::npos) << record;
  }
}

TEST(DaemonWorld, EvalJsSeesThePageAsThePageLeftIt) {
  for (const auto& where : kWhere) {
    SCOPED_TRACE(where.name);
    Tab tab;
    tab.load(pages().url("/world-broken.html"));
    if (where.iframe) {
      ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"selector", where.iframe}})), "");
    }
    EXPECT_EQ(tab.eval("typeof window.Node"), "undefined");
    EXPECT_EQ(tab.eval("String(document.querySelector('#go'))"), "null");
    EXPECT_EQ(tab.eval("String(JSON.stringify)"), "null");
    // Globals the client sets are there for the client's next script, and for the page's.
    EXPECT_EQ(tab.eval("window.fromClient = 41; 'set'"), "set");
    EXPECT_EQ(tab.eval("String(window.fromClient + 1)"), "42");
    EXPECT_EQ(outcome(tab.run("console-command", {{"command", "typeof Event"}})), "\"object\"");
    // A property the page's scripts gave an element is read as the page sees it.
    tab.eval("document.getElementById('go').tally = 7; 'ok'");
    EXPECT_EQ(outcome(tab.run("get-element-attributes",
                              {{"selector", "#go"}, {"attributes", "prop_tally,prop_id"}})),
              R"({"prop_id":"go","prop_tally":7})");
  }
}

TEST(DaemonWorld, EachDocumentOfATabGetsItsWorld) {
  Tab tab;
  // Back and forth between documents, and a navigation the page starts itself.
  for (const char* query : {"", "?keep", ""}) {
    SCOPED_TRACE(query);
    tab.load(pages().url(std::string("/world-broken.html") + query));
    EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#go"}})), "");
    EXPECT_EQ(tab.eval("String(window.clicks)"), "1");
  }
  tab.eval("location.href = '/world-broken.html?again'; 'going'");
  EXPECT_TRUE(eventually([&] {
    return outcome(tab.run("eval-js", {{"code", "location.search"}})) == "\"?again\"";
  }));
  EXPECT_EQ(outcome(tab.run("extract-text", {{"selector", "#words"}, {"timeout", "5"}})),
            R"({"text":"plain words here","count":1})");
  EXPECT_EQ(errorOf(tab.run("click-element", {{"selector", "#go"}})), "");
  EXPECT_EQ(tab.eval("location.search + ' ' + window.clicks"), "?again 1");
}

}  // namespace
}  // namespace brovik::e2e

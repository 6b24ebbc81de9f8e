// GET /metrics of a daemon of the test's own on the real browser: commands counted by action
// and outcome as they ran, tabs read as they are, the browser connection up.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <map>
#include <string>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// The samples of a scrape, series to value.
std::map<std::string, double> scrape(const OwnDaemon& own) {
  auto result = http("GET", "/metrics", "", {}, own.process.port);
  EXPECT_EQ(result.status, 200u);
  EXPECT_EQ(result.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  std::map<std::string, double> out;
  size_t at = 0;
  while (at < result.body.size()) {
    size_t end = result.body.find('\n', at);
    std::string line = result.body.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

std::string commands(const std::string& action, const std::string& outcome) {
  return "brovik_commands_total{action=\"" + action + "\",outcome=\"" + outcome + "\"}";
}

TEST(Metrics, CountCommandsAndTabsOfARealBrowser) {
  OwnDaemon own;
  auto start = scrape(own);
  EXPECT_EQ(start["brovik_browser_connected"], 1);
  EXPECT_EQ(start["brovik_browser_attaches_total"], 1);
  EXPECT_EQ(start["brovik_tabs"], 0);

  std::string tab = dataString(own.run("open-tab"));
  EXPECT_EQ(
      errorOf(own.run("load-url", {{"tab", tab}, {"url", pages().url("/click-target.html")}})), "");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(errorOf(own.run("eval-js", {{"tab", tab}, {"code", "1 + 1"}})), "");
  EXPECT_NE(errorOf(own.run("eval-js", {{"tab", tab}, {"code", "throw new Error('x')"}})), "");
  EXPECT_NE(errorOf(own.run("click-element",
                            {{"tab", tab}, {"selector", "#nothing"}, {"selection-timeout", "1"}})),
            "");
  auto open = scrape(own);
  EXPECT_EQ(open["brovik_tabs"], 1);
  EXPECT_EQ(open[commands("open-tab", "ok")], 1);
  EXPECT_EQ(open[commands("load-url", "ok")], 1);
  EXPECT_EQ(open[commands("eval-js", "ok")], 2);
  EXPECT_EQ(open[commands("eval-js", "javascript-error")], 1);
  EXPECT_EQ(open[commands("click-element", "no-such-element")], 1);
  EXPECT_EQ(open["brovik_command_duration_seconds_count{action=\"eval-js\"}"], 3);
  // The click waited its second for the selector.
  EXPECT_GE(open["brovik_command_duration_seconds_sum{action=\"click-element\"}"], 0.9);
  EXPECT_EQ(open["brovik_command_duration_seconds_bucket{action=\"click-element\",le=\"0.5\"}"], 0);

  EXPECT_EQ(errorOf(own.run("close-tab", {{"tab", tab}})), "");
  auto closed = scrape(own);
  EXPECT_EQ(closed["brovik_tabs"], 0);
  EXPECT_EQ(closed[commands("close-tab", "ok")], 1);
  EXPECT_EQ(closed["brovik_commands_in_flight"], 0);
  // No tab id or URL is ever a label.
  auto text = http("GET", "/metrics", "", {}, own.process.port).body;
  EXPECT_EQ(text.find(tab), std::string::npos);
  EXPECT_EQ(text.find("click-target"), std::string::npos);
}

}  // namespace
}  // namespace brovik::e2e

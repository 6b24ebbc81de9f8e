// Memory after large requests, on a daemon of the test's own: what a large reply took is handed
// back to the system within seconds instead of staying at the request's peak.
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

long residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct OwnDaemon {
  DaemonProcess process = startDaemon();
  OwnDaemon() {
    EXPECT_GT(process.pid, 0);
    EXPECT_TRUE(eventually([&] {
      return http("GET", "/status", "", {}, process.port).status == 200;
    })) << process.err();
  }
  ~OwnDaemon() {
    kill(process.pid, SIGTERM);
    EXPECT_EQ(process.waitExit(), 0) << process.err();
  }
  HttpResult post(const std::string& action, const std::map<std::string, std::string>& params) {
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    return http("POST", "/command",
                writeJson(json::object{{"action", action}, {"params", values}}), {},
                process.port);
  }
};

// A tree of some 26,000 nodes makes a reply of about 10 MiB; the browser's answer, the records
// and the reply take some 30 MiB more for a moment, which the C library used to keep for good.
TEST(Memory, WhatALargeTreeReplyTookIsGivenBack) {
  OwnDaemon own;
  auto opened = json::parse(own.post("open-tab", {}).body).as_object();
  ASSERT_TRUE(opened.at("success").as_bool()) << writeJson(opened);
  std::string tab(opened.at("data").as_string());
  auto built = own.post(
      "eval-js",
      {{"tab", tab},
       {"code",
        "(() => { const parts = []; for (let i = 0; i < 500; i++) parts.push('<section><h2>S ' + "
        "i + '</h2><p>Text ' + i + ' <a href=#s' + i + '>link ' + i + '</a></p><form><label "
        "for=f' + i + '>Field ' + i + '</label><input id=f' + i + ' value=v' + i + '><select>"
        "<option>one</option><option>two</option></select><button type=button>Go ' + i + "
        "'</button></form><ul><li>a</li><li>b</li><li>c</li></ul><table><tr><td>a' + i + "
        "'</td><td>b' + i + '</td></tr></table></section>'); document.body.innerHTML = "
        "parts.join(''); return document.querySelectorAll('*').length; })()"}});
  ASSERT_EQ(built.status, 200u);
  ASSERT_EQ(json::parse(built.body).at("data").as_string(), "10003");

  long before = residentKiB(own.process.pid);
  auto tree = own.post("get-accessibility-tree", {{"tab", tab}});
  ASSERT_EQ(tree.status, 200u);
  ASSERT_TRUE(tree.body.starts_with(R"({"success":true,"data":{"nodes":[)"));
  ASSERT_GT(tree.body.size(), size_t(8) << 20);
  long peak = residentKiB(own.process.pid);
  tree = {};

  constexpr long kMargin = 24 * 1024;  // KiB
  EXPECT_TRUE(eventually([&] { return residentKiB(own.process.pid) < before + kMargin; }, 15s))
      << "RSS before the tree " << before << " KiB, right after " << peak << " KiB, now "
      << residentKiB(own.process.pid) << " KiB";
  own.post("close-tab", {{"tab", tab}});
}

}  // namespace
}  // namespace brovik::e2e

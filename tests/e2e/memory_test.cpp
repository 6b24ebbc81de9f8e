// Memory after large requests, on a daemon of the test's own: what a large reply took is handed
// back to the system within seconds instead of staying at the request's peak.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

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

// The highest RSS of a process while it lives, sampled every few milliseconds.
class PeakRss {
 public:
  explicit PeakRss(int pid)
      : sampler_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), residentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~PeakRss() {
    stop_ = true;
    sampler_.join();
  }
  long kib() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

// A page that logs hundreds of messages of megabytes each, and one of tens of megabytes: the
// daemon keeps a few MiB of them, the newest, shortened with a marker, and reading them costs
// no more than that.
TEST(Memory, ConsoleFloodsStayBounded) {
  OwnDaemon own;
  auto opened = json::parse(own.post("open-tab", {}).body).as_object();
  ASSERT_TRUE(opened.at("success").as_bool()) << writeJson(opened);
  std::string tab(opened.at("data").as_string());
  auto logs = [&](bool clear) {
    auto reply = own.post("console-logs", {{"tab", tab}, {"clear", clear ? "true" : ""}});
    EXPECT_EQ(reply.status, 200u);
    return reply.body;
  };
  auto messagesOf = [](const std::string& body) {
    std::vector<std::string> out;
    auto reply = json::parse(body).as_object();
    for (const auto& entry : reply.at("data").as_array())
      out.emplace_back(entry.at("message").as_string());
    return out;
  };
  constexpr size_t kListBytes = size_t(8) << 20;       // the documented per-tab bound
  constexpr size_t kMessageBytes = size_t(256) << 10;  // ... and per-message bound
  const std::string marker = "\u2026 [truncated ";

  long before = residentKiB(own.process.pid);
  PeakRss peak(own.process.pid);
  // KiB: the list, a reply and a message on its way; the messages logged come to some 700 MiB.
  constexpr long kMargin = 64 * 1024;

  // The review's case, scaled: the same message made distinct by a number at its end.
  auto flood = own.post("eval-js", {{"tab", tab},
                                    {"timeout", "60"},
                                    {"code",
                                     "s='x'.repeat(2<<20); for (let i = 0; i < 100; i++) "
                                     "console.log(s + i); 1"}});
  ASSERT_EQ(json::parse(flood.body).at("data").as_string(), "1") << flood.body.substr(0, 300);
  // The numbered start makes the order visible.
  flood = own.post("eval-js", {{"tab", tab},
                               {"timeout", "60"},
                               {"code",
                                "s='x'.repeat(2<<20); for (let i = 0; i < 200; i++) "
                                "console.log(i + ':' + s); 1"}});
  ASSERT_EQ(json::parse(flood.body).at("data").as_string(), "1") << flood.body.substr(0, 300);
  std::string body;
  ASSERT_TRUE(eventually(
      [&] {
        body = logs(false);
        auto messages = messagesOf(body);
        return !messages.empty() && messages.back().starts_with("199:");
      },
      std::chrono::seconds(30)));
  EXPECT_LT(body.size(), kListBytes + 1024);
  auto messages = messagesOf(body);
  ASSERT_GT(messages.size(), 10u);
  const std::string cut = std::to_string((size_t(2) << 20) + 4 - kMessageBytes);
  for (size_t i = 0; i < messages.size(); ++i) {
    // The newest, in order, each kept to its bound and ending with what it lost.
    const std::string& message = messages[i];
    std::string number = std::to_string(200 - messages.size() + i) + ":";
    ASSERT_TRUE(message.starts_with(number) && message.size() <= kMessageBytes + 64 &&
                message.ends_with(marker + cut + " bytes]"))
        << i << " of " << messages.size() << ": " << message.size() << " bytes, "
        << message.substr(0, 8) << "..."
        << message.substr(message.size() - std::min<size_t>(40, message.size()));
  }

  // One message of 64 MiB, read while it arrives.
  logs(true);
  flood = own.post(
      "eval-js",
      {{"tab", tab}, {"timeout", "60"}, {"code", "console.log('big:' + 'y'.repeat(64 << 20)); 1"}});
  ASSERT_EQ(json::parse(flood.body).at("data").as_string(), "1") << flood.body.substr(0, 300);
  ASSERT_TRUE(eventually([&] { return !messagesOf(body = logs(false)).empty(); },
                         std::chrono::seconds(30)));
  messages = messagesOf(body);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("big:yyy"));
  EXPECT_TRUE(messages[0].ends_with(
      marker + std::to_string((size_t(64) << 20) + 4 - kMessageBytes) + " bytes]"))
      << messages[0].substr(messages[0].size() - 40);

  EXPECT_LT(peak.kib(), before + kMargin)
      << "RSS before " << before << " KiB, peak " << peak.kib() << " KiB";
  // The connection carries on.
  auto after = own.post("eval-js", {{"tab", tab}, {"code", "1 + 1"}});
  EXPECT_EQ(json::parse(after.body).at("data").as_string(), "2");
  own.post("close-tab", {{"tab", tab}});
}

}  // namespace
}  // namespace brovik::e2e

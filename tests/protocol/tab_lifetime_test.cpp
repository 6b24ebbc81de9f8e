// What a tab leaves behind and how its end is reported: nothing kept after a close (threads,
// subscriptions, queues), the close retried while the page is not attached yet, and the cause
// of a failure once the browser is gone.
#include <dirent.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <thread>

#include "daemon/cdp/browser.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using protocol::Running;

int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return condition();
}

json::object run(Running& running, const std::string& body) {
  return json::parse(running.command(body)).as_object();
}

std::string openTab(Running& running) {
  auto reply = run(running, R"({"action":"open-tab"})");
  EXPECT_TRUE(reply.at("success").as_bool()) << json::serialize(reply);
  return std::string(reply.at("data").as_string());
}

TEST(TabLifetime, ClosedTabsLeaveNoThreadsSubscriptionsOrQueues) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  auto& connection = *running.daemon->browserClient().connection();
  auto cycle = [&] {
    std::string id = openTab(running);
    auto closed = run(running, R"({"action":"close-tab","params":{"tab":")" + id + R"("}})");
    EXPECT_TRUE(closed.at("success").as_bool());
  };
  cycle();  // whatever starts once per process starts here
  int threads = threadCount();
  auto entries = connection.entries();

  for (int i = 0; i < 30; ++i) cycle();
  EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }))
      << threadCount() << " threads, " << threads << " before";
  EXPECT_TRUE(eventually([&] {
    auto now = connection.entries();
    return now.listeners == entries.listeners && now.subscribers == entries.subscribers &&
           now.sessions == entries.sessions && now.pending == 0;
  })) << connection.entries().subscribers
      << " subscribers, " << entries.subscribers << " before";

  // A tab the browser closes on its own ends the same way once its target is reported gone.
  std::string id = openTab(running);
  EXPECT_GT(connection.entries().subscribers, entries.subscribers);
  ASSERT_TRUE(browser.removeTarget(id));
  EXPECT_TRUE(eventually([&] { return connection.entries().subscribers == entries.subscribers; }));
  EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }));
}

TEST(TabLifetime, CloseIsRetriedWhileThePageIsNotAttached) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  std::string id = openTab(running);
  int refusals = 0;
  browser.on("Page.close", [&](const fake::Message&) {
    if (refusals++ == 0) return fake::Reply::error(-32000, "Not attached to an active page");
    return fake::Reply::builtin();
  });
  auto closed = run(running, R"({"action":"close-tab","params":{"tab":")" + id + R"("}})");
  EXPECT_TRUE(closed.at("success").as_bool());
  EXPECT_EQ(browser.messages("Page.close").size(), 2u);
  EXPECT_TRUE(eventually([&] { return browser.targets().empty(); }));
}

TEST(TabLifetime, ACommandCutOffByTheBrowsersLossSaysSo) {
  fake::FakeBrowser browser;
  Running running(browser);
  ASSERT_TRUE(running.daemon);
  std::string id = openTab(running);
  // No script context is ever announced, so eval-js waits for one until the connection drops.
  std::string reply;
  std::thread waiting([&] {
    reply = running.command(R"({"action":"eval-js","params":{"code":"1","timeout":"20","tab":")" +
                            id + R"("}})");
  });
  std::this_thread::sleep_for(300ms);
  browser.closeClients(fake::CloseMode::abrupt);
  waiting.join();
  auto parsed = json::parse(reply).as_object();
  EXPECT_TRUE(std::string_view(parsed.at("error").as_string())
                  .starts_with("failed to execute JavaScript: browser connection closed"))
      << reply;

  // And so does every later command on the tab.
  auto later = run(running, R"({"action":"get-source","params":{"tab":")" + id + R"("}})");
  EXPECT_TRUE(std::string_view(later.at("error").as_string())
                  .starts_with("failed to get page HTML: browser connection closed"))
      << json::serialize(later);
}

}  // namespace
}  // namespace brovik

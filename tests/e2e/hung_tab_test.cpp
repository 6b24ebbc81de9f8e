// A tab whose page never answers must not hold up input and captures on the other tabs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

TEST(HungTab, OtherTabsKeepTheirInputAndCaptures) {
  fs::path dir = fs::temp_directory_path() / ("brovik-hung-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  Tab hung;
  hung.load(pages().url("/click-target.html"));
  // Another site, so that the healthy tab has a renderer of its own.
  Tab healthy;
  healthy.load(pages().crossOriginUrl("/input-mouse.html"));

  // The script returns at once; its timer then keeps the page busy for 10 s.
  hung.eval("setTimeout(() => { const end = Date.now() + 10000; while (Date.now() < end) {} }); 1");
  // A capture and key presses on the hung tab: both take their turn at the front and then wait
  // on the page.
  struct Hung {
    const char* action;
    std::map<std::string, std::string> params;
    const char* error;
    std::string got{};
    double seconds = 0;
  };
  Hung hungWork[] = {
      {"screenshot",
       {{"output", (dir / "hung.png").string()}, {"timeout", "6"}},
       "taking screenshot timed out after 6 seconds"},
      {"key-combination",
       {{"keys", "Shift+B"}, {"timeout", "6"}},
       "key combination operation timed out after 6 seconds"},
  };
  std::vector<std::thread> hungThreads;
  for (auto& work : hungWork)
    hungThreads.emplace_back([&hung, &work] {
      auto start = Clock::now();
      work.got = errorOf(hung.run(work.action, work.params));
      work.seconds = secondsSince(start);
    });
  // Long enough for the hung tab's work to have taken its turns and to wait on its page.
  std::this_thread::sleep_for(1s);

  struct Step {
    const char* action;
    std::map<std::string, std::string> params;
  };
  const Step steps[] = {
      {"click-element", {{"selector", "#box"}}},
      {"screenshot", {{"output", (dir / "healthy.png").string()}}},
      {"hover", {{"selector", "#box"}}},
      {"key-combination", {{"keys", "Shift+A"}}},
      {"double-click", {{"selector", "#box"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    auto start = Clock::now();
    EXPECT_EQ(errorOf(healthy.run(step.action, step.params)), "");
    EXPECT_LT(secondsSince(start), 3.0);
  }
  EXPECT_TRUE(fs::exists(dir / "healthy.png"));
  std::string seen = healthy.eval("window.seen.filter(s => !s.startsWith('mousemove')).join('|')");
  EXPECT_NE(seen.find("|click button=0 detail=1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("|dblclick button=0 detail=2"), std::string::npos) << seen;

  // The hung tab's own actions still end at their own deadline, with their own messages.
  for (auto& thread : hungThreads) thread.join();
  for (const auto& work : hungWork) {
    SCOPED_TRACE(work.action);
    EXPECT_EQ(work.got, work.error);
    EXPECT_GT(work.seconds, 5.5);
    EXPECT_LT(work.seconds, 8.0);
  }

  // Once the page is free again it answers as before.
  EXPECT_EQ(errorOf(hung.run("eval-js", {{"code", "1"}, {"timeout", "10"}})), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brovik::e2e

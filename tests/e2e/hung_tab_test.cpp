// A tab whose page never answers must not hold up input and captures on the other tabs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  std::string hungError;
  double hungSeconds = 0;
  auto hungStart = Clock::now();
  std::thread capture([&] {
    hungError = errorOf(
        hung.run("screenshot", {{"output", (dir / "hung.png").string()}, {"timeout", "6"}}));
    hungSeconds = secondsSince(hungStart);
  });
  // Long enough for the hung capture to have taken its turn and to wait on its page.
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

  // The hung tab's own capture still ends at its own deadline, with its own message.
  capture.join();
  EXPECT_EQ(hungError, "taking screenshot timed out after 6 seconds");
  EXPECT_GT(hungSeconds, 5.5);
  EXPECT_LT(hungSeconds, 8.0);

  // Once the page is free again it answers as before.
  EXPECT_EQ(errorOf(hung.run("eval-js", {{"code", "1"}, {"timeout", "10"}})), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brovik::e2e

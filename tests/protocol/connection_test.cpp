// The connection's event subscriptions against the fake browser: delivery in order on the
// reader, nothing after the subscription is dropped, and word of a lost connection.
#include "daemon/cdp/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fakebrowser/fake_browser.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(Subscription, DeliversInOrderUntilDroppedAndReportsTheLoss) {
  fake::FakeBrowser browser;
  auto connection = cdp::Connection::open(browser.webSocketUrl(), cdp::Deadline::in(5s));
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(browser.waitForClients(1));

  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> closed{0};
  auto subscription = (*connection)
                          ->subscribe(
                              "S1",
                              [&](const cdp::Event& event) {
                                std::lock_guard lock(mu);
                                seen.push_back(event.method);
                              },
                              [&](const Error&) { ++closed; });
  auto other = (*connection)
                   ->subscribe(
                       "S2", [](const cdp::Event&) {}, [&](const Error&) { ++closed; });

  browser.emit("A.one", {}, "S1");
  browser.emit("B.elsewhere", {}, "S3");
  browser.emit("A.two", {}, "S1");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == 2;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"A.one", "A.two"}));
  }

  // A dropped queue or subscription leaves no entry behind, even without a later event.
  {
    auto queue = (*connection)->listen("S4");
    EXPECT_EQ((*connection)->entries().listeners, 1u);
  }
  EXPECT_EQ((*connection)->entries().listeners, 0u);
  EXPECT_EQ((*connection)->entries().sessions, 2u);

  subscription.reset();
  EXPECT_EQ((*connection)->entries().subscribers, 1u);
  browser.emit("A.three", {}, "S1");
  browser.emit("A.four", {}, "S2");  // a later event proves the reader got past A.three
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.size(), 2u);
  }

  browser.closeClients();
  ASSERT_TRUE(eventually([&] { return closed == 1; }));  // only the live subscription hears it
  auto late = (*connection)
                  ->subscribe(
                      "S1", [](const cdp::Event&) {}, [&](const Error&) { ++closed; });
  EXPECT_EQ(closed, 2);  // a subscription made after the loss hears of it at once
}

}  // namespace
}  // namespace brovik

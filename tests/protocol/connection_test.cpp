// The connection against the fake browser: event subscriptions (delivery in order on the reader,
// nothing after the subscription is dropped, word of a lost connection), results taken as text,
// and many callers at once (each woken for its own reply, messages sent in order, a loss failing
// every waiter).
#include "daemon/cdp/connection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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

// A result asked for as text: in the browser's own layout it is handed over from the message as
// it came, in any other layout it is written back from the parsed message, and an error answer
// stays the call's error.
TEST(ResultText, EveryReplyLayoutGivesTheResultOrTheError) {
  fake::FakeBrowser browser;
  auto connection = cdp::Connection::open(browser.webSocketUrl(), cdp::Deadline::in(5s));
  ASSERT_TRUE(connection) << connection.error().message;
  browser.on("Tree.get", [](const fake::Message&) { return fake::Reply::hang(); });

  struct Case {
    const char* name;
    const char* reply;  // {} stands for the call's id
    const char* text;   // what the result text starts with, or the error
    bool ok;
  } cases[] = {
      {"browser's layout", R"({{"id":{},"result":{{"nodes":[1,"<"]}},"sessionId":"S1"}})",
       R"({"nodes":[1,"<"]},"sessionId":"S1"})", true},
      {"another layout", R"({{"result":{{"nodes":[1,"<"]}},"id":{}}})", R"({"nodes":[1,"\u003c"]})",
       true},
      {"error", R"({{"id":{},"error":{{"code":-32000,"message":"No node with given id"}}}})",
       "No node with given id", false},
  };
  for (const Case& c : cases) {
    size_t before = browser.messages("Tree.get").size();
    auto call = std::async(std::launch::async, [&] {
      return (*connection)->callForText("S1", "Tree.get", {}, cdp::Deadline::in(5s));
    });
    ASSERT_TRUE(eventually([&] { return browser.messages("Tree.get").size() > before; }));
    auto id = browser.messages("Tree.get").back().id;
    ASSERT_TRUE(browser.sendRaw(fmt::format(fmt::runtime(c.reply), id)));
    auto reply = call.get();
    if (c.ok) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
      EXPECT_EQ(reply->text(), c.text) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().message, c.text) << c.name;
    }
  }
  EXPECT_EQ((*connection)->entries().pending, 0u);
}

// Callers on many threads at once, as under load: each gets the reply to its own call, whether
// the browser answers at once or later and out of order; every message goes out once and one
// thread's messages in the order it sent them; nothing is left behind.
TEST(Calls, ManyCallersAtOnceEachGetTheirOwnReply) {
  fake::FakeBrowser browser;
  auto connection = cdp::Connection::open(browser.webSocketUrl(), cdp::Deadline::in(5s));
  ASSERT_TRUE(connection) << connection.error().message;
  browser.on("Echo.back", [](const fake::Message& call) {
    auto reply = fake::Reply::ok(call.params);
    return call.params.at("i").as_int64() % 3 == 0 ? reply.after(3ms) : reply;
  });

  constexpr int kThreads = 16, kCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        auto reply =
            (*connection)->call("", "Echo.back", {{"t", t}, {"i", i}}, cdp::Deadline::in(5s));
        if (!reply || reply->at("t").as_int64() != t || reply->at("i").as_int64() != i) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);

  auto sent = browser.messages("Echo.back");
  EXPECT_EQ(sent.size(), size_t(kThreads * kCalls));
  std::vector<int64_t> next(kThreads, 0);
  for (const auto& message : sent) {
    auto t = message.params.at("t").as_int64();
    EXPECT_EQ(message.params.at("i").as_int64(), next[t]++) << "thread " << t;
  }
  EXPECT_EQ((*connection)->entries().pending, 0u);
}

// A lost connection fails every waiting caller at once, not each at its own deadline, and a
// caller whose deadline passes first gets only that, without disturbing the others.
TEST(Calls, LossFailsEveryWaiterAtOnceAndDeadlinesStayPerCall) {
  fake::FakeBrowser browser;
  auto connection = cdp::Connection::open(browser.webSocketUrl(), cdp::Deadline::in(5s));
  ASSERT_TRUE(connection) << connection.error().message;
  browser.on("Wait.forever", [](const fake::Message&) { return fake::Reply::hang(); });

  auto early = std::async(std::launch::async, [&] {
    return (*connection)->call("", "Wait.forever", {}, cdp::Deadline::in(100ms));
  });
  std::vector<std::future<Result<boost::json::object>>> waiting;
  for (int i = 0; i < 8; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      return (*connection)->call("", "Wait.forever", {}, cdp::Deadline::in(30s));
    }));
  ASSERT_TRUE(eventually([&] { return browser.messages("Wait.forever").size() == 9; }));

  auto timedOut = early.get();
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message, cdp::kDeadlineExceeded);
  EXPECT_EQ((*connection)->entries().pending, 8u);

  auto closedAt = std::chrono::steady_clock::now();
  browser.closeClients();
  for (auto& call : waiting) {
    auto reply = call.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::connectionClosed) << reply.error().message;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 5s);
  EXPECT_EQ((*connection)->entries().pending, 0u);
}

}  // namespace
}  // namespace brovik

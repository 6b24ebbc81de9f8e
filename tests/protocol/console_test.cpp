// Console capture against the fake browser: only the tab's own session is captured, reading
// sends nothing to the browser, and a target the browser reports destroyed is no longer
// listened to while its captured messages stay readable.
#include "daemon/actions/console.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Params of a Runtime.consoleAPICalled event with a single string argument; the tests expect that
// argument's value back as the captured entry's message.
json::object consoleCall(const std::string& text) {
  return {{"type", "log"},
          {"args", json::array{json::object{{"type", "string"}, {"value", text}}}},
          {"executionContextId", 1},
          {"timestamp", 1.0}};
}

// Joins the captured messages with commas, so one comparison checks their text, number and order.
// A failed reply becomes "error: " plus its text, which lets the same helper check the closed tab.
std::string messagesOf(const std::string& reply) {
  std::string out;
  auto parsed = json::parse(reply).as_object();
  if (!parsed.at("success").as_bool())
    return "error: " + std::string(parsed.at("error").as_string());
  for (const auto& entry : parsed.at("data").as_array()) {
    if (!out.empty()) out += ',';
    out += entry.at("message").as_string();
  }
  return out;
}

// A daemon on a fake browser, with one tab opened through it.
class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
    auto opened = json::parse(running->command(R"({"action":"open-tab"})")).as_object();
    ASSERT_TRUE(opened.at("success").as_bool());
    tab = std::string(opened.at("data").as_string());
    session = browser.sessionFor(tab);
    ASSERT_FALSE(session.empty());
  }

  fake::FakeBrowser browser;
  std::optional<protocol::Running> running;
  std::string tab, session;
};

TEST_F(ConsoleCapture, OnlyTheTabsOwnSessionUntilTheBrowserReportsItGone) {
  std::string read = R"({"action":"console-logs","params":{"tab":")" + tab + R"("}})";

  browser.emit("Runtime.consoleAPICalled", consoleCall("mine"), session);
  browser.emit("Runtime.consoleAPICalled", consoleCall("another session's"), "other-session");
  browser.emit("Runtime.consoleAPICalled", consoleCall("the browser's"), "");
  browser.emit("Runtime.consoleAPICalled", consoleCall("mine too"), session);
  std::this_thread::sleep_for(100ms);
  size_t sentBefore = browser.messages().size();
  EXPECT_EQ(messagesOf(running->command(read)), "mine,mine too");
  EXPECT_EQ(browser.messages().size(), sentBefore);  // reading asks the browser nothing

  ASSERT_TRUE(browser.removeTarget(tab));
  std::this_thread::sleep_for(100ms);
  browser.emit("Runtime.consoleAPICalled", consoleCall("after the end"), session);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(messagesOf(running->command(read)), "mine,mine too");

  EXPECT_NE(
      running->command(R"({"action":"close-tab","params":{"tab":")" + tab + R"("}})").find("true"),
      std::string::npos);
  EXPECT_EQ(messagesOf(running->command(read)), "error: tab not found: " + tab);
}

// A console event with text of megabytes is cut on its way in and once more to the message's
// bound; the marker counts every byte left out. An event that breaks off is dropped and the
// connection goes on.
TEST_F(ConsoleCapture, LongTextIsCutOnItsWayAndTheMarkerCountsAllOfIt) {
  std::string read =
      R"({"action":"console-logs","params":{"tab":")" + tab + R"(","clear":"true"}})";

  // Three-byte characters throughout, so that both cuts fall inside one.
  std::string euros;
  for (int i = 0; i < (1 << 20); ++i) euros += "\u20ac";
  json::object call = consoleCall(euros);
  call["args"].as_array().push_back(json::object{{"type", "string"}, {"value", "tail"}});
  call["stackTrace"] = json::object{{"callFrames", json::array{}}};
  browser.emit("Runtime.consoleAPICalled", call, session);
  browser.sendRaw(R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type")");
  browser.emit("Runtime.consoleAPICalled", consoleCall("after"), session);

  json::array logs;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       logs.size() < 2 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    auto reply = json::parse(running->command(read)).as_object();
    for (auto& entry : reply.at("data").as_array()) logs.push_back(entry);
  }
  ASSERT_EQ(logs.size(), 2u) << writeJson(logs);
  std::string message(logs[0].at("message").as_string());
  const std::string marker = "\u2026 [truncated ";
  size_t at = message.rfind(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at, (kConsoleMessageBytes / 3) * 3);  // whole characters only
  EXPECT_EQ(message.substr(at), marker + std::to_string(euros.size() + 5 - at) + " bytes]");
  EXPECT_EQ(logs[1].at("message").as_string(), "after");
}

}  // namespace
}  // namespace brovik

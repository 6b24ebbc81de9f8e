// Cache and site-data actions against the fake browser: the one command each sends, the
// browser's error, a browser that never answers, and the tab checks before any traffic.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"
#include "support/declared_errors.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Six actions run from one table, each row holding the DevTools method and exact params the action
// must send, and the words its failure and timeout replies are built from. The fixture puts one
// tab in a fake browser, starts a daemon on it and sends commands through that daemon. Tests that
// count traffic or script a bad reply call registered() first, because attaching the tab causes
// messages of its own. A scripted reply stays on the fake browser until it is taken off, so each
// loop pass removes its own.
struct SiteCase {
  const char* action;
  const char* method;
  const char* params;    // as sent
  const char* activity;  // of the failure and timeout messages
  const char* failure;
};

// Params are compared as raw text, so the order of keys and of storage types counts. Rows share
// methods: the two cache switches differ only in the flag they send, and fail with the same words.
// The clear-storage list is the clear-all-site-data list without cookies and shader_cache.
const SiteCase kCases[] = {
    {"disable-cache", "Network.setCacheDisabled", R"({"cacheDisabled":true})",
     "setting cache disabled", "failed to set cache disabled"},
    {"enable-cache", "Network.setCacheDisabled", R"({"cacheDisabled":false})",
     "setting cache disabled", "failed to set cache disabled"},
    {"clear-cache", "Network.clearBrowserCache", R"({})", "clearing browser cache",
     "failed to clear browser cache"},
    {"clear-all-site-data", "Storage.clearDataForOrigin",
     R"({"origin":"*","storageTypes":"appcache,cookies,file_systems,indexeddb,local_storage,)"
     R"(shader_cache,websql,service_workers,cache_storage"})",
     "clearing all site data", "failed to clear all site data"},
    {"clear-cookies", "Storage.clearDataForOrigin", R"({"origin":"*","storageTypes":"cookies"})",
     "clearing cookies", "failed to clear cookies"},
    {"clear-storage", "Storage.clearDataForOrigin",
     R"({"origin":"*","storageTypes":"appcache,file_systems,indexeddb,local_storage,websql,)"
     R"(service_workers,cache_storage"})",
     "clearing storage", "failed to clear storage"},
};

class SiteData : public ::testing::Test {
 protected:
  void SetUp() override {
    tab = browser.addTarget("https://example.test/");
    // Built here rather than with the fixture, so that the tab already exists when the daemon
    // starts.
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // Values go out as JSON strings, numbers included: a timeout of 1 is sent as "timeout":"1". An
  // empty map still sends an empty params object.
  static std::string body(const std::string& action, std::map<std::string, std::string> params) {
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    return writeJson(json::object{{"action", action}, {"params", values}});
  }

  std::string run(const std::string& action, std::map<std::string, std::string> params) {
    return running->command(body(action, std::move(params)));
  }

  // Registers the tab (attaching it) and forgets the traffic that took.
  std::string registered() {
    EXPECT_EQ(run("clear-cache", {{"tab", tab}}), "{\"success\":true}\n");
    // Messages from attaching may still arrive after the reply. Waiting lets clearMessages() drop
    // them too, so that later counts start from zero.
    std::this_thread::sleep_for(100ms);
    browser.clearMessages();
    return browser.sessionFor(tab);
  }

  fake::FakeBrowser browser;
  std::string tab;
  // Declared after browser, so it is destroyed first, while the browser it was built on still
  // exists.
  std::optional<protocol::Running> running;
};

TEST_F(SiteData, EachActionSendsItsOneCommandToThePageAndNothingElse) {
  std::string session = registered();
  ASSERT_FALSE(session.empty());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    browser.clearMessages();
    EXPECT_EQ(run(c.action, {{"tab", tab}}), "{\"success\":true}\n");
    // Gives an unwanted second message time to show up; without the wait the count of one could
    // pass too early.
    std::this_thread::sleep_for(50ms);
    auto sent = browser.messages();
    ASSERT_EQ(sent.size(), 1u);
    // Only the id is taken from the message itself. The key order, the page's session and the
    // params must match to the character.
    EXPECT_EQ(sent[0].raw, R"({"id":)" + std::to_string(sent[0].id) + R"(,"method":")" + c.method +
                               R"(","sessionId":")" + session + R"(","params":)" + c.params + "}");
  }
  // The current tab, when no tab is named.
  browser.clearMessages();
  // The earlier commands named the tab and so made it current, which is why an empty map reaches
  // the same session.
  EXPECT_EQ(run("clear-cookies", {}), "{\"success\":true}\n");
  ASSERT_EQ(browser.messages().size(), 1u);
  EXPECT_EQ(browser.messages()[0].sessionId, session);
}

TEST_F(SiteData, TheBrowsersErrorIsWrappedInTheActionsFailure) {
  registered();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    browser.on(c.method, [](const fake::Message&) {
      return fake::Reply::error(-32000, "Not allowed <here>");
    });
    EXPECT_EQ(run(c.action, {{"tab", tab}}), std::string(R"({"success":false,"error":")") +
                                                 c.failure + R"(: Not allowed \u003chere\u003e"})" +
                                                 "\n");
    browser.on(c.method, nullptr);
  }
}

TEST_F(SiteData, ABrowserThatDoesNotAnswerTimesOut) {
  registered();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    browser.on(c.method, [](const fake::Message&) { return fake::Reply::hang(); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(c.action, {{"tab", tab}, {"timeout", "1"}}),
              std::string(R"({"success":false,"error":"timeout )") + c.activity +
                  R"( after 1 seconds"})" + "\n");
    // The limit lies between the 1 second asked for and the default of 5, so a daemon that ignored
    // the parameter would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    browser.on(c.method, nullptr);
  }
  // Without a timeout (or with one below 1) the wait is 5 seconds.
  browser.on("Network.clearBrowserCache", [](const fake::Message&) { return fake::Reply::hang(); });
  EXPECT_EQ(run("clear-cache", {{"tab", tab}, {"timeout", "-3"}}),
            R"({"success":false,"error":"timeout clearing browser cache after 5 seconds"})"
            "\n");
  // The daemon is not held up by the abandoned command.
  browser.on("Network.clearBrowserCache", nullptr);
  EXPECT_EQ(run("clear-cache", {{"tab", tab}}), "{\"success\":true}\n");
}

TEST_F(SiteData, TabChecksComeBeforeAnyCommand) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    // registered() is not called in this test, since naming the real tab would make it current and
    // this check needs none.
    EXPECT_EQ(run(c.action, {}),
              R"({"success":false,"error":"no tab specified and no current tab available"})"
              "\n");
    // A failed lookup must not change the current tab either: the next pass again expects that
    // there is none.
    EXPECT_EQ(run(c.action, {{"tab", "nope"}}),
              R"({"success":false,"error":"failed to get page: tab not found: nope"})"
              "\n");
  }
  // The first row stands for Network.setCacheDisabled; with the two methods below, this covers
  // each method in the table.
  EXPECT_TRUE(browser.messages(kCases[0].method).empty());
  EXPECT_TRUE(browser.messages("Network.clearBrowserCache").empty());
  EXPECT_TRUE(browser.messages("Storage.clearDataForOrigin").empty());
}

TEST_F(SiteData, EachFailureCarriesTheKindItIsDeclaredWith) {
  struct Failure {
    const char* what;
    std::map<std::string, std::string> params;
    // Null in the two tab rows, which fail before a command is sent. The loop also uses this to
    // decide whether the tab has to be registered.
    std::function<fake::Reply(const fake::Message&)> browser;  // the reply to the command
    std::string kind;
  };
  // Failures of the tab first: registering the tab makes it current.
  const Failure failures[] = {
      {"no tab", {}, nullptr, "no-such-tab"},
      {"unknown tab", {{"tab", "nope"}}, nullptr, "no-such-tab"},
      {"the browser refuses",
       {{"tab", tab}},
       [](const fake::Message&) { return fake::Reply::error(-32000, "Not allowed"); },
       "browser-error"},
      {"the browser never answers",
       {{"tab", tab}, {"timeout", "1"}},
       [](const fake::Message&) { return fake::Reply::hang(); },
       "timeout"},
  };
  for (const auto& failure : failures) {
    // Runs on the first row that needs the browser; the row after it finds the session already
    // there. Registering earlier would give the "no tab" row a current tab, and its commands would
    // succeed.
    if (failure.browser && browser.sessionFor(tab).empty()) registered();
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.action) + ", " + failure.what);
      browser.on(c.method, failure.browser);
      // Uses exchange() instead of run() because the kind travels in a reply header, which the
      // body does not show.
      auto reply = protocol::exchange(running->port, "/command", body(c.action, failure.params));
      browser.on(c.method, nullptr);
      ASSERT_TRUE(reply);
      std::string kind((*reply)["X-Brovik-Error-Kind"]);
      EXPECT_EQ(kind, failure.kind) << reply->body();
      json::value error = json::parse(reply->body()).as_object().at("error");
      ASSERT_TRUE(error.is_string()) << reply->body();
      // The header has already matched the row; here it must also match the kind the action
      // declares for an error text of this form.
      EXPECT_EQ(test_support::declaredKind(c.action, std::string(error.as_string())), kind)
          << error;
    }
  }
}

}  // namespace
}  // namespace brovik

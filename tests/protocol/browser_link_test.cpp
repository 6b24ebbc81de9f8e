// The daemon's link to the browser against the fake browser: finding it by -browser-url and
// -browser-profile, attaching again after a loss, and readiness.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "daemon/core/daemon.h"
#include "daemon/core/downloads.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using protocol::exchange;
using protocol::Running;

// Runs a real daemon, or in one test a bare cdp::Browser, against an in-process fake browser to
// check how the link to the browser is found, lost, regained and reported. Tests build
// BrowserOptions and start a daemon through Running, or call Daemon::create directly where a
// refusal is expected. They then change how the fake browser answers and watch the effect from
// outside, through HTTP replies, link counters and the event stream. Losses and new attachments
// show up on other threads at their own pace, so polling helpers with a time limit wait for them
// before anything is asserted.
std::string browserPath(const fake::FakeBrowser& browser) {
  std::string url = browser.webSocketUrl();
  return url.substr(url.find("/devtools/"));
}

// A user-data-dir holding a DevToolsActivePort with `text`, removed at the end.
struct Profile {
  std::filesystem::path dir;
  explicit Profile(const std::string& text) {
    // A writable array and not a string literal, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/brovik-profile-XXXXXX";
    dir = mkdtemp(name);
    // An empty text leaves the directory without the file, which serves the "no file" case and
    // lets a test use Profile as a plain scratch directory. The temporary stream is closed at the
    // end of the statement, so the text is on disk before a daemon looks for it.
    if (!text.empty()) std::ofstream(dir / "DevToolsActivePort") << text;
  }
  ~Profile() { std::filesystem::remove_all(dir); }
};

BrowserOptions byUrl(const std::string& url, OnBrowserLoss onLoss = OnBrowserLoss::stay) {
  return BrowserOptions{.target = {.url = url}, .onLoss = onLoss};
}

TEST(BrowserTarget, UrlFormsAttach) {
  fake::FakeBrowser browser;
  // A numeric host, a host name with a trailing slash, and the complete WebSocket URL, which needs
  // no lookup of the browser's path.
  const std::string forms[] = {fmt::format("http://127.0.0.1:{}", browser.port()),
                               fmt::format("http://localhost:{}/", browser.port()),
                               browser.webSocketUrl()};
  for (const auto& url : forms) {
    // Destroyed at the end of each round, so the one fake browser serves three daemons in turn.
    Running running(byUrl(url));
    ASSERT_TRUE(running.daemon) << url;
    // Opening a tab needs a working round trip to the browser, which shows more than that the
    // daemon was created.
    EXPECT_NE(running.command(R"({"action":"open-tab"})").find("true"), std::string::npos) << url;
  }
}

TEST(BrowserTarget, NonDefaultHostIsNamedInTheStartUpTexts) {
  int port = fake::unusedPort();
  // Calls create itself, because Running would record the refusal as a test failure.
  auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false,
                             byUrl(fmt::format("http://127.0.0.1:{}", port)));
  ASSERT_FALSE(made);
  // Only the opening of the message is pinned; the text after the blank line may change freely.
  EXPECT_TRUE(made.error().message.starts_with(fmt::format(
      "Chromium is not running with remote debugging enabled on 127.0.0.1:{}.\n\n", port)))
      << made.error().message;
}

// Only the browser the profile's DevToolsActivePort names is attached to; anything else on its
// port is refused, naming the file and what was found.
TEST(BrowserTarget, ProfileNamesExactlyOneBrowser) {
  fake::FakeBrowser browser;
  // A plain HTTP server that answers 404, standing for some other program that holds the port the
  // file names.
  fake::StatusServer squatter(404, "not here");
  ASSERT_TRUE(squatter.started());
  int unused = fake::unusedPort();
  struct Case {
    std::string name;
    std::string file;   // DevToolsActivePort's text; "" for none
    std::string found;  // a part of the refusal; "" when it attaches
  };
  const Case cases[] = {
      {"the browser that wrote it", fmt::format("{}\n{}\n", browser.port(), browserPath(browser)),
       ""},
      {"another browser id on the port",
       fmt::format("{}\n/devtools/browser/another-one\n", browser.port()),
       fmt::format("but what answers there is not it: it announces {}", browserPath(browser))},
      {"not DevTools on the port", fmt::format("{}\n/devtools/browser/x\n", squatter.port()),
       "answered status 404"},
      {"nothing on the port", fmt::format("{}\n/devtools/browser/x\n", unused),
       "nothing accepts connections on the port"},
      {"no file", "", "cannot read "},
      {"not a port file", "hello\n", "does not hold a port and a /devtools/browser/ path"},
  };
  for (const auto& c : cases) {
    Profile profile(c.file);
    // The url points at port 9 and not at the fake browser, so the first case can attach only if
    // the profile decides where to connect.
    BrowserOptions options{.target = {.url = "http://localhost:9", .profile = profile.dir}};
    auto made = Daemon::create(actionCatalog(), "127.0.0.1", 0, false, options);
    if (c.found.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(made) << c.name << ": " << made.error().message;
      continue;
    }
    ASSERT_FALSE(made) << c.name;
    const std::string& message = made.error().message;
    // Required of every refusal, including the one where the file does not exist.
    EXPECT_NE(message.find((profile.dir / "DevToolsActivePort").string()), std::string::npos)
        << c.name << ": " << message;
    EXPECT_NE(message.find(c.found), std::string::npos) << c.name << ": " << message;
  }
}

// Checks the condition before the clock, so one that already holds passes whatever the limit. The
// condition runs on the calling thread about every 10 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sends a GET, since exchange takes an empty body to mean that. No reply at all becomes status 0
// with an empty object, so predicates must look fields up with if_contains before reading them; a
// body that is not a JSON object throws.
std::pair<unsigned, json::object> get(int port, const std::string& target) {
  auto reply = exchange(port, target, "");
  if (!reply) return {0, {}};
  return {reply->result_int(), json::parse(reply->body()).as_object()};
}

// Asks `target` until `done` holds for its answer, for at most `limit`.
template <class Done>
std::pair<unsigned, json::object> getUntil(int port, const std::string& target, Done done,
                                           std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = get(port, target);
    // Returns the last answer whether or not it satisfied `done`, so callers must assert on it
    // again. The limit is looked at only between requests and does not cut a slow one short.
    if (done(answer) || std::chrono::steady_clock::now() > until) return answer;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(BrowserLoss, ReattachForgetsTheLostTabsAndCommandsWorkAgain) {
  fake::FakeBrowser browser;
  Running running(
      byUrl(fmt::format("http://127.0.0.1:{}", browser.port()), OnBrowserLoss::reattach));
  ASSERT_TRUE(running.daemon);
  // Opened before the loss, so that the events checked at the end of the test are delivered to it.
  auto stream = running.daemon->events().open({}, "");
  ASSERT_TRUE(stream);
  // Numbers the contexts handed out: the isolated session gets "context-1" now and must get
  // "context-2" from the browser after the loss.
  std::atomic<int> contexts = 0;
  browser.on("Target.createBrowserContext", [&](const fake::Message&) {
    return fake::Reply::ok({{"browserContextId", fmt::format("context-{}", ++contexts)}});
  });
  ASSERT_EQ(
      exchange(running.port, "/sessions", R"({"name":"apart","isolated":"true"})")->result_int(),
      200);
  Profile downloads("");
  ASSERT_TRUE(startDownloads(*running.daemon, downloads.dir / "dl"));
  auto opened = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  ASSERT_TRUE(opened.at("success").as_bool());
  std::string lostTab(opened.at("data").as_string());

  // The browser dies, and no new one takes connections for a while.
  browser.onHttp([](const fake::HttpRequest& request) -> std::optional<fake::HttpReply> {
    // Refuses only WebSocket upgrades; nullopt leaves other requests to the fake browser's usual
    // answer. This must be in place before closeClients, or the daemon could attach again before
    // the detached state is seen.
    if (request.upgrade) return fake::HttpReply::close();
    return std::nullopt;
  });
  browser.closeClients();
  auto health = getUntil(running.port, "/health", [](const auto& answer) {
    auto* data = answer.second.if_contains("data");
    // A 503 alone could come before the first try to attach again, so this also waits for one
    // counted attempt.
    return answer.first == 503 && data && data->as_object().at("attempts").as_int64() >= 1;
  });
  ASSERT_EQ(health.first, 503u) << json::serialize(health.second);
  EXPECT_EQ(health.second.at("data").as_object().at("browser"), "reattaching");
  EXPECT_TRUE(std::string_view(health.second.at("error").as_string())
                  .starts_with("browser connection closed"));
  // Detached, commands fail at once as browser-gone; none waits for the browser.
  auto began = std::chrono::steady_clock::now();
  // Uses the id of a tab opened before the loss. The same command is sent again after the new
  // attachment, where the error kind must differ.
  auto detached =
      exchange(running.port, "/command",
               R"({"action":"eval-js","params":{"tab":")" + lostTab + R"(","code":"1"}})");
  ASSERT_TRUE(detached);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ((*detached)[kErrorKindHeader], "browser-gone") << detached->body();
  EXPECT_EQ(get(running.port, "/readyz").second.at("reasons").as_array(),
            json::array{"browser not attached"});

  // A new browser comes up (the lost one's pages went with it).
  browser.removeTarget(lostTab);
  // Forgets the calls made to the first browser, so that waiting for Browser.setDownloadBehavior
  // below can match only one sent after this point. It comes before upgrades are allowed again, so
  // none of the new attachment's calls are wiped.
  browser.clearMessages();
  browser.onHttp(nullptr);
  health =
      getUntil(running.port, "/health", [](const auto& answer) { return answer.first == 200; });
  ASSERT_EQ(health.first, 200u) << json::serialize(health.second);
  BrowserLinkState link = running.daemon->browserLink();
  EXPECT_TRUE(link.connected);
  EXPECT_FALSE(link.reattaching);
  EXPECT_EQ(link.losses, 1u);
  EXPECT_EQ(link.reattaches, 1u);
  // The first attachment and the one after the loss; the refused tries in between are not counted.
  EXPECT_EQ(link.attaches, 2u);
  // The metrics tell the same story.
  std::string metrics = protocol::post(running.port, "/metrics", "");
  // The newlines around each sample make it match a whole line, so a value of 1 cannot be found in
  // 10.
  for (std::string_view line :
       {"\nbrovik_browser_losses_total 1\n", "\nbrovik_browser_reattaches_total 1\n",
        "\nbrovik_browser_attaches_total 2\n", "\nbrovik_browser_connected 1\n",
        "\nbrovik_ready 1\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;

  auto old = exchange(running.port, "/command",
                      R"({"action":"eval-js","params":{"tab":")" + lostTab + R"(","code":"1"}})");
  ASSERT_TRUE(old);
  // No longer "browser-gone": the daemon is attached again but has dropped the old tab.
  EXPECT_EQ((*old)[kErrorKindHeader], "no-such-tab") << old->body();
  auto status = json::parse(protocol::post(running.port, "/status", "")).as_object();
  EXPECT_EQ(status.at("data").as_object().at("tab_count"), 0) << json::serialize(status);
  auto again = json::parse(running.command(R"({"action":"open-tab"})")).as_object();
  EXPECT_TRUE(again.at("success").as_bool()) << json::serialize(again);
  // The new browser downloads into the same directory, and the isolated session has a context
  // of its own in it.
  auto allowed = browser.waitForMethod("Browser.setDownloadBehavior");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->params.at("downloadPath").as_string(), (downloads.dir / "dl").string());
  // The session is still found under its name after the loss, while its browser context has been
  // replaced.
  auto apart = running.daemon->clientSessions().find("apart");
  ASSERT_TRUE(apart);
  EXPECT_TRUE(apart->isolated);
  EXPECT_EQ(apart->browserContext, "context-2");

  // Streams were told: the lost tab closed, the browser lost and attached again.
  std::string told;
  // At most 20 reads of 100 ms each, about 2 s, ending once the attachment is seen. The other two
  // events are then expected to be in the text already.
  for (int i = 0; i < 20 && told.find("browser-attached") == std::string::npos; ++i)
    told += (*stream)->next(100ms).value_or("");
  auto lostAt = told.find(R"("state":"browser-lost")");
  auto closedAt =
      told.find(R"("tab":")" + lostTab + R"(","frame":"","type":"tab","data":{"state":"closed"})");
  auto attachedAt =
      told.find(R"("tab":"","frame":"","type":"tab","data":{"state":"browser-attached"})");
  EXPECT_NE(lostAt, std::string::npos) << told;
  EXPECT_NE(closedAt, std::string::npos) << told;
  EXPECT_NE(attachedAt, std::string::npos) << told;
  // Both the loss and the closed tab must come before the new attachment; their order between
  // themselves is left open.
  EXPECT_LT(lostAt, attachedAt) << told;
  EXPECT_LT(closedAt, attachedAt) << told;
}

// A command's thread keeps its browser calls on the connection it began on: after a reconnect
// they fail on the lost one instead of reaching the new browser; other threads use the new one.
TEST(BrowserLoss, PinnedCallsNeverReachTheNextBrowser) {
  fake::FakeBrowser browser;
  auto connected = cdp::Browser::connect(browser.webSocketUrl(), cdp::Deadline::seconds(5));
  ASSERT_TRUE(connected) << connected.error().message;
  cdp::Browser& client = **connected;
  // Held so that the old connection can still be watched once the client has moved to a new one.
  auto lost = client.connection();
  // Kept in an optional so that the pin can be released in the middle of the test.
  std::optional<cdp::ConnectionPin> pin(client);  // a command begins
  browser.closeClients();
  ASSERT_TRUE(eventually([&] { return lost->isClosed(); }));
  ASSERT_TRUE(client.reconnect(browser.webSocketUrl(), cdp::Deadline::seconds(5)));
  browser.clearMessages();

  auto pinned = client.call("Target.getTargets", {}, cdp::Deadline::seconds(5));
  ASSERT_FALSE(pinned);
  EXPECT_TRUE(pinned.error().is(ErrorKind::connectionClosed)) << pinned.error().message;
  // The pin belongs to this thread. std::launch::async forces another one; a deferred call would
  // run inside get() on the pinned thread and fail.
  auto elsewhere = std::async(std::launch::async, [&] {
    return client.call("Target.getTargets", {}, cdp::Deadline::seconds(5)).has_value();
  });
  EXPECT_TRUE(elsewhere.get());
  pin.reset();  // the command ended
  EXPECT_TRUE(client.call("Target.getTargets", {}, cdp::Deadline::seconds(5)));
  // One call from the other thread and one after the pin was released.
  EXPECT_EQ(browser.messages("Target.getTargets").size(), 2u);  // none from the pinned call
}

TEST(BrowserLoss, StayKeepsTodaysHealthReply) {
  fake::FakeBrowser browser;
  // Relies on byUrl's default, OnBrowserLoss::stay.
  Running running(byUrl(fmt::format("http://127.0.0.1:{}", browser.port())));
  ASSERT_TRUE(running.daemon);
  browser.closeClients();
  auto health =
      getUntil(running.port, "/health", [](const auto& answer) { return answer.first == 503; });
  ASSERT_EQ(health.first, 503u);
  // The reattach test reads its state and attempts from "data"; under stay the reply has no such
  // member.
  EXPECT_FALSE(health.second.contains("data")) << json::serialize(health.second);
  std::this_thread::sleep_for(700ms);  // no try to attach again comes
  // Checked after the pause, so a client that had come back in the meantime would be counted.
  EXPECT_EQ(browser.clientCount(), 0);
  EXPECT_EQ(running.daemon->browserLink().losses, 1u);
  EXPECT_EQ(running.daemon->browserLink().reattaches, 0u);
}

TEST(Readiness, ProbesTheBrowserWithinABound) {
  fake::FakeBrowser browser;
  // Switches the version call between answering and hanging while the daemon runs. It starts as
  // false so that the daemon can attach.
  std::atomic<bool> frozen = false;
  browser.on("Browser.getVersion", [&](const fake::Message&) {
    return frozen ? fake::Reply::hang() : fake::Reply::ok({{"product", "Fake/1"}});
  });
  Running running(browser);
  ASSERT_TRUE(running.daemon);

  auto ready = get(running.port, "/readyz");
  EXPECT_EQ(ready.first, 200u);
  EXPECT_EQ(json::serialize(ready.second), R"({"ready":true})");

  frozen = true;
  std::this_thread::sleep_for(1100ms);  // past the kept answer
  auto began = std::chrono::steady_clock::now();
  auto stuck = get(running.port, "/readyz");
  // Leaves a second of slack over the 2 s limit named in the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(stuck.first, 503u);
  EXPECT_EQ(json::serialize(stuck.second),
            R"({"ready":false,"reasons":["browser does not answer within 2s"]})");
  // The kept answer serves the asks right after, without waiting again.
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(get(running.port, "/readyz").first, 503u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
  EXPECT_EQ(get(running.port, "/health").first, 200u);  // it only looks at the connection

  frozen = false;
  // Polls because the kept 503 may still be served for a while after the browser answers again.
  EXPECT_EQ(
      getUntil(running.port, "/readyz", [](const auto& answer) { return answer.first == 200; })
          .first,
      200u);
  // A drain is for good: from then on the only reason is the drain.
  running.daemon->beginDrain(std::chrono::seconds(5));
  auto drained = getUntil(running.port, "/readyz", [](const auto& answer) {
    // A ready reply has no "reasons" member, so its absence means the drain does not show yet.
    auto* reasons = answer.second.if_contains("reasons");
    return reasons && reasons->as_array().size() == 1;
  });
  EXPECT_EQ(drained.first, 503u);
  EXPECT_EQ(json::serialize(drained.second), R"({"ready":false,"reasons":["draining"]})");
}

}  // namespace
}  // namespace brovik

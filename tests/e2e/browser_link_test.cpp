// A daemon of its own attached to a Chromium of its own, by -browser-url and -browser-profile:
// the browser killed under each -on-browser-loss policy, frozen for /readyz, and a stale
// DevToolsActivePort whose port another program took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "fakebrowser/fake_browser.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A Chromium with its own profile; killed at the end. Chromium writes DevToolsActivePort only
// when it picks the port itself (--remote-debugging-port=0), so found by its profile it gets a
// new port each start; found by URL it keeps a fixed one.
struct OwnBrowser {
  bool byProfile;
  std::string dir;
  std::string profile;
  int port = 0;
  int pid = -1;

  explicit OwnBrowser(bool byProfile) : byProfile(byProfile) {
    char pattern[] = "/tmp/brovik-browser-XXXXXX";
    dir = mkdtemp(pattern);
    profile = dir + "/profile";
    if (!byProfile) port = freePort();
  }
  ~OwnBrowser() {
    kill9();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Starts it and waits until it answers.
  bool start() {
    fs::remove(profile + "/DevToolsActivePort");
    pid = spawnChromium(byProfile ? 0 : port, profile);
    return pid > 0 && eventually(
                          [&] {
                            if (byProfile) {
                              std::ifstream file(profile + "/DevToolsActivePort");
                              if (!(file >> port)) return false;
                            }
                            return http("GET", "/json/version", "", {}, port).status == 200;
                          },
                          30s);
  }
  // The daemon's flags that find this browser.
  std::vector<std::string> flags() const {
    if (byProfile) return {"-browser-profile", profile};
    return {"-browser-url", fmt::format("http://127.0.0.1:{}", port)};
  }
  void kill9() {
    if (pid <= 0) return;
    kill(pid, SIGCONT);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// A daemon process, ended at the end.
struct LinkedDaemon {
  DaemonProcess process;
  explicit LinkedDaemon(const std::vector<std::string>& args) : process(startDaemon(args)) {}
  ~LinkedDaemon() {
    if (process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    waitpid(process.pid, nullptr, 0);
  }
  HttpResult get(const std::string& target) const {
    return http("GET", target, "", {}, process.port);
  }
  HttpResult run(const std::string& action, const json::object& params = {}) const {
    return http("POST", "/command",
                json::serialize(json::object{{"action", action}, {"params", params}}), {},
                process.port);
  }
  bool healthy() const { return get("/health").status == 200; }
};

std::string dataOf(const HttpResult& result) {
  auto reply = json::parse(result.body).as_object();
  EXPECT_TRUE(reply.at("success").as_bool()) << result.body;
  auto* data = reply.if_contains("data");
  return data && data->is_string() ? std::string(data->as_string()) : json::serialize(*data);
}

TEST(BrowserLink, KilledBrowserByPolicy) {
  struct Case {
    std::string policy;
    bool byProfile;
  };
  const Case cases[] = {{"stay", true}, {"exit", true}, {"reattach", true}, {"reattach", false}};
  for (const auto& [policy, byProfile] : cases) {
    SCOPED_TRACE(policy + (byProfile ? " by profile" : " by URL"));
    OwnBrowser browser(byProfile);
    ASSERT_TRUE(browser.start());
    auto args = browser.flags();
    args.insert(args.end(), {"-on-browser-loss", policy});
    LinkedDaemon daemon(args);
    ASSERT_TRUE(eventually([&] { return daemon.healthy(); }, 20s)) << daemon.process.err();
    std::string lostTab = dataOf(daemon.run("open-tab"));
    EXPECT_EQ(dataOf(daemon.run("eval-js", {{"tab", lostTab}, {"code", "6*7"}})), "42");

    browser.kill9();
    if (policy == "exit") {
      EXPECT_EQ(daemon.process.waitExit(10s), 3) << daemon.process.err();
      EXPECT_NE(daemon.process.err().find("-on-browser-loss exit"), std::string::npos)
          << daemon.process.err();
      continue;
    }
    ASSERT_TRUE(eventually([&] { return daemon.get("/health").status == 503; }, 10s));
    auto gone = daemon.run("eval-js", {{"tab", lostTab}, {"code", "1"}});
    EXPECT_EQ(gone.headers["x-brovik-error-kind"], "browser-gone") << gone.body;
    if (policy == "stay") {
      EXPECT_EQ(daemon.process.waitExit(1s), -1) << "the daemon ended";
      auto health = json::parse(daemon.get("/health").body).as_object();
      EXPECT_FALSE(health.contains("data")) << health;
      continue;
    }
    auto health = json::parse(daemon.get("/health").body).as_object();
    EXPECT_EQ(health.at("data").as_object().at("browser"), "reattaching") << health;

    // A new browser on the same profile or port: the daemon finds it and works again.
    ASSERT_TRUE(browser.start());
    ASSERT_TRUE(eventually([&] { return daemon.healthy(); }, 20s)) << daemon.process.err();
    std::string tab = dataOf(daemon.run("open-tab"));
    EXPECT_EQ(dataOf(daemon.run("eval-js", {{"tab", tab}, {"code", "6*7"}})), "42");
    auto old = daemon.run("eval-js", {{"tab", lostTab}, {"code", "1"}});
    EXPECT_EQ(old.headers["x-brovik-error-kind"], "no-such-tab") << old.body;
    EXPECT_EQ(daemon.get("/readyz").status, 200u);
  }
}

TEST(BrowserLink, FrozenBrowserIsNotReady) {
  OwnBrowser browser(false);
  ASSERT_TRUE(browser.start());
  LinkedDaemon daemon(browser.flags());
  ASSERT_TRUE(eventually([&] { return daemon.healthy(); }, 20s)) << daemon.process.err();
  EXPECT_EQ(daemon.get("/readyz").body, "{\"ready\":true}\n");

  kill(browser.pid, SIGSTOP);
  auto began = std::chrono::steady_clock::now();
  HttpResult frozen;
  eventually(
      [&] {
        frozen = daemon.get("/readyz");
        return frozen.status == 503;
      },
      5s);
  EXPECT_LT(secondsSince(began), 3.5);
  EXPECT_EQ(frozen.status, 503u);
  EXPECT_EQ(frozen.body, "{\"ready\":false,\"reasons\":[\"browser does not answer within 2s\"]}\n");
  EXPECT_EQ(daemon.get("/health").status, 200u);  // the connection itself is still up

  kill(browser.pid, SIGCONT);
  EXPECT_TRUE(eventually([&] { return daemon.get("/readyz").status == 200; }, 5s));
}

// The browser died and left its DevToolsActivePort; another DevTools endpoint took the port.
TEST(BrowserLink, SquatterOnAStalePortIsRefused) {
  OwnBrowser browser(true);
  ASSERT_TRUE(browser.start());
  browser.kill9();
  fake::FakeBrowser squatter(static_cast<std::uint16_t>(browser.port));
  ASSERT_TRUE(squatter.started()) << squatter.started().error().message;

  LinkedDaemon daemon({"-browser-profile", browser.profile});
  EXPECT_EQ(daemon.process.waitExit(20s), 1);
  std::string err = daemon.process.err();
  EXPECT_NE(err.find(browser.profile + "/DevToolsActivePort names the browser at ws://127.0.0.1:" +
                     std::to_string(browser.port) + "/devtools/browser/"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("but what answers there is not it: it announces /devtools/browser/" +
                     squatter.browserId()),
            std::string::npos)
      << err;
  EXPECT_EQ(squatter.clientCount(), 0);  // never attached to
}

}  // namespace
}  // namespace brovik::e2e

// The tab registry, /status and the HTTP frame against a real browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/json.hpp>
#include <set>
#include <thread>

#include "daemon/http/client.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// Reads the tab_history array of a fresh /status report on each call, so a list taken before an
// action does not show what the action did. The tab used last stands at the end, which is why the
// tests look at back() or at the last few entries.
std::vector<std::string> history() {
  std::vector<std::string> out;
  auto report = status();
  for (const auto& id : report.at("tab_history").as_array()) out.emplace_back(id.as_string());
  return out;
}

// Like history(), this asks the daemon anew each time, so it can be compared before and after an
// action.
std::string currentTab() { return std::string(status().at("current_tab").as_string()); }

// Target IDs of the browser's pages, straight from its /json/list.
std::vector<std::string> browserPages() {
  // Port 9222 is the browser's own, so the answer does not pass through the daemon. That lets a
  // test tell a tab dropped from the registry from a page that is really closed.
  auto reply = httpGet("127.0.0.1", 9222, "/json/list", std::chrono::seconds(5));
  std::vector<std::string> ids;
  // A request without a reply reads as no pages at all, and browserHas() then answers false.
  if (!reply) return ids;
  auto targets = json::parse(reply->body);
  // The browser lists other kinds of targets too, such as workers, and those are passed over.
  for (const auto& target : targets.as_array())
    if (target.at("type").as_string() == "page") ids.emplace_back(target.at("id").as_string());
  return ids;
}

bool browserHas(const std::string& id) {
  auto ids = browserPages();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(Tabs, OpenRegistersAndCloseRemoves) {
  std::string id;
  {
    // The Tab lives in a block of its own because the checks after the block expect it closed. Its
    // ID is copied to the outer string, since it is still needed when the object is gone.
    Tab tab;
    id = tab.id();
    ASSERT_FALSE(id.empty());
    auto report = status();
    EXPECT_EQ(report.at("current_tab").as_string(), id);
    // The "tabs" object is keyed by tab ID and holds the page's URL as the value, which the wait
    // below relies on.
    EXPECT_TRUE(report.at("tabs").as_object().contains(id));
    // The browser reports the new page's URL once its first navigation has committed.
    EXPECT_TRUE(eventually(
        [&] { return status().at("tabs").as_object().at(id).as_string() == "about:blank"; }));
    EXPECT_EQ(history().back(), id);
    EXPECT_TRUE(browserHas(id));
  }
  EXPECT_FALSE(status().at("tabs").as_object().contains(id));
  // The daemon's registry must have dropped the tab at once, while the browser is polled until its
  // page list no longer shows it.
  EXPECT_TRUE(eventually([&] { return !browserHas(id); }));
  auto ids = history();
  // Counting zero occurrences covers repeated entries as well as a single one left behind.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
}

// The tail of the history goes from t1, t2, t3 to t2, t3, t1 once t1 is used, then to t3, t1 when
// t2 is closed, and to t3 when t1 is closed.
TEST(Tabs, HistoryFollowsUseAndClosing) {
  Tab t1, t2, t3;
  EXPECT_EQ(currentTab(), t3.id());

  // Any operation that resolves a tab makes it current and moves it to the end.
  t1.eval("1");
  EXPECT_EQ(currentTab(), t1.id());
  auto ids = history();
  // The iterator arithmetic below needs at least three entries. Comparing just the last three
  // leaves room for tabs that were open before this test.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()),
            (std::vector<std::string>{t2.id(), t3.id(), t1.id()}));

  // Closing a tab that is not current leaves the current tab alone.
  EXPECT_EQ(errorOf(command("close-tab", {{"tab", t2.id()}})), "");
  EXPECT_EQ(currentTab(), t1.id());

  // Closing the current tab makes the previous one in the history current.
  EXPECT_EQ(errorOf(command("close-tab")), "");
  // The close-tab above named no tab and so took the current one, t1. With t2 already closed, t3
  // is the nearest entry left.
  EXPECT_EQ(currentTab(), t3.id());
}

TEST(Tabs, ClosingUnknownTabSucceedsAndChangesNothing) {
  Tab tab;
  // The whole report is kept so that the current tab, the count and the order of the history can
  // each be compared with the state after the command.
  auto before = status();
  // The ID has the form of a real one, 32 upper-case hexadecimal digits, so what is tested is an
  // ID that names no tab, not one that is malformed.
  EXPECT_EQ(errorOf(command("close-tab", {{"tab", "0123456789ABCDEF0123456789ABCDEF"}})), "");
  auto after = status();
  for (auto key : {"current_tab", "tab_count", "tab_history"})
    EXPECT_EQ(after.at(key), before.at(key)) << key;
}

TEST(Tabs, UnknownTabIsNotFound) {
  Tab tab;
  // Unlike close-tab, an action that needs the page fails on an unknown ID, and the error repeats
  // the ID as it was sent.
  EXPECT_EQ(errorOf(command("eval-js", {{"tab", "NO-SUCH-TAB"}, {"code", "1"}})),
            "tab not found: NO-SUCH-TAB");
}

TEST(Tabs, HandOpenedTabIsRegisteredOnFirstUse) {
  // A tab the user opened in the browser, not through the daemon.
  auto made = http("PUT", "/json/new?about:blank", "", {}, 9222);
  // Without a 200 the body need not be the JSON that the next line parses, so the test stops here.
  ASSERT_EQ(made.status, 200u) << made.body;
  std::string id(json::parse(made.body).as_object().at("id").as_string());
  // Opening the page is not enough to register it. This check gives the later one its meaning,
  // that eval-js brought the ID in.
  EXPECT_FALSE(status().at("tabs").as_object().contains(id));

  // The expected text also fixes the viewport of such a tab at 1280 by 800, although the daemon
  // did not open it.
  EXPECT_EQ(
      dataString(command("eval-js",
                         {{"tab", id}, {"code", "window.innerWidth + 'x' + window.innerHeight"}})),
      "1280x800");
  EXPECT_TRUE(status().at("tabs").as_object().contains(id));
  EXPECT_EQ(currentTab(), id);
  // No Tab object owns this page, so the test closes it through the daemon itself.
  EXPECT_EQ(errorOf(command("close-tab", {{"tab", id}})), "");
  EXPECT_TRUE(eventually([&] { return !browserHas(id); }));
}

TEST(Tabs, ConcurrentOpensAllSucceed) {
  constexpr int kClients = 16;
  // The vector gets its full size before the threads start. Each thread then writes its own
  // element and nothing is reallocated, so no lock is needed.
  std::vector<std::string> ids(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { ids[i] = dataString(command("open-tab", {{"timeout", "30"}})); });
  // The IDs may be read only after every thread has been joined.
  for (auto& client : clients) client.join();

  auto report = status();
  auto ids_in_history = history();
  for (const auto& id : ids) {
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(report.at("tabs").as_object().contains(id));
    // Exactly one entry per tab: a lost update would give 0 and a double registration 2.
    EXPECT_EQ(std::count(ids_in_history.begin(), ids_in_history.end(), id), 1);
  }
  // A set drops duplicates, so a size of 16 means that no two clients were given the same tab.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), size_t(kClients));
  for (const auto& id : ids) EXPECT_EQ(errorOf(command("close-tab", {{"tab", id}})), "");
}

TEST(Tabs, StatusRejectsOtherMethods) {
  auto reply = http("POST", "/status", "{}");
  EXPECT_EQ(reply.status, 405u);
  EXPECT_EQ(reply.body, "Method not allowed\n");
}

TEST(Frame, MethodsBodiesAndUnknownActions) {
  // A wrong method gives 405 and an unreadable body 400, but an unknown action is a 200 with
  // "success" false. The key is accepted as "Action" and text after the object is ignored, while
  // the value "VERSION" is not taken for "version". A numeric timeout makes the whole body
  // invalid, so parameter values are sent as strings.
  struct Case {
    std::string method, body;
    unsigned status;
    std::string reply;
  } cases[] = {
      {"GET", "", 405, "Method not allowed\n"},
      {"POST", R"({"action":"version"})", 200, "{\"success\":true,\"data\":\"2.0.0\"}\n"},
      {"POST", R"({"Action":"version"} trailing)", 200, "{\"success\":true,\"data\":\"2.0.0\"}\n"},
      {"POST", R"({"action":"VERSION"})", 200,
       "{\"success\":false,\"error\":\"Unknown action\"}\n"},
      {"POST", "{}", 200, "{\"success\":false,\"error\":\"Unknown action\"}\n"},
      {"POST", R"({"action":"open-tab","params":{"timeout":10}})", 400, "Invalid request body\n"},
      {"POST", "", 400, "Invalid request body\n"},
  };
  for (const auto& c : cases) {
    auto result = http(c.method, "/command", c.body);
    EXPECT_EQ(result.status, c.status) << c.body;
    EXPECT_EQ(result.body, c.reply) << c.body;
  }
  EXPECT_EQ(http("GET", "/nowhere").status, 404u);
}

TEST(Frame, ForeignOriginsAndHostsAreRefused) {
  struct Case {
    std::map<std::string, std::string> headers;
    unsigned status;
    std::string body;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403, "Forbidden origin\n"},
      {{{"Origin", "null"}}, 403, "Forbidden origin\n"},
      {{{"Host", "rebound.example:8989"}}, 403, "Forbidden host\n"},
      {{{"Origin", "http://localhost:3000"}}, 200, ""},
      {{{"Origin", "http://127.0.0.5"}}, 200, ""},
      {{{"Origin", "http://[::1]:8080"}}, 200, ""},
      {{{"Host", "127.0.0.1:1"}}, 200, ""},
  };
  for (const auto& c : cases) {
    auto result = http("POST", "/command", R"({"action":"version"})", c.headers);
    EXPECT_EQ(result.status, c.status) << c.headers.begin()->second;
    // The body is compared for refusals only; the accepted cases leave theirs empty in the table.
    if (c.status == 403) {
      EXPECT_EQ(result.body, c.body);
    }
  }
  // A refused command does nothing.
  auto before = status().at("tab_count");
  EXPECT_EQ(
      http("POST", "/command", R"({"action":"open-tab"})", {{"Origin", "http://evil.example"}})
          .status,
      403u);
  EXPECT_EQ(status().at("tab_count"), before);
}

TEST(Lifecycle, InterruptStopsCleanlyAndLeavesTabsOpen) {
  DaemonProcess daemon = startDaemon();
  ASSERT_GT(daemon.pid, 0);
  ASSERT_TRUE(eventually([&] { return http("GET", "/status", "", {}, daemon.port).status == 200; }))
      << daemon.err();
  auto opened = http("POST", "/command", R"({"action":"open-tab"})", {}, daemon.port);
  std::string id(json::parse(opened.body).as_object().at("data").as_string());

  kill(daemon.pid, SIGINT);
  EXPECT_EQ(daemon.waitExit(), 0);
  EXPECT_EQ(daemon.out(), "Shutting down daemon...\n");
  EXPECT_NE(daemon.err().find("Stopping daemon server"), std::string::npos);
  // The page must outlive the daemon that opened it, so the question goes to the browser.
  EXPECT_TRUE(browserHas(id));
  // The daemon is gone by now, so the leftover page is closed through the browser's own endpoint.
  http("GET", "/json/close/" + id, "", {}, 9222);
}

TEST(Lifecycle, LogsTheBoundAddressAndEachCommandUnderDebug) {
  DaemonProcess daemon = startDaemon({"-port", "0", "-debug"});
  ASSERT_GT(daemon.pid, 0);
  const std::string prefix = "Listening on 127.0.0.1:";
  ASSERT_TRUE(eventually([&] { return daemon.err().find(prefix) != std::string::npos; }))
      << daemon.err();
  // One copy of the log serves all the searches below, so their positions refer to the same text
  // even if the daemon writes more meanwhile.
  std::string err = daemon.err();
  // Logged after the start-up lines, which still name the port asked for.
  EXPECT_LT(err.find("Starting daemon server on localhost:0"), err.find(prefix)) << err;
  // Port 0 lets the system choose, and the log line is where the test learns the choice. stoi
  // stops at the first character that is not a digit, so whatever follows the number does no harm.
  int port = std::stoi(err.substr(err.find(prefix) + prefix.size()));
  ASSERT_GT(port, 0);
  EXPECT_EQ(http("GET", "/status", "", {}, port).status, 200u);

  // One command that succeeds and one that fails, because the two are logged in different words:
  // "took" and "failed after".
  http("POST", "/command", R"({"action":"version"})", {}, port);
  http("POST", "/command", R"({"action":"eval-js","params":{"tab":"no-such-tab","code":"1"}})", {},
       port);
  EXPECT_TRUE(eventually([&] {
    std::string now = daemon.err();
    return now.find("[DEBUG] command version took ") != std::string::npos &&
           now.find("[DEBUG] command eval-js failed after ") != std::string::npos;
  })) << daemon.err();
  kill(daemon.pid, SIGINT);
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST(Lifecycle, VersionFlagPrintsTheVersion) {
  for (std::string flag : {"-version", "--version"}) {
    DaemonProcess daemon = startDaemon({flag});
    ASSERT_GT(daemon.pid, 0);
    EXPECT_EQ(daemon.waitExit(), 0) << daemon.err();
    EXPECT_EQ(daemon.out(), "2.0.0\n");
  }
}

// Exit status 0 stands for the help text, 2 for a flag that cannot be parsed, and 1 for a daemon
// that could not start listening.
TEST(Lifecycle, CommandLineAndListenFailures) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inStderr;
  } cases[] = {
      {{"-h"}, 0, "Usage of"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-port", "x"}, 2, "invalid value \"x\" for flag -port"},
      // The e2e daemon already holds its port.
      {{"-port", std::to_string(daemonPort())}, 1, "Failed to start daemon: listen tcp"},
      {{"-listen", "::1"}, 1, "too many colons in address"},
  };
  for (const auto& c : cases) {
    DaemonProcess daemon = startDaemon(c.args);
    ASSERT_GT(daemon.pid, 0);
    // Each case has at least one argument, which the failure message relies on when it prints
    // args[0].
    EXPECT_EQ(daemon.waitExit(std::chrono::seconds(20)), c.exitCode) << c.args[0] << "\n"
                                                                     << daemon.err();
    EXPECT_NE(daemon.err().find(c.inStderr), std::string::npos) << daemon.err();
  }
}

}  // namespace
}  // namespace brovik::e2e

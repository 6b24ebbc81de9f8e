// Client sessions (X-Brovik-Session, /sessions) against a real browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/json.hpp>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/http/client.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// A command in `session` ("" for none) on the daemon at `port` (0: the harness's).
json::object commandIn(const std::string& session, const std::string& action,
                       const std::map<std::string, std::string>& params = {}, int port = 0) {
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  std::map<std::string, std::string> headers;
  // Leaving the header out chooses the shared view. An empty header is something else: the daemon
  // refuses it with 400, as BadNamesAndTheBoundAreRefused shows.
  if (!session.empty()) headers["X-Brovik-Session"] = session;
  auto result =
      http("POST", "/command", writeJson(json::object{{"action", action}, {"params", values}}),
           headers, port);
  // A command that fails still answers 200, with the error in its JSON body, so callers can use
  // this for expected failures too. Refusals of the session itself have another status and a plain
  // text body, and need http() directly.
  EXPECT_EQ(result.status, 200u) << result.body;
  return json::parse(result.body).as_object();
}

json::object statusIn(const std::string& session) {
  // Sends the header whatever the name is, so the session must be a valid, non-empty name.
  auto result = http("GET", "/status", "", {{"X-Brovik-Session", session}});
  EXPECT_EQ(result.status, 200u) << result.body;
  return json::parse(result.body).as_object().at("data").as_object();
}

std::string currentIn(const std::string& session) {
  return std::string(statusIn(session).at("current_tab").as_string());
}

HttpResult openSession(const std::string& name, bool isolated, int port = 0) {
  // isolated goes out as the string "true" or "false", because the daemon refuses a JSON boolean
  // there. The raw result is returned so that callers can check for 409 or 429.
  return http("POST", "/sessions",
              writeJson(json::object{{"name", name}, {"isolated", isolated ? "true" : "false"}}),
              {}, port);
}

HttpResult closeSession(const std::string& name, int port = 0) {
  // The name goes into the query unescaped, so it must be made of characters that need no
  // escaping.
  return http("DELETE", "/sessions?name=" + name, "", {}, port);
}

bool browserHas(const std::string& id) {
  // Asks the browser's own DevTools endpoint and not the daemon, so the answer doesn't depend on
  // what the daemon believes. It also touches no session, which matters where idle time is
  // measured.
  auto reply = httpGet("127.0.0.1", 9222, "/json/list", std::chrono::seconds(5));
  if (!reply) return false;
  json::value targets = json::parse(reply->body);
  for (const auto& target : targets.as_array())
    if (target.at("id").as_string() == id) return true;
  return false;
}

// The session's listing in GET /sessions, or null.
json::value listed(const std::string& name, int port = 0) {
  auto result = http("GET", "/sessions", "", {}, port);
  EXPECT_EQ(result.status, 200u);
  json::value reply = json::parse(result.body);
  for (const auto& session : reply.at("data").as_array())
    if (session.at("name").as_string() == name) return session;
  // Becomes a JSON null, which callers tell from a listing with is_null() or is_object().
  return nullptr;
}

TEST(Sessions, TwoSessionsDriveTheirOwnTabsAtOnce) {
  Tab shared;  // the shared view's current tab
  std::map<std::string, std::string> tabOf;
  for (const std::string name : {"drive-a", "drive-b"}) {
    auto opened = commandIn(name, "open-tab");  // opens the session on first use
    tabOf[name] = dataString(opened);
    // Marks the page in the session's own tab; window.owner later tells which tab a command
    // without a tab parameter ran in.
    commandIn(name, "eval-js", {{"code", "window.owner = '" + name + "'; 1"}});
  }
  EXPECT_NE(tabOf["drive-a"], tabOf["drive-b"]);
  // Opening tabs in two sessions must not move the current tab of the shared view.
  EXPECT_EQ(status().at("current_tab").as_string(), shared.id());

  // Both sessions work without naming a tab, at the same time, each in its own tab.
  std::vector<std::string> seen[2];
  // Each thread appends to its own seen[i], and the vectors are read after the joins, so no lock
  // is needed.
  std::thread drivers[2];
  const std::string names[2] = {"drive-a", "drive-b"};
  for (int i = 0; i < 2; ++i)
    drivers[i] = std::thread([&, i] {
      for (int n = 0; n < 15; ++n)
        seen[i].push_back(dataString(commandIn(names[i], "eval-js", {{"code", "window.owner"}})));
    });
  for (auto& driver : drivers) driver.join();
  // Each thread makes 15 reads, so 15 matches mean that not one of them ran in the other session's
  // tab.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(std::count(seen[i].begin(), seen[i].end(), names[i]), 15) << names[i];

  // Naming another session's tab makes it current in this session only.
  commandIn("drive-a", "eval-js", {{"tab", tabOf["drive-b"]}, {"code", "1"}});
  EXPECT_EQ(currentIn("drive-a"), tabOf["drive-b"]);
  // This holds already before the command above; it shows that the other session's view was left
  // alone.
  EXPECT_EQ(currentIn("drive-b"), tabOf["drive-b"]);
  commandIn("drive-a", "eval-js", {{"tab", tabOf["drive-a"]}, {"code", "1"}});

  // The shared view did not move, and each session's /status shows its own view.
  auto report = status();
  EXPECT_EQ(report.at("current_tab").as_string(), shared.id());
  // Newest is last in the history, so the shared tab must still be at the back.
  EXPECT_EQ(report.at("tab_history").as_array().back().as_string(), shared.id());
  auto a = statusIn("drive-a");
  EXPECT_EQ(a.at("current_tab").as_string(), tabOf["drive-a"]);
  // Using a tab again moves it to the end without a duplicate: opening A gives [A], naming B gives
  // [A, B], naming A again gives [B, A].
  EXPECT_EQ(a.at("tab_history"), (json::array{tabOf["drive-b"], tabOf["drive-a"]}));
  EXPECT_EQ(shared.eval("window.owner === undefined"), "true");

  auto entry = listed("drive-a");
  ASSERT_TRUE(entry.is_object());
  // A session opened by its first command, not through POST /sessions, is a plain one.
  EXPECT_EQ(entry.at("isolated"), false);
  // The listing follows the session's view, in the same order as its history, so it includes a tab
  // that the other session opened.
  EXPECT_EQ(entry.at("tabs"), (json::array{tabOf["drive-b"], tabOf["drive-a"]}));

  // A plain session only forgets its view: its tabs stay open, closed here by hand.
  for (const auto& [name, tab] : tabOf) {
    EXPECT_EQ(closeSession(name).status, 200u);
    EXPECT_TRUE(listed(name).is_null());
    EXPECT_TRUE(browserHas(tab));
    // Sent without a session, since the one that opened the tab is closed; the tab is therefore
    // named by its id.
    EXPECT_EQ(errorOf(command("close-tab", {{"tab", tab}})), "");
  }
}

TEST(Sessions, AnIsolatedSessionKeepsItsCookiesAndClosesItsTabs) {
  // The page is served over HTTP, so all the tabs below load it from one origin. Cookies would be
  // shared between them if their browser contexts were.
  pages().handle("/session-cookie.html", [](const std::string&) {
    return FixtureReply{.body = "<!doctype html><title>cookie</title>"};
  });
  const std::string url = pages().url("/session-cookie.html");
  auto opened = openSession("iso-1", true);
  ASSERT_EQ(opened.status, 200u) << opened.body;
  auto record = json::parse(opened.body).at("data");
  EXPECT_EQ(record.at("name"), "iso-1");
  EXPECT_EQ(record.at("isolated"), true);
  // Opening a session doesn't open a tab; that takes a command.
  EXPECT_EQ(record.at("tabs"), json::array());

  std::string mine = dataString(commandIn("iso-1", "open-tab"));
  EXPECT_EQ(errorOf(commandIn("iso-1", "load-url", {{"url", url}})), "");
  // The script sets the cookie and then returns document.cookie, so the result is what the browser
  // stored. The exact match also shows that the new context started without other cookies.
  EXPECT_EQ(
      dataString(commandIn("iso-1", "eval-js",
                           {{"code", "document.cookie = 'apart=iso1; path=/'; document.cookie"}})),
      "apart=iso1");
  // A second tab of the same session shares its context, so its cookies.
  std::string second = dataString(commandIn("iso-1", "open-tab"));
  // No tab is named: open-tab made the second tab current in the session, so the page loads there.
  commandIn("iso-1", "load-url", {{"url", url}});
  EXPECT_EQ(dataString(commandIn("iso-1", "eval-js", {{"code", "document.cookie"}})), "apart=iso1");

  // Neither the shared view's tabs nor a plain session's see it.
  Tab shared;
  shared.load(url);
  // Looks for this one cookie and not for an empty string, because the shared context may hold
  // cookies from elsewhere.
  EXPECT_EQ(shared.eval("document.cookie.includes('apart=')"), "false");
  std::string plain = dataString(commandIn("iso-plain", "open-tab"));
  commandIn("iso-plain", "load-url", {{"url", url}});
  EXPECT_EQ(dataString(commandIn("iso-plain", "eval-js",
                                 {{"code", "document.cookie.includes('apart=')"}})),
            "false");

  // Closing the isolated session closes its tabs (browser and registry), not the others.
  auto closed = closeSession("iso-1");
  EXPECT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(closed.body, "{\"success\":true}\n");
  // Polled, because the browser's list may still show a tab for a moment after the reply.
  EXPECT_TRUE(eventually([&] { return !browserHas(mine) && !browserHas(second); }));
  // The daemon keeps its own registry of tabs, which has to drop the closed ones as well and keep
  // the plain session's.
  auto tabs = status().at("tabs").as_object();
  EXPECT_FALSE(tabs.contains(mine));
  EXPECT_FALSE(tabs.contains(second));
  EXPECT_TRUE(tabs.contains(plain));
  EXPECT_TRUE(listed("iso-1").is_null());
  // The name is free again, so closing it a second time finds nothing.
  EXPECT_EQ(closeSession("iso-1").status, 404u);
  EXPECT_EQ(closeSession("iso-plain").status, 200u);
  // The tab outlived its plain session and has to be closed by id.
  EXPECT_EQ(errorOf(command("close-tab", {{"tab", plain}})), "");
}

TEST(Sessions, ThePathFormGivesAndClosesASession) {
  ASSERT_EQ(openSession("by-path", true).status, 200u);
  std::string mine = dataString(commandIn("by-path", "open-tab"));

  // Its record, as GET /sessions lists it; an escaped name reads as the name.
  for (const std::string target : {"/sessions/by-path", "/sessions/by%2Dpath"}) {
    auto one = http("GET", target);
    ASSERT_EQ(one.status, 200u) << target << ' ' << one.body;
    auto record = json::parse(one.body).at("data");
    EXPECT_EQ(record.at("name"), "by-path") << target;
    EXPECT_EQ(record.at("isolated"), true) << target;
    EXPECT_EQ(record.at("tabs"), (json::array{mine})) << target;
    // Compares with the listing too, so the two routes cannot drift apart.
    EXPECT_EQ(record.at("tabs"), listed("by-path").at("tabs")) << target;
  }

  // Closing it closes an isolated session's tabs, as the query form does.
  auto closed = http("DELETE", "/sessions/by-path");
  EXPECT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(closed.body, "{\"success\":true}\n");
  EXPECT_TRUE(eventually([&] { return !browserHas(mine); }));
  EXPECT_FALSE(status().at("tabs").as_object().contains(mine));
  EXPECT_TRUE(listed("by-path").is_null());

  // Once gone, both forms give the same 404.
  auto byQuery = closeSession("by-path");
  // The type is written out because a range-for cannot deduce one from nested braces.
  for (const auto& [method, target] : std::initializer_list<std::pair<std::string, std::string>>{
           {"DELETE", "/sessions/by-path"}, {"GET", "/sessions/by-path"}}) {
    auto byPath = http(method, target);
    EXPECT_EQ(byPath.status, 404u) << method << ' ' << target;
    // Compared with the query form's reply and not with fixed values: status, body and kind have
    // to stay the same for both. The body itself is pinned after the loop.
    EXPECT_EQ(byPath.status, byQuery.status) << method << ' ' << target;
    EXPECT_EQ(byPath.body, byQuery.body) << method << ' ' << target;
    EXPECT_EQ(byPath.headers["x-brovik-error-kind"], byQuery.headers["x-brovik-error-kind"])
        << method << ' ' << target;
  }
  EXPECT_EQ(byQuery.body, "no session by-path\n");
}

// Runs a second daemon with its own flags for one test, so that a low session bound or a short
// idle time doesn't affect the harness's daemon. It works on the same browser, as browserHas finds
// the tabs it opens. Declare it before anything that uses its port.
struct OwnDaemon {
  DaemonProcess process;
  explicit OwnDaemon(std::vector<std::string> args) : process(startDaemon(args)) {
    EXPECT_GT(process.pid, 0);
    // The port doesn't answer as soon as the process exists, so the constructor waits for a first
    // good /status. Its log is printed if that never comes.
    EXPECT_TRUE(eventually([&] {
      return http("GET", "/status", "", {}, process.port).status == 200;
    })) << process.err();
  }
  ~OwnDaemon() {
    kill(process.pid, SIGTERM);
    // Waits for the exit, so the daemon is gone before the next test. Exit code 0 makes a clean
    // shutdown part of each test that uses it.
    EXPECT_EQ(process.waitExit(), 0) << process.err();
  }
};

TEST(Sessions, BadNamesAndTheBoundAreRefused) {
  OwnDaemon own({"-max-sessions", "2"});
  const int port = own.process.port;
  struct Refusal {
    std::string method, target, body;
    std::map<std::string, std::string> headers;
    // A malformed name gives 400 and a well-formed one without a session gives 404, so the form is
    // checked before the lookup. PUT on /sessions/first gives 405 although no such session is open
    // yet.
    unsigned status;
    // The text is the whole body with its newline. An empty kind stands for a reply without the
    // header, as with the targets that are no route. "a%2Fb" is still one segment and is refused
    // as the name "a/b", while the plain slash in "first/" makes it no route.
    std::string text, kind;
  } refusals[] = {
      {"POST",
       "/command",
       R"({"action":"version"})",
       {{"X-Brovik-Session", "no spaces"}},
       400,
       "invalid session name \"no spaces\": use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"POST",
       "/command",
       R"({"action":"version"})",
       {{"X-Brovik-Session", ""}},
       400,
       "invalid session name \"\": use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"GET",
       "/status",
       "",
       {{"X-Brovik-Session", std::string(65, 'x')}},
       400,
       "invalid session name: use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"POST",
       "/sessions",
       R"({"name":"a.b"})",
       {},
       400,
       "invalid session name \"a.b\": use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"POST",
       "/sessions",
       R"({"name":"ok","isolated":true})",
       {},
       400,
       "isolated must be \"true\" or \"false\"\n",
       "invalid-argument"},
      {"POST", "/sessions", "not json", {}, 400, "Invalid request body\n", "invalid-argument"},
      {"DELETE", "/sessions?name=missing", "", {}, 404, "no session missing\n", "invalid-argument"},
      {"PUT", "/sessions", "", {}, 405, "Method not allowed\n", "invalid-argument"},
      // The path form refuses as the query form does; the name is read percent-decoded.
      {"DELETE", "/sessions/missing", "", {}, 404, "no session missing\n", "invalid-argument"},
      {"GET", "/sessions/missing", "", {}, 404, "no session missing\n", "invalid-argument"},
      {"DELETE",
       "/sessions/a.b",
       "",
       {},
       400,
       "invalid session name \"a.b\": use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"GET",
       "/sessions/a%2Fb",
       "",
       {},
       400,
       "invalid session name \"a/b\": use 1 to 64 letters, digits, '-' or '_'\n",
       "invalid-argument"},
      {"PUT", "/sessions/first", "", {}, 405, "Method not allowed\n", "invalid-argument"},
      // No name, or more than one segment, is no route at all.
      {"DELETE", "/sessions/", "", {}, 404, "404 page not found\n", ""},
      {"DELETE", "/sessions/first/", "", {}, 404, "404 page not found\n", ""},
  };
  // Runs while no session is open. None of these requests may take a place, or the two sessions
  // opened below would no longer fit the bound of 2.
  for (const auto& r : refusals) {
    auto result = http(r.method, r.target, r.body, r.headers, port);
    EXPECT_EQ(result.status, r.status) << r.method << ' ' << r.target;
    EXPECT_EQ(result.body, r.text) << r.method << ' ' << r.target;
    // operator[] gives an empty string for a header that isn't there, which is what the no-route
    // cases compare with.
    EXPECT_EQ(result.headers["x-brovik-error-kind"], r.kind) << r.method << ' ' << r.target;
  }
  EXPECT_TRUE(listed("a.b", port).is_null());

  // Two sessions fill the bound: one opened, one by its first request.
  EXPECT_EQ(openSession("first", false, port).status, 200u);
  // A second opening under the same name is refused and takes no place, or "second" could not be
  // opened next.
  EXPECT_EQ(openSession("first", false, port).status, 409u);
  EXPECT_EQ(dataString(commandIn("second", "version", {}, port)).empty(), false);
  const std::string limit =
      "too many sessions: at most 2 may be open; close one (DELETE /sessions?name=...)\n";
  auto implicit =
      http("POST", "/command", R"({"action":"version"})", {{"X-Brovik-Session", "third"}}, port);
  // A command with a new session name opens that session, so it meets the bound just as POST
  // /sessions does.
  EXPECT_EQ(implicit.status, 429u);
  EXPECT_EQ(implicit.body, limit);
  EXPECT_EQ(implicit.headers["x-brovik-error-kind"], "session-limit");
  auto explicitly = openSession("third", true, port);
  EXPECT_EQ(explicitly.status, 429u);
  EXPECT_EQ(explicitly.body, limit);
  // The open sessions are still served, and the shared view needs no place.
  EXPECT_EQ(errorOf(commandIn("first", "version", {}, port)), "");
  EXPECT_EQ(errorOf(commandIn("", "version", {}, port)), "");

  auto all = json::parse(http("GET", "/sessions", "", {}, port).body).at("data").as_array();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("name"), "first");
  EXPECT_EQ(all[1].at("name"), "second");
  // Z marks a time as UTC in ISO 8601.
  for (const char* key : {"created", "last_used", "expires"})
    EXPECT_TRUE(all[0].at(key).as_string().ends_with("Z")) << key;

  // Closing one session frees its place: "third", refused twice above, is accepted now.
  EXPECT_EQ(closeSession("second", port).status, 200u);
  EXPECT_EQ(openSession("third", false, port).status, 200u);
}

// Nothing asks the daemon anything while the sessions expire: its own sweep closes them.
TEST(Sessions, IdleSessionsExpireAndIsolatedOnesCloseTheirTabs) {
  // One second of idle time keeps the test short; the sweep has to notice it without a request.
  OwnDaemon own({"-session-idle", "1s"});
  const int port = own.process.port;
  ASSERT_EQ(openSession("brief", true, port).status, 200u);
  std::string isolated = dataString(commandIn("brief", "open-tab", {}, port));
  std::string plain = dataString(commandIn("brief-plain", "open-tab", {}, port));
  // Taken after the last command, so the isolated session has already been idle for as long as
  // opening the plain session's tab took.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return !browserHas(isolated); }, std::chrono::seconds(10)));
  // Shows that the tab wasn't closed at once. The limit is below the idle time of 1 s because the
  // isolated session's idle time began before the clock was started.
  EXPECT_GT(secondsSince(started), 0.5);
  auto all = json::parse(http("GET", "/sessions", "", {}, port).body).at("data").as_array();
  // Lists both sessions as gone; the request names no session, so it opens none.
  EXPECT_TRUE(all.empty()) << json::serialize(all);
  // The plain session's tab stays; its view went with it.
  EXPECT_TRUE(browserHas(plain));
  // The command opens a new session under the old name, and its view starts empty. If the old view
  // had survived, the tab still open in the browser would have been current and the script would
  // have run.
  EXPECT_EQ(errorOf(commandIn("brief-plain", "eval-js", {{"code", "1"}}, port)),
            "no current tab available, please open a tab first");
  // Closed through the shared view by its id, since no session has it in its view any more.
  EXPECT_EQ(errorOf(commandIn("", "close-tab", {{"tab", plain}}, port)), "");
}

}  // namespace
}  // namespace brovik::e2e

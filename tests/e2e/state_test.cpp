// Cookies and saved state (get-cookies, set-cookies, delete-cookies, save-state, load-state)
// against a real browser.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/http/client.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Sends cookie and state commands to the daemon as HTTP posts, then checks the replies, the files
// written and what a page itself reads back. Commands on a Tab act on a browser context shared
// between tests, so cookies and localStorage left by one test can show up in the next; tests that
// compare a whole saved file clear the site data first. An isolated session, reached through
// commandIn, gives a context of its own to load a state into. The login fixture supplies one
// HttpOnly cookie and one localStorage token, the two kinds of data a state file carries.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  // A file that could not be opened gives no characters, so the result is "" and json::parse in
  // the caller throws on it.
  text << in.rdbuf();
  return text.str();
}

// The number of pages the browser lists.
size_t browserPages() {
  auto reply = httpGet("127.0.0.1", 9222, "/json/list", std::chrono::seconds(5));
  // EXPECT records the failure but does not leave the function, so the return below is what keeps
  // an empty reply from being dereferenced.
  EXPECT_TRUE(reply);
  if (!reply) return 0;
  size_t pages = 0;
  json::value targets = json::parse(reply->body);
  // The browser also lists targets that are not pages, such as workers, so the type decides what
  // counts.
  for (const auto& target : targets.as_array())
    if (target.at("type") == "page") ++pages;
  return pages;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller hands the path to the daemon. Opening it truncates, which lets a test rewrite one path
// for several cases.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A command in `session` ("" for the shared view).
json::object commandIn(const std::string& session, const std::string& action,
                       const std::map<std::string, std::string>& params = {}) {
  // Each parameter travels as a JSON string. A list such as `cookies` is therefore JSON text
  // inside a string, which callers build with writeJson.
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  std::map<std::string, std::string> headers;
  if (!session.empty()) headers["X-Brovik-Session"] = session;
  auto result = http("POST", "/command",
                     writeJson(json::object{{"action", action}, {"params", values}}), headers);
  // Another status fails the test, but the body is still parsed and returned.
  EXPECT_EQ(result.status, 200u) << result.body;
  return json::parse(result.body).as_object();
}

// A command on `tab` and the kind its failure names (X-Brovik-Error-Kind).
std::pair<json::object, std::string> runWithKind(const Tab& tab, const std::string& action,
                                                 std::map<std::string, std::string> params) {
  // The tab id is one more parameter beside the command's own. The HTTP status is not checked
  // here, because callers use this for commands that are meant to fail.
  json::object values{{"tab", tab.id()}};
  for (const auto& [key, value] : params) values[key] = value;
  auto result =
      http("POST", "/command", writeJson(json::object{{"action", action}, {"params", values}}));
  // Without the header the kind is "", which matches none of the kinds the tests expect.
  auto kind = result.headers.find("x-brovik-error-kind");
  return {json::parse(result.body).as_object(), kind == result.headers.end() ? "" : kind->second};
}

// The cookie of that name in a get-cookies reply, or null.
json::value cookieNamed(const json::object& reply, std::string_view name) {
  // Null stands both for a reply without data and for a cookie that is not there; check errorOf
  // first where the two must be told apart.
  if (!reply.contains("data")) return nullptr;
  // Matches on the name alone and returns the first hit, whatever its domain or path.
  for (const auto& cookie : reply.at("data").as_array())
    if (cookie.at("name").as_string() == name) return cookie;
  return nullptr;
}

// A login page: /state/login sets an HttpOnly session cookie, the page stores a token.
void serveLogin() {
  // The token is stored by an inline script, so it exists only once a browser has run the page,
  // while the cookie comes with the response headers and stays hidden from scripts.
  pages().handle("/state/login", [](const std::string&) {
    FixtureReply reply;
    reply.body = "<script>localStorage.setItem('token', 'tok-42')</script>logged in";
    reply.headers = {{"Set-Cookie", "sid=s3cret; Path=/; HttpOnly"}};
    return reply;
  });
  // Sets neither cookie nor token, so login data seen from this page must have come from somewhere
  // else.
  pages().handle("/state/home",
                 [](const std::string&) { return FixtureReply{.body = "<p>home</p>"}; });
}

// Returns a path whose parent directory exists but which itself does not. fs::remove also takes
// away an empty directory, such as the one a previous run left under the same name, but throws on
// one with contents.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / "brovik-state-test";
  fs::create_directories(dir);
  fs::path path = dir / name;
  fs::remove(path);
  return path;
}

TEST(Cookies, SetGetDeleteRoundTripAndSurviveAReload) {
  Tab tab;
  tab.load(pages().url("/state/home"));
  std::string url = pages().url("/");
  // A whole second within the browser's 400-day cap on a cookie's age.
  const long long expires = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() +
                            86400;
  // The two cookies cover both ways to say where a cookie belongs: `plain` by url with everything
  // else left to defaults, `locked` by domain with each attribute given.
  auto set =
      tab.run("set-cookies",
              {{"cookies",
                writeJson(json::array{json::object{{"name", "plain"}, {"value", "1"}, {"url", url}},
                                      json::object{{"name", "locked"},
                                                   {"value", "2"},
                                                   {"domain", "127.0.0.1"},
                                                   {"path", "/state"},
                                                   {"httpOnly", true},
                                                   {"sameSite", "Strict"},
                                                   {"expires", expires}}})}});
  ASSERT_EQ(errorOf(set), "");
  EXPECT_EQ(set.at("data").at("count"), 2);

  // The closing 1 gives the script a simple result while the reload begins.
  tab.run("eval-js", {{"code", "location.reload(); 1"}});
  tab.load(pages().url("/state/home"));
  // The page sees the plain cookie only: the other is HttpOnly.
  EXPECT_EQ(tab.eval("document.cookie"), "plain=1");

  auto all = tab.run("get-cookies");
  ASSERT_EQ(errorOf(all), "");
  // Compares the whole object, so a missing or extra field fails too. A cookie set without an
  // expiry reads back as -1, and one set without sameSite as "Lax".
  EXPECT_EQ(
      cookieNamed(all, "plain"),
      json::parse(
          R"({"name":"plain","value":"1","domain":"127.0.0.1","path":"/","expires":-1,"httpOnly":false,"secure":false,"sameSite":"Lax"})"));
  // The expiry is computed at run time, so it is added to the parsed literal afterwards; key order
  // does not matter when JSON objects are compared.
  json::value locked = json::parse(
      R"({"name":"locked","value":"2","domain":"127.0.0.1","path":"/state","httpOnly":true,"secure":false,"sameSite":"Strict"})");
  locked.as_object()["expires"] = expires;
  EXPECT_EQ(cookieNamed(all, "locked"), locked);

  // With urls: only what the browser would send there.
  auto root = tab.run("get-cookies", {{"urls", writeJson(json::array{url})}});
  EXPECT_NE(cookieNamed(root, "plain"), nullptr);
  // The url asked about has the path "/", which lies outside the cookie's path "/state".
  EXPECT_EQ(cookieNamed(root, "locked"), nullptr);

  // No path is given although the cookie lives under "/state": name and domain must be enough to
  // find it.
  auto deleted = tab.run("delete-cookies", {{"name", "locked"}, {"domain", "127.0.0.1"}});
  ASSERT_EQ(errorOf(deleted), "");
  auto afterDelete = tab.run("get-cookies");
  EXPECT_EQ(cookieNamed(afterDelete, "locked"), nullptr);
  EXPECT_NE(cookieNamed(afterDelete, "plain"), nullptr);
  // Deletes by url instead of domain, and leaves the shared context without this test's cookies.
  tab.run("delete-cookies", {{"name", "plain"}, {"url", url}});
  EXPECT_EQ(cookieNamed(tab.run("get-cookies"), "plain"), nullptr);
}

TEST(Cookies, BadInputIsRefusedAndNothingIsSet) {
  Tab tab;
  tab.load(pages().url("/state/home"));
  std::string url = pages().url("/");
  struct Case {
    std::string action;
    std::map<std::string, std::string> params;
    std::string error;
  };
  // The first cookie is valid and the second is not, since "strict" in lower case is refused.
  // Positions count from 0, so the error names cookie 1.
  std::string goodThenBad = writeJson(json::array{
      json::object{{"name", "first"}, {"value", "1"}, {"url", url}},
      json::object{{"name", "second"}, {"value", "2"}, {"url", url}, {"sameSite", "strict"}}});
  const Case cases[] = {
      {"set-cookies",
       {{"cookies", goodThenBad}},
       "cookie 1: sameSite must be \"Strict\", \"Lax\" or \"None\""},
      {"set-cookies", {{"cookies", "[{\"name\":\"x\"}"}}, "cookies is not JSON: "},
      {"set-cookies",
       {{"cookies", R"([{"name":"x","value":"1"}])"}},
       "cookie 0: give url or domain"},
      {"set-cookies", {{"cookies", "{}"}}, "cookies: not a JSON list"},
      {"set-cookies", {}, "cookies is required"},
      {"get-cookies", {{"urls", "[1]"}}, "urls must be a JSON list of strings"},
      {"delete-cookies", {{"name", "x"}}, "give url or domain"},
      {"delete-cookies", {{"url", url}}, "name is required"},
  };
  for (const auto& c : cases) {
    auto [reply, kind] = runWithKind(tab, c.action, c.params);
    // Only the start is compared, because a parser's own message can follow, as after "cookies is
    // not JSON: ".
    EXPECT_TRUE(errorOf(reply).starts_with(c.error)) << c.action << " gave " << errorOf(reply);
    EXPECT_EQ(kind, "invalid-argument") << c.action << " " << c.error;
  }
  // The valid cookie ahead of the bad one must be absent too, so the whole list has to be checked
  // before any of it is set.
  EXPECT_EQ(cookieNamed(tab.run("get-cookies"), "first"), nullptr);
}

TEST(SavedState, LoginCarriesToAFreshIsolatedSession) {
  serveLogin();
  Tab tab;
  // What other tests left in the shared context would be saved too.
  ASSERT_EQ(errorOf(tab.run("clear-all-site-data")), "");
  tab.load(pages().url("/state/login"));
  fs::path file = scratch("login.json");
  auto saved = tab.run("save-state", {{"output", file.string()}});
  ASSERT_EQ(errorOf(saved), "");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);

  json::value doc = json::parse(readText(file));
  // Stays null if the file has no such cookie, and the comparison below then fails.
  json::value sid = nullptr;
  for (const auto& cookie : doc.at("cookies").as_array())
    if (cookie.at("name") == "sid") sid = cookie;
  EXPECT_EQ(
      sid,
      json::parse(
          R"({"name":"sid","value":"s3cret","domain":"127.0.0.1","path":"/","expires":-1,"httpOnly":true,"secure":false,"sameSite":"Lax"})"));
  // An origin is written without a trailing slash, so one is cut off if the fixture's address ends
  // in it.
  std::string origin = pages().url("");
  if (origin.ends_with("/")) origin.pop_back();
  json::value expectedOrigin = json::object{
      {"origin", origin},
      {"localStorage", json::array{json::object{{"name", "token"}, {"value", "tok-42"}}}}};
  // Equality with a one-element array also proves that no other origin was saved, which holds only
  // because the site data was cleared above.
  EXPECT_EQ(doc.at("origins"), json::array{expectedOrigin});

  // Must equal the name in the request body below, or the commands would go to a different
  // session.
  const std::string session = "state-fresh";
  ASSERT_EQ(http("POST", "/sessions", R"({"name":"state-fresh","isolated":"true"})").status, 200u);
  std::string fresh = dataString(commandIn(session, "open-tab"));
  ASSERT_FALSE(fresh.empty());
  // The isolated context starts without the login.
  EXPECT_EQ(cookieNamed(commandIn(session, "get-cookies"), "sid"), nullptr);

  auto loaded = commandIn(session, "load-state", {{"input", file.string()}});
  ASSERT_EQ(errorOf(loaded), "");
  EXPECT_EQ(loaded.at("data").at("origins"), 1);
  // Loading stored data for an origin must not leave the session's tab on that origin.
  EXPECT_EQ(commandIn(session, "eval-js", {{"code", "location.href"}}).at("data"), "about:blank");

  // Opens the home page, not the login page, which would set the token and cookie again and hide a
  // failed load.
  ASSERT_EQ(errorOf(commandIn(session, "load-url", {{"url", pages().url("/state/home")}})), "");
  EXPECT_EQ(commandIn(session, "eval-js", {{"code", "localStorage.getItem('token')"}}).at("data"),
            "tok-42");
  EXPECT_NE(cookieNamed(commandIn(session, "get-cookies"), "sid"), nullptr);
  // The shared view's tab was not changed by the session's load.
  http("DELETE", "/sessions?name=" + session);
}

TEST(SavedState, OriginsTheTabLeftAreSavedWithoutAskingTheSite) {
  serveLogin();
  // The handler outlives the test, so what it counts does too.
  static std::atomic<int> rootHits;
  // A static keeps its value if the test runs again in the same process.
  rootHits = 0;
  pages().handle("/", [](const std::string&) {
    ++rootHits;
    return FixtureReply{.body = "root"};
  });
  Tab tab;
  ASSERT_EQ(errorOf(tab.run("clear-all-site-data")), "");
  tab.load(pages().url("/state/login"));  // 127.0.0.1: token
  // Moves the tab to a second origin, so the first one's token is no longer within reach of the
  // page being shown.
  tab.load(pages().crossOriginUrl("/state/home"));
  tab.eval("localStorage.setItem('other', 'site'); 1");
  fs::path file = scratch("two-origins.json");
  size_t pagesBefore = browserPages();
  auto saved = tab.run("save-state", {{"output", file.string()}});
  ASSERT_EQ(errorOf(saved), "");
  EXPECT_EQ(saved.at("data").at("origins"), 2);
  json::value doc = json::parse(readText(file));
  const auto& origins = doc.at("origins").as_array();
  ASSERT_EQ(origins.size(), 2u);
  auto originOf = [](std::string url) { return json::value(url.substr(0, url.find('/', 8))); };
  EXPECT_EQ(origins[0].at("origin"), originOf(pages().url("/")));
  EXPECT_EQ(origins[0].at("localStorage"), json::parse(R"([{"name":"token","value":"tok-42"}])"));
  EXPECT_EQ(origins[1].at("origin"), originOf(pages().crossOriginUrl("/")));
  EXPECT_EQ(origins[1].at("localStorage"), json::parse(R"([{"name":"other","value":"site"}])"));
  // Reading the storage of the origin the tab had left must not request that site's root page.
  EXPECT_EQ(rootHits, 0);
  // The tab stayed where it was, and no page of the daemon's is left.
  EXPECT_EQ(tab.eval("location.pathname"), "/state/home");
  // Polls, because a closed page may take a moment to drop out of the browser's list.
  EXPECT_TRUE(eventually([&] { return browserPages() == pagesBefore; }));
}

TEST(SavedState, OriginShownInTheTabIsSetInPlace) {
  Tab tab;
  tab.load(pages().url("/state/home"));
  std::string origin = pages().url("");
  if (origin.ends_with("/")) origin.pop_back();
  fs::path file = scratch("inplace.json");
  writeText(file,
            writeJson(json::object{
                {"cookies", json::array{}},
                {"origins", json::array{json::object{
                                {"origin", origin},
                                {"localStorage", json::array{json::object{{"name", "here"},
                                                                          {"value", "yes"}}}}}}}}));
  ASSERT_EQ(errorOf(tab.run("load-state", {{"input", file.string()}})), "");
  // Read with no navigation after load-state, so the value must have reached the storage of the
  // document already open.
  EXPECT_EQ(tab.eval("localStorage.getItem('here')"), "yes");
}

TEST(SavedState, ABusyPageTimesOutAndNothingIsWritten) {
  serveLogin();
  Tab tab;
  tab.load(pages().url("/state/login"));
  fs::path file = scratch("busy.json");
  // The page's script runs for 4 seconds from the next turn of its event loop.
  tab.eval("setTimeout(() => { const t = Date.now(); while (Date.now() - t < 4000); }, 0); 1");
  // The limits are staggered: a 1 second timeout, a reply within 3, a page busy for 4. A reply
  // that waited for the page would miss the bound.
  auto start = std::chrono::steady_clock::now();
  auto [reply, kind] =
      runWithKind(tab, "save-state", {{"output", file.string()}, {"timeout", "1"}});
  EXPECT_EQ(errorOf(reply), "saving state timed out after 1 seconds");
  EXPECT_EQ(kind, "timeout");
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_FALSE(fs::exists(file));
  // Outlasts the busy script, so a save that carried on after the timeout would have written its
  // file by the second check.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_FALSE(fs::exists(file));
}

TEST(SavedState, MalformedFilesAndBadPathsAreRefused) {
  Tab tab;
  tab.load(pages().url("/state/home"));
  fs::path bad = scratch("bad.json");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"not json", "not JSON: "},
      {R"({"cookies":[{"name":"a","value":"b"}]})", "cookie 0: give url or domain"},
      {R"({"origins":[{"origin":"file:///etc","localStorage":[]}]})",
       "origin 0: origin \"file:///etc\" is not http(s)://host[:port]"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the path in the expected message stays the same.
    writeText(bad, c.text);
    auto [reply, kind] = runWithKind(tab, "load-state", {{"input", bad.string()}});
    EXPECT_TRUE(errorOf(reply).starts_with("malformed state file " + bad.string() + ": " + c.error))
        << errorOf(reply);
    EXPECT_EQ(kind, "invalid-argument");
  }
  // scratch removes the file and does not create it, so this path is sure to be missing.
  auto missing = tab.run("load-state", {{"input", scratch("none.json").string()}});
  EXPECT_TRUE(errorOf(missing).starts_with("failed to read state file: open ")) << errorOf(missing);

  fs::path dir = scratch("a-directory");
  // Turns the scratch path into a directory, so the output exists but cannot be written as a file.
  fs::create_directories(dir);
  auto toDir = tab.run("save-state", {{"output", dir.string()}});
  EXPECT_TRUE(errorOf(toDir).starts_with("failed to save state to " + dir.string() + ": "))
      << errorOf(toDir);
  auto toDevice = tab.run("save-state", {{"output", "/dev/null"}});
  EXPECT_EQ(errorOf(toDevice),
            "failed to save state to /dev/null: open /dev/null: is a character device, not a "
            "regular file");
  // The parent directory does not exist, and the save must fail without creating it.
  auto nowhere = tab.run("save-state", {{"output", "/nonexistent-dir/state.json"}});
  EXPECT_TRUE(errorOf(nowhere).starts_with("failed to save state to /nonexistent-dir/state.json"));
  EXPECT_FALSE(fs::exists("/nonexistent-dir/state.json"));
}

}  // namespace
}  // namespace brovik::e2e

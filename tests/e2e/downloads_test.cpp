// Downloads on a real browser: a file the page downloads lands in the daemon's directory under
// a safe name, wait-download gives it with its hash, GET /download serves it, and a clash of
// names gets a numbered one.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <fmt/format.h>

#include <future>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/base/sha256.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// Serves `path` as an attachment named `fileName` holding `body`.
void serveAttachment(const std::string& path, const std::string& fileName, const std::string& body) {
  // The handler runs later, when the browser asks for the path, so it keeps its own copies of the
  // name and the body.
  pages().handle(path, [fileName, body](const std::string&) {
    // The attachment disposition makes the browser save the reply instead of showing it, so the
    // tab stays on its page. The name goes between the quotes as given, so it must not hold a
    // double quote itself.
    return FixtureReply{200,
                        "application/octet-stream",
                        body,
                        {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}};
  });
}

// Starts the download of `path` in `tab` from a link the page clicks.
void startDownload(const Tab& tab, const std::string& path) {
  // The path is written as a JSON string, which is also a valid JavaScript literal. It is
  // relative, so the tab must already show a page of the fixture server. The closing 1 is the
  // eval's value; it comes back after the click, not after the download.
  tab.eval("const a = document.createElement('a'); a.href = " + writeJson(json::value(path)) +
           "; document.body.appendChild(a); a.click(); 1");
}

// A failed wait is recorded and gives an empty object, so callers assert that the result is not
// empty before they read a field with at(), which throws on a missing key.
json::object waited(const std::map<std::string, std::string>& params) {
  auto reply = command("wait-download", params);
  EXPECT_EQ(errorOf(reply), "");
  return reply.contains("data") ? reply.at("data").as_object() : json::object{};
}

// A path without a slash comes back whole, because rfind then gives npos.
std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// GET /download of `path`, its query escaped (the numbered names hold blanks).
HttpResult fetchFile(const std::string& path) {
  std::string query;
  // The bytes are read as unsigned because isalnum is undefined for negative values. For example
  // "report (1).txt" becomes "report%20%281%29.txt".
  for (unsigned char c : path)
    query += std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_'
                 ? std::string(1, static_cast<char>(c))
                 : fmt::format("%{:02X}", c);
  return http("GET", "/download?path=" + query);
}

// The wait blocks until a download ends, so it runs on a second thread while this one makes the
// page click the link.
TEST(Downloads, TheNextDownloadIsWaitedForFetchedAndHashed) {
  std::string body;
  // The letters a to z repeat over 50000 bytes, so a cut or shifted file changes the size or the
  // hash.
  for (int i = 0; i < 50000; ++i) body += static_cast<char>('a' + i % 26);
  serveAttachment("/dl/report", "report.txt", body);
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  // launch::async forces a thread at once. Under the default policy the call might be put off
  // until get(), after the click, and would then miss the download.
  auto waiting = std::async(std::launch::async, [] { return waited({{"timeout", "20"}}); });
  // wait-download counts only downloads that start after it: give it time to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  startDownload(tab, "/dl/report");
  json::object done = waiting.get();
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("state").as_string(), "completed");
  EXPECT_EQ(done.at("suggested_name").as_string(), "report.txt");
  EXPECT_EQ(done.at("url").as_string(), pages().url("/dl/report"));
  EXPECT_EQ(done.at("tab").as_string(), tab.id());
  EXPECT_EQ(done.at("size").as_int64(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(done.at("sha256").as_string(), sha256Hex(body));
  std::string path(done.at("path").as_string());
  std::string name = path.substr(path.rfind('/') + 1);
  // The directory may already hold a report.txt from an earlier download, so a numbered name such
  // as "report (1).txt" is accepted too. rfind with position 0 tests for a prefix.
  EXPECT_TRUE(name == "report.txt" || name.rfind("report (", 0) == 0) << path;

  HttpResult fetched = fetchFile(path);
  EXPECT_EQ(fetched.status, 200u);
  EXPECT_EQ(sha256Hex(fetched.body), sha256Hex(body));

  // The list has it, and so does the tab's.
  auto listed = command("downloads", {{"tab", tab.id()}});
  ASSERT_EQ(errorOf(listed), "");
  bool found = false;
  // Matched by GUID, since several downloads can share a suggested name.
  for (const auto& item : listed.at("data").as_array())
    found = found || item.at("guid") == done.at("guid");
  EXPECT_TRUE(found);
  // An id that no tab has filters the list down to nothing; it is not an error, so data is still
  // there to read.
  EXPECT_EQ(command("downloads", {{"tab", "no-such-tab"}}).at("data").as_array().size(), 0u);
}

// Two downloads suggest the same climbing name but differ in content, so a replaced file would
// show up as equal paths or as the wrong body.
TEST(Downloads, NamesAreMadeSafeAndNeverReplaceAFile) {
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  std::string dir;
  std::vector<std::string> paths;
  for (const char* content : {"first", "second"}) {
    // The second round registers the same path again, and its handler must take the place of the
    // first for the body check below to see "second".
    serveAttachment("/dl/evil", "../../evil.txt", content);
    auto waiting = std::async(std::launch::async, [] { return waited({{"timeout", "20"}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    startDownload(tab, "/dl/evil");
    json::object done = waiting.get();
    ASSERT_FALSE(done.empty());
    std::string path(done.at("path").as_string());
    std::string name = path.substr(path.rfind('/') + 1);
    // One path element of the directory, not hidden: what the page suggested cannot climb out.
    EXPECT_NE(name.front(), '.') << path;
    EXPECT_EQ(name.find('\\'), std::string::npos) << path;
    // Only the stem is checked, which leaves open how the rest of the suggested name is rewritten.
    EXPECT_NE(name.find("evil"), std::string::npos) << path;
    // The first round sets the directory and the second must match it.
    if (dir.empty()) dir = dirOf(path);
    EXPECT_EQ(dirOf(path), dir);
    EXPECT_EQ(fetchFile(path).body, content);
    paths.push_back(path);
  }
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(dir.rfind("/tmp/brovik-downloads-", 0), 0u) << dir;
}

// Unlike a nameless wait, a wait by name also takes a download that began or ended before it, so
// this test needs neither a second thread nor a pause.
TEST(Downloads, ANamedDownloadThatEndedIsGivenAtOnceAndAWaitEndsAtItsTimeout) {
  serveAttachment("/dl/named", "named-file.bin", "named");
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  startDownload(tab, "/dl/named");
  json::object done = waited({{"name", "named-file.bin"}, {"timeout", "20"}});
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("sha256").as_string(), sha256Hex("named"));
  // By GUID too.
  json::object again = waited({{"name", std::string(done.at("guid").as_string())}});
  EXPECT_EQ(again.at("path"), done.at("path"));

  auto start = std::chrono::steady_clock::now();
  // named-file.bin has already ended and does not count for a nameless wait, so this one runs out
  // its full second. The limit of 3 leaves two seconds for overhead.
  auto reply = command("wait-download", {{"timeout", "1"}});
  EXPECT_EQ(errorOf(reply), "no download ended within 1 seconds");
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_EQ(errorOf(command("wait-download", {{"name", "never-there"}, {"timeout", "1"}})),
            "no download \"never-there\" ended within 1 seconds");
  // The tab is still fine after its downloads.
  EXPECT_EQ(tab.eval("1 + 1"), "2");
}

TEST(Downloads, AnIsolatedSessionsTabDownloadsIntoTheSameDirectory) {
  serveAttachment("/dl/isolated", "isolated.txt", "from an isolated context");
  auto opened = http("POST", "/sessions", R"({"name":"dl-iso","isolated":"true"})");
  ASSERT_EQ(opened.status, 200u) << opened.body;
  // Sends a command under the session's name, which the harness's command() is not given here.
  auto in = [](const std::string& action, const std::map<std::string, std::string>& params) {
    json::object values;
    for (const auto& [key, value] : params) values[key] = value;
    auto result = http("POST", "/command",
                       writeJson(json::object{{"action", action}, {"params", values}}),
                       {{"X-Brovik-Session", "dl-iso"}});
    return json::parse(result.body).as_object();
  };
  // The later commands name no tab. The check on the download's tab below shows that they ran in
  // this one.
  std::string tab = dataString(in("open-tab", {}));
  ASSERT_EQ(errorOf(in("load-url", {{"url", pages().url("/click-target.html")}})), "");
  // The wait is sent without the session's name, yet it must see a download from the session's
  // isolated context.
  auto waiting = std::async(std::launch::async, [] { return waited({{"timeout", "20"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(errorOf(in("eval-js", {{"code",
                                    "const a = document.createElement('a'); a.href = "
                                    "'/dl/isolated'; document.body.appendChild(a); a.click(); 1"}})),
            "");
  json::object done = waiting.get();
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("tab").as_string(), tab);
  EXPECT_EQ(done.at("sha256").as_string(), sha256Hex("from an isolated context"));
  EXPECT_EQ(dirOf(std::string(done.at("path").as_string())).rfind("/tmp/brovik-downloads-", 0), 0u);
  // The session was made by a plain request and no local object owns it, so it is ended by name
  // here.
  EXPECT_EQ(http("DELETE", "/sessions?name=dl-iso").status, 200u);
}

}  // namespace
}  // namespace brovik::e2e

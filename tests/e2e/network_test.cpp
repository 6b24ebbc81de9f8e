// Requests on a real browser: the tab's log with its filters and pages, one request's headers
// and body (inline and to a file), the idle wait within its timeout, and HAR files that the
// har-validator package accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/base/base64.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The length is given because the text holds a NUL, at which a plain C string would end: 11 bytes
// of header and 6 of "binary" make 17. The literal is split because b is a hex digit, and \x01b
// would be read as one escape.
const std::string kBlob("\x89PNG\r\n\x1a\n\0\xff\x01" "binary", 17);

// A page with a subresource of each kind the tests look at: an image, a 404 script, a JSON
// fetch, a binary fetch and a fetch that fails (nothing listens on port 1).
void serveFixtures() {
  // The fetches are not tied to the load event, so they may still be running when the page counts
  // as loaded. Reply fields left out keep their defaults, from which the page gets the 200 and
  // text/html checked further down.
  pages().handle("/net/page.html", [](const std::string&) {
    return FixtureReply{.body = R"html(<!doctype html><title>net</title>
<img src="/net/pixel.png">
<script src="/net/missing.js"></script>
<script>
fetch('/net/data.json?x=1&y').then(r => r.text()).then(t => { window.dataText = t; });
fetch('/net/blob.bin').then(r => r.arrayBuffer());
fetch('http://127.0.0.1:1/refused').catch(() => { window.refused = true; });
</script>)html"};
  });
  pages().handle("/net/pixel.png", [](const std::string&) {
    return FixtureReply{.contentType = "image/png", .body = "not really a png"};
  });
  pages().handle("/net/blob.bin", [](const std::string&) {
    return FixtureReply{.contentType = "application/octet-stream", .body = kBlob};
  });
  pages().handle("/net/missing.js", [](const std::string&) {
    return FixtureReply{.status = 404, .contentType = "text/plain", .body = "not found"};
  });
  // Registered by path alone, this also answers the page's /net/data.json?x=1&y. X-Fixture is
  // there to be read back from the log.
  pages().handle("/net/data.json", [](const std::string&) {
    return FixtureReply{.contentType = "application/json",
                        .body = R"({"ok":true})",
                        .headers = {{"Set-Cookie", "s=1"}, {"X-Fixture", "yes"}}};
  });
  // The handler gets the target with its query, so one path serves two delays: /net/slow takes 1.2
  // s and /net/slow?long takes 4 s, longer than the 1 s timeout it is used against.
  pages().handle("/net/slow", [](const std::string& target) {
    std::this_thread::sleep_for(target.find("long") != std::string::npos ? 4000ms : 1200ms);
    return FixtureReply{.contentType = "text/plain", .body = "late"};
  });
}

// Gives only the entries; the `next` cursor of a paged reply is lost here, so the paging test runs
// the command itself. An error is recorded and reads as an empty list.
json::array requests(const Tab& tab, std::map<std::string, std::string> params = {}) {
  auto reply = tab.run("network-requests", std::move(params));
  EXPECT_EQ(errorOf(reply), "");
  if (!reply.contains("data")) return {};
  return reply.at("data").at("requests").as_array();
}

std::string str(const json::value& v) { return std::string(v.as_string()); }

// Loads the fixture page and waits until each of its requests has ended.
void loadFixturePage(const Tab& tab) {
  // The handlers must be in place before the load, or the page and its subresources would find
  // nothing to answer them.
  serveFixtures();
  tab.load(pages().url("/net/page.html"));
  // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
  // test that called it.
  ASSERT_TRUE(eventually([&] {
    auto failed = requests(tab, {{"url", "*/refused"}});
    if (failed.size() != 1 || str(failed[0].at("state")) != "failed") return false;
    auto fixtures = requests(tab, {{"url", "*/net/*"}});
    // The five are the page, the image, the script and two fetches. The count is checked first
    // because all_of holds for an empty list and would end the wait too early.
    return fixtures.size() == 5 && std::all_of(fixtures.begin(), fixtures.end(), [](auto& r) {
             return str(r.at("state")) != "pending";
           });
  })) << json::serialize(requests(tab));
}

// Keeps what follows the last slash, query included, and a space after each: /net/data.json?x=1&y
// becomes "data.json?x=1&y ". One string comparison then checks both the entries and their order.
std::string urlsOf(const json::array& list) {
  std::string out;
  for (const auto& r : list) {
    std::string url = str(r.at("url"));
    out += url.substr(url.rfind('/') + 1) + " ";
  }
  return out;
}

TEST(Network, TheLogListsEachRequestAndFiltersIt) {
  Tab tab;
  loadFixturePage(tab);
  auto all = requests(tab, {{"url", "*/net/*"}});
  ASSERT_GE(all.size(), 4u) << json::serialize(all);
  // The document is requested before anything it refers to, so it heads the list.
  const json::object& page = all[0].as_object();
  EXPECT_EQ(str(page.at("type")), "Document");
  EXPECT_EQ(str(page.at("method")), "GET");
  EXPECT_EQ(page.at("status").as_int64(), 200);
  EXPECT_EQ(str(page.at("mime_type")), "text/html");
  EXPECT_GT(page.at("encoded_bytes").as_int64(), 0);
  EXPECT_TRUE(page.contains("duration_ms"));

  auto failed = requests(tab, {{"url", "*/refused"}});
  ASSERT_EQ(failed.size(), 1u);
  // No response ever came, so the status is 0 and the reason is found in `failure`.
  EXPECT_EQ(failed[0].at("status").as_int64(), 0);
  EXPECT_NE(str(failed[0].at("failure")).find("net::ERR_"), std::string::npos);

  struct Case {
    std::map<std::string, std::string> params;
    std::string urls;
  };
  // Filters given together must all match: the script exists but was a 404, so asking for it with
  // status 200 finds nothing. Likewise 2xx leaves out the refused fetch, whose status is 0.
  for (const Case& c : std::vector<Case>{
           {{{"url", "*/net/*"}, {"status", "404"}}, "missing.js "},
           {{{"url", "*/net/*"}, {"status", "4xx"}}, "missing.js "},
           {{{"type", "image"}, {"url", "*/net/*"}}, "pixel.png "},
           {{{"type", "fetch"}, {"status", "2xx"}}, "data.json?x=1&y blob.bin "},
           {{{"url", "*.png"}}, "pixel.png "},
           {{{"url", "*/net/*.js"}, {"status", "200"}}, ""}}) {
    EXPECT_EQ(urlsOf(requests(tab, c.params)), c.urls) << json::serialize(json::value_from(c.params));
  }

  // Paged one at a time, the pages put together are the whole list.
  std::string paged;
  // Starting from 0, each reply's `next` is passed back as `after`, and a reply without it is the
  // last. With five entries and a limit of 1 that takes a handful of turns; the cap of 20 ends the
  // loop should `next` never go away. Inside the loop the counter hides the pages() function.
  std::string after = "0";
  for (int pages = 0; pages < 20; ++pages) {
    auto reply = tab.run("network-requests", {{"url", "*/net/*"}, {"limit", "1"}, {"after", after}});
    ASSERT_EQ(errorOf(reply), "");
    const auto& data = reply.at("data").as_object();
    paged += urlsOf(data.at("requests").as_array());
    if (!data.contains("next")) break;
    after = std::to_string(data.at("next").as_int64());
  }
  EXPECT_EQ(paged, urlsOf(all));

  // One character short of a class, a number above the range, and no number at all.
  for (const char* bad : {"4x", "700", "abc"})
    EXPECT_EQ(errorOf(tab.run("network-requests", {{"status", bad}})),
              std::string("invalid status \"") + bad +
                  "\": a code from 100 to 599 or a class like 4xx");
}

TEST(Network, OneRequestGivesItsHeadersAndBody) {
  Tab tab;
  loadFixturePage(tab);
  // The closing * is needed to cover the query string.
  std::string dataId = str(requests(tab, {{"url", "*/net/data.json*"}})[0].at("id"));
  std::string blobId = str(requests(tab, {{"url", "*/blob.bin"}})[0].at("id"));

  auto plain = tab.run("network-request", {{"id", dataId}});
  ASSERT_EQ(errorOf(plain), "");
  const auto& headersOnly = plain.at("data").as_object();
  EXPECT_FALSE(headersOnly.contains("body"));
  EXPECT_EQ(str(headersOnly.at("response_headers").at("X-Fixture")), "yes");
  EXPECT_TRUE(headersOnly.at("request_headers").as_object().size() > 0);

  auto text = tab.run("network-request", {{"id", dataId}, {"body", "true"}});
  ASSERT_EQ(errorOf(text), "");
  EXPECT_EQ(str(text.at("data").at("body")), R"({"ok":true})");
  EXPECT_FALSE(text.at("data").at("body_base64").as_bool());
  // Counted in bytes of the body itself: {"ok":true} is 11 long.
  EXPECT_EQ(text.at("data").at("body_size").as_int64(), 11);

  // The blob holds bytes such as 0xff that are not valid UTF-8 and cannot stand in a JSON string,
  // so the body comes as base64 with the flag set.
  auto binary = tab.run("network-request", {{"id", blobId}, {"body", "true"}});
  ASSERT_EQ(errorOf(binary), "");
  EXPECT_TRUE(binary.at("data").at("body_base64").as_bool());
  auto decoded = decodeBase64(str(binary.at("data").at("body")));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, kBlob);

  // The tab's id in the name keeps this directory apart from those of other tabs.
  auto dir = std::filesystem::temp_directory_path() / ("brovik-net-" + tab.id());
  std::filesystem::create_directories(dir);
  std::string file = (dir / "blob.bin").string();
  auto saved = tab.run("network-request", {{"id", blobId}, {"output", file}});
  ASSERT_EQ(errorOf(saved), "");
  EXPECT_EQ(str(saved.at("data").at("output")), file);
  EXPECT_FALSE(saved.at("data").as_object().contains("body"));
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), kBlob);

  EXPECT_EQ(errorOf(tab.run("network-request", {{"id", "nope.1"}})),
            "no request nope.1 in the tab's log");
  EXPECT_EQ(errorOf(tab.run("network-request", {})), "id is required");
  // A directory is no file to write: refused, and nothing is written.
  EXPECT_EQ(errorOf(tab.run("network-request", {{"id", blobId}, {"output", dir.string()}}))
                .rfind("failed to save the body to " + dir.string() + ": ", 0),
            0u);
  std::filesystem::remove_all(dir);
}

TEST(Network, WaitNetworkIdleWaitsForTheLastRequestWithinItsTimeout) {
  Tab tab;
  serveFixtures();
  tab.load(pages().url("/net/page.html"));
  // Lets the page's own requests finish first, so that the timing below depends on /net/slow
  // alone.
  ASSERT_EQ(errorOf(tab.run("wait-network-idle", {{"idle-ms", "200"}, {"timeout", "10"}})), "");

  // The comma makes the value of the script 1 instead of the fetch's promise, so that eval has a
  // plain value to return while the request runs on.
  tab.eval("fetch('/net/slow').then(r => r.text()).then(t => { window.slow = t; }), 1");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(errorOf(tab.run("wait-network-idle", {{"idle-ms", "200"}, {"timeout", "10"}})), "");
  // About 1.4 s is expected, 1.2 s for the answer and 0.2 s of quiet; the lower bound allows for
  // the clock starting after the fetch.
  EXPECT_GE(secondsSince(start), 1.0);  // the slow answer, then the quiet time
  EXPECT_EQ(tab.eval("window.slow"), "late");

  tab.eval("fetch('/net/slow?long'), 1");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf(tab.run("wait-network-idle", {{"timeout", "1"}})),
            "waiting for network idle timed out after 1 seconds");
  // Well under the 4 s the request takes, so the wait ended at its own timeout and not with the
  // answer.
  EXPECT_LT(secondsSince(start), 2.5);
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Network, HarStopWritesAValidHarOfTheRecording) {
  Tab tab;
  serveFixtures();
  tab.load(pages().url("/click-target.html"));  // before the recording: not in the file
  ASSERT_EQ(errorOf(tab.run("har-start")), "");
  loadFixturePage(tab);
  // The path turns into a std::string by itself, which works where paths are made of char, as on
  // Linux.
  std::string har = (std::filesystem::temp_directory_path() / ("brovik-" + tab.id() + ".har"));
  auto stopped = tab.run("har-stop", {{"output", har}});
  ASSERT_EQ(errorOf(stopped), "");
  EXPECT_EQ(str(stopped.at("data").at("path")), har);
  // Five requests under /net/ and the refused one make six; the check asks for at least five.
  EXPECT_GE(stopped.at("data").at("entries").as_int64(), 5);
  EXPECT_EQ(stopped.at("data").at("dropped").as_int64(), 0);

  // E2E_HAR_DIR is a string literal from the build, joined to its neighbours at compile time. The
  // quotes keep the path one argument for the shell.
  std::string check = "node " E2E_HAR_DIR "/validate.js '" + har + "'";
  // Zero means that the shell found node and the validator exited without an error; otherwise the
  // file's text is printed.
  EXPECT_EQ(std::system(check.c_str()), 0) << readFile(har);

  auto doc = json::parse(readFile(har));
  std::string urls;
  bool sawNotFound = false;
  for (const auto& entry : doc.at("log").at("entries").as_array()) {
    urls += str(entry.at("request").at("url")) + " ";
    if (entry.at("response").at("status").as_int64() == 404) sawNotFound = true;
  }
  EXPECT_TRUE(sawNotFound) << urls;
  // The same tab loaded that page just before har-start, so its absence shows that earlier traffic
  // is left out.
  EXPECT_EQ(urls.find("click-target"), std::string::npos) << urls;
  EXPECT_NE(urls.find("/net/data.json?x=1&y"), std::string::npos) << urls;
  std::filesystem::remove(har);

  EXPECT_EQ(errorOf(tab.run("har-stop", {{"output", har}})),
            "no HAR recording on the tab (start one with har-start)");
  // The file was removed above, so this shows that a refused har-stop does not create one.
  EXPECT_FALSE(std::filesystem::exists(har));
  EXPECT_EQ(errorOf(tab.run("har-stop", {})), "output is required");
  ASSERT_EQ(errorOf(tab.run("har-start")), "");
  // A missing directory forces the write to fail. Only the start of the message is compared, as
  // the reason after it comes from elsewhere.
  EXPECT_EQ(errorOf(tab.run("har-stop", {{"output", "/nonexistent-dir/x.har"}}))
                .rfind("failed to save the HAR to /nonexistent-dir/x.har: ", 0),
            0u);
  // The failed write left the recording going.
  EXPECT_EQ(errorOf(tab.run("har-stop", {{"output", har}})), "");
  EXPECT_TRUE(std::filesystem::exists(har));
  std::filesystem::remove(har);
}

}  // namespace
}  // namespace brovik::e2e

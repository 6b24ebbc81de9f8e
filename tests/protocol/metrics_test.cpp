// GET /metrics against an in-process daemon on the fake browser: the counts of commands, of
// refused requests by reason and of file bytes move with exactly what was done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The default values stand for a request that failed on the way: status 0 and empty strings.
struct Reply {
  unsigned status = 0;
  std::string contentType;
  std::string body;
};

// One request on a connection of its own, which the connection counts below rely on. Any network
// error, a failed connect included, gives an empty Reply. Headers are set by name, so a repeated
// name replaces the earlier value instead of adding a second line.
Reply request(int port, http::verb method, const std::string& target, const std::string& body = "",
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Only a POST gets a Content-Length here; the other requests in these tests have no body.
  if (method == http::verb::post) req.prepare_payload();
  http::write(stream, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buffer, res, ec);
  if (ec) return {};
  return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

// Every sample of a scrape: the series as written (name and labels) to its value.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line counts even when no newline ends it.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space, since a label value may itself contain one. The line x{a="b c"} 3
    // gives the key x{a="b c"} and the value 3.
    size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

class MetricsRoute : public ::testing::Test {
 protected:
  // A scrape is itself a request on a new connection, so it adds to the connection counters that
  // it reads.
  std::map<std::string, double> scrape() {
    Reply reply = request(running.port, http::verb::get, "/metrics");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "text/plain; version=0.0.4; charset=utf-8");
    return samples(reply.body);
  }
  // Returns the body alone, so a refused or failed command goes unnoticed here; the tests judge it
  // by the counters.
  std::string command(const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return request(running.port, http::verb::post, "/command", body, headers).body;
  }

  // Must stay above running, which is built from it and has to be destroyed first.
  fake::FakeBrowser browser;
  protocol::Running running{browser};
};

TEST_F(MetricsRoute, CountsCommandsByActionAndOutcome) {
  auto before = scrape();
  // Nothing has run yet: no command series, and the browser attached once.
  for (const auto& [series, value] : before)
    EXPECT_FALSE(series.starts_with("brovik_commands_total")) << series;
  EXPECT_EQ(before["brovik_browser_connected"], 1);
  EXPECT_EQ(before["brovik_browser_attaches_total"], 1);
  EXPECT_EQ(before["brovik_commands_in_flight"], 0);

  // Three successes, one unknown action and one known action that fails, so that each outcome
  // shows up under its own labels.
  for (int i = 0; i < 3; ++i) command(R"({"action":"version"})");
  command(R"({"action":"no-such-action"})");
  command(R"({"action":"close-tab"})");  // fails: no tab is open
  auto after = scrape();
  // Looking up a missing series with [] gives 0, so a misspelled or absent one fails against 3.
  // Where absence itself is the point, as for the "ok" outcome of close-tab, count() is used
  // instead.
  EXPECT_EQ((after[R"(brovik_commands_total{action="version",outcome="ok"})"]), 3);
  EXPECT_EQ((after[R"(brovik_commands_total{action="unknown",outcome="unknown-action"})"]), 1);
  EXPECT_EQ((after[R"(brovik_command_duration_seconds_count{action="version"})"]), 3);
  // Buckets are cumulative, so the +Inf one holds every observation and must equal the count
  // above.
  EXPECT_EQ((after[R"(brovik_command_duration_seconds_bucket{action="version",le="+Inf"})"]), 3);
  EXPECT_EQ((after[R"(brovik_commands_total{action="close-tab",outcome="no-such-tab"})"]), 1);
  EXPECT_EQ(after.count(R"(brovik_commands_total{action="close-tab",outcome="ok"})"), 0u);
  EXPECT_EQ(after["brovik_commands_in_flight"], 0);
  // The client's name of an unknown action never becomes a label.
  for (const auto& [series, value] : after)
    EXPECT_EQ(series.find("no-such-action"), std::string::npos) << series;
}

TEST_F(MetricsRoute, CountsRefusalsByReason) {
  // Stops inside the label value on purpose: adding a reason and the closing quote and brace gives
  // a full series name. It also serves as the prefix that picks out the whole family of series.
  const std::string refused = "brovik_http_connections_refused_total{reason=\"";
  auto before = scrape();
  // Each reason has its series before anything is refused, so a scraper sees it from the start and
  // not only after the first refusal.
  for (std::string reason :
       {"connection-limit", "thread-limit", "header-too-large", "header-timeout", "forbidden",
        "session-limit", "mcp-session-limit", "event-stream-limit"})
    EXPECT_EQ(before.count(refused + reason + "\"}"), 1u) << reason;

  // Each refuse function sets up its own condition, provokes one refusal and returns its status.
  // The cases share one daemon, so a limit changed by one stays in force for those after it.
  struct Case {
    std::string reason;
    std::function<unsigned()> refuse;  // the status it got
    unsigned status;
  } cases[] = {
      {"forbidden",
       [&] {
         return request(running.port, http::verb::get, "/status", "",
                        {{"Origin", "http://elsewhere.example"}})
             .status;
       },
       403},
      {"session-limit",
       [&] {
         // With room for one session, "first" takes the place and "second" is the request refused.
         running.daemon->clientSessions().setLimits({.max = 1});
         command(R"({"action":"version"})", {{"X-Brovik-Session", "first"}});
         return request(running.port, http::verb::post, "/command", R"({"action":"version"})",
                        {{"X-Brovik-Session", "second"}})
             .status;
       },
       429},
      {"header-too-large",
       [&] {
         // 80 headers of 1024 bytes make 81,920 bytes of values alone. The names are numbered
         // because set() would replace a repeated one and leave a single header.
         std::vector<std::pair<std::string, std::string>> padding;
         for (int i = 0; i < 80; ++i)
           padding.emplace_back(fmt::format("X-Padding-{}", i), std::string(1024, 'p'));
         return request(running.port, http::verb::get, "/status", "", padding).status;
       },
       431},
      {"event-stream-limit",
       [&] {
         // With a limit of 0 the very first stream is refused, so no other stream has to be held
         // open to fill the limit.
         running.daemon->events().setStreamLimit(0);
         return request(running.port, http::verb::get, "/events").status;
       },
       503},
  };
  for (const auto& c : cases) {
    // Scraped afresh for each case, so the differences cover this refusal alone. The loop below
    // checks the whole family: the series of this reason rises by 1 and the others by 0.
    auto was = scrape();
    EXPECT_EQ(c.refuse(), c.status) << c.reason;
    auto now = scrape();
    for (const auto& [series, value] : now)
      if (series.starts_with(refused))
        EXPECT_EQ(value - was[series], series == refused + c.reason + "\"}" ? 1 : 0)
            << c.reason << ": " << series;
  }
  // Only "first" is left, as "second" was refused before it got a session.
  EXPECT_EQ(scrape()["brovik_sessions"], 1);
}

TEST_F(MetricsRoute, CountsFileBytesAndConnections) {
  // The process id in the name keeps test runs that overlap from sharing a directory.
  auto dir = fs::temp_directory_path() / fmt::format("brovik-metrics-test-{}", ::getpid());
  fs::create_directories(dir);
  std::string content(5000, 'x');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the download reads it.
  std::ofstream(dir / "out.bin", std::ios::binary) << content;

  auto before = scrape();
  Reply got =
      request(running.port, http::verb::get, "/download?path=" + (dir / "out.bin").string());
  EXPECT_EQ(got.body, content);
  // A download that finds no file sends nothing.
  EXPECT_EQ(
      request(running.port, http::verb::get, "/download?path=" + (dir / "none").string()).status,
      404u);
  // The same text has to appear in the form and in the Content-Type header, or the parts can't be
  // told apart.
  std::string boundary = "metrics-boundary";
  // Two parts: the path to write to, then the file's content. Only the 1234 bytes of content are
  // expected in the upload count, not the boundaries, the part headers or the path.
  std::string form = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n{1}\r\n"
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"in.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n{2}\r\n--{0}--\r\n",
      boundary, (dir / "in.bin").string(), std::string(1234, 'y'));
  EXPECT_EQ(request(running.port, http::verb::post, "/upload", form,
                    {{"Content-Type", "multipart/form-data; boundary=" + boundary}})
                .status,
            200u);
  // The scrape comes before any comparison, so the one connection it adds is the only extra one in
  // the difference below.
  auto after = scrape();
  fs::remove_all(dir);

  // Differences, not totals: the found file adds its 5000 bytes and the 404 adds none.
  EXPECT_EQ(after["brovik_download_bytes_total"] - before["brovik_download_bytes_total"], 5000);
  EXPECT_EQ(after["brovik_upload_bytes_total"] - before["brovik_upload_bytes_total"], 1234);
  // Three requests and the scrape itself, each on a connection of its own.
  EXPECT_EQ(after["brovik_http_connections_total"] - before["brovik_http_connections_total"], 4);
  // The scrape's own connection is open while the daemon writes this number, so it is at least 1.
  // An earlier connection may not have been closed yet, hence no exact value.
  EXPECT_GE(after["brovik_http_connections_open"], 1);
}

TEST_F(MetricsRoute, TakesOnlyGet) {
  // The path exists, so a wrong method gets 405 and not 404.
  EXPECT_EQ(request(running.port, http::verb::post, "/metrics", "x").status, 405u);
}

}  // namespace
}  // namespace brovik

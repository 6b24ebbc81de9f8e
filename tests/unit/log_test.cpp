#include "daemon/base/log.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

namespace brovik {
namespace {

namespace json = boost::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at(long long msSinceEpoch) {
  return system_clock::time_point(milliseconds(msSinceEpoch));
}

json::object parsed(const std::string& line) {
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;  // one entry, one line
  json::error_code ec;
  json::value value = json::parse(line, ec);
  EXPECT_FALSE(ec) << line;
  EXPECT_TRUE(value.is_object()) << line;
  return value.is_object() ? value.get_object() : json::object();
}

TEST(JsonLog, TimeLevelAndMessage) {
  struct Case {
    long long ms;
    std::string level;
    std::string message;
    std::string time;
  } cases[] = {
      {0, "info", "Listening on 127.0.0.1:8989", "1970-01-01T00:00:00.000Z"},
      {1798932948123, "debug", "HTTP server stopped", "2027-01-02T23:35:48.123Z"},
      {1798932948999, "fatal", "Failed to create daemon: Chromium is not running\n\nTo start",
       "2027-01-02T23:35:48.999Z"},
      {1798932948007, "error", "quote \" backslash \\ tab \t <b>&", "2027-01-02T23:35:48.007Z"},
      {-1, "info", "before the epoch", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    std::string line = jsonLogLine(at(c.ms), c.level, c.message);
    json::object entry = parsed(line);
    EXPECT_EQ(entry, (json::object{{"time", c.time}, {"level", c.level}, {"message", c.message}}))
        << line;
  }
}

TEST(JsonLog, CommandLines) {
  CommandLogRecord ok{.requestId = "req-1",
                      .session = "-",
                      .tab = "ABC123",
                      .action = "fill-form",
                      .durationMs = 12.345,
                      .paramNames = {"fields", "tab"}};
  CommandLogRecord failed = ok;
  failed.action = "get-element";
  failed.session = "alice";
  failed.durationMs = 10000.04;
  failed.errorKind = "timeout";
  struct Case {
    const CommandLogRecord& record;
    bool withParams;
    json::object want;
  } cases[] = {
      {ok,
       false,
       {{"request_id", "req-1"},
        {"session", "-"},
        {"tab", "ABC123"},
        {"action", "fill-form"},
        {"duration_ms", 12.3},
        {"outcome", "ok"},
        {"error_kind", ""}}},
      {failed,
       false,
       {{"request_id", "req-1"},
        {"session", "alice"},
        {"tab", "ABC123"},
        {"action", "get-element"},
        {"duration_ms", 10000.0},
        {"outcome", "timeout"},
        {"error_kind", "timeout"}}},
      {ok,
       true,
       {{"request_id", "req-1"},
        {"session", "-"},
        {"tab", "ABC123"},
        {"action", "fill-form"},
        {"duration_ms", 12.3},
        {"outcome", "ok"},
        {"error_kind", ""},
        {"params", json::array{"fields", "tab"}}}},
  };
  for (const auto& c : cases) {
    std::string line = jsonLogLine(at(0), "info", "command", &c.record, c.withParams);
    json::object entry = parsed(line);
    json::object want = {
        {"time", "1970-01-01T00:00:00.000Z"}, {"level", "info"}, {"message", "command"}};
    for (const auto& field : c.want) want[field.key()] = field.value();
    // A whole number of milliseconds may be written without a fraction: compared as numbers.
    ASSERT_TRUE(entry.contains("duration_ms")) << line;
    EXPECT_DOUBLE_EQ(entry["duration_ms"].to_number<double>(),
                     want["duration_ms"].to_number<double>())
        << line;
    entry.erase("duration_ms");
    want.erase("duration_ms");
    EXPECT_EQ(entry, want) << line;
  }
}

TEST(CommandLog, TextLine) {
  CommandLogRecord record{.requestId = "7f3a",
                          .session = "-",
                          .tab = "T1",
                          .action = "click-element",
                          .durationMs = 3.06,
                          .paramNames = {"selector", "tab"}};
  EXPECT_EQ(commandLogText(record, false),
            "command click-element ok in 3.1 ms request_id=7f3a session=- tab=T1");
  record.errorKind = "no-such-element";
  EXPECT_EQ(commandLogText(record, true),
            "command click-element no-such-element in 3.1 ms request_id=7f3a session=- tab=T1 "
            "params=selector,tab");
}

}  // namespace
}  // namespace brovik

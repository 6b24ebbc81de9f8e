// The metrics text format (escaping, values, histogram series) and what the daemon's metrics
// write for the commands and readings they were given.
#include "daemon/core/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/metrics.h"
#include "daemon/core/command.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;
using Type = MetricsText::Type;

// Checks the metrics output from the bottom up: first the text writer with its escaping, numbers
// and cumulative buckets, then the histogram that sorts durations into buckets, then the Metrics
// object that counts commands and renders it all. The Metrics tests record events, call render
// with the readings of the moment, and look for whole lines in the result. A table of two actions
// stands behind them, and commands are recorded with pointers into that table. The last test
// records from several threads at once and renders after they have joined.
TEST(MetricsText, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string value;
    std::string label;  // as written between the quotes
  } cases[] = {
      {"", ""},
      {"open-tab", "open-tab"},
      {R"(say "hi")", R"(say \"hi\")"},
      {R"(C:\dir)", R"(C:\\dir)"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      // Other bytes pass as they are: tabs, UTF-8, braces and commas.
      {"a\tb é {x=1,y}", "a\tb é {x=1,y}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.value), c.label) << c.value;
    // A new writer for each case, because text() returns everything written so far.
    MetricsText out;
    out.sample("m", {{"k", c.value}}, uint64_t{1});
    // Checks that sample escapes exactly once: a quote must come out as one backslash and a quote,
    // while a second pass would double the backslash.
    EXPECT_EQ(out.text(), "m{k=\"" + c.label + "\"} 1\n") << c.value;
  }
  // HELP escapes backslash and newline but leaves quotes.
  MetricsText out;
  out.family("m_total", Type::counter, "a \"quoted\" \\ help\nline");
  EXPECT_EQ(out.text(), "# HELP m_total a \"quoted\" \\\\ help\\nline\n# TYPE m_total counter\n");
}

TEST(MetricsText, WritesValuesAsTheFormatReadsThem) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {60, "60"},
      {0.001, "0.001"},
      {0.0025, "0.0025"},
      {-2.5, "-2.5"},
      {1e-05, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},  // shortest text that reads back the same
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  // Compares the text and not the number, which also works for NaN, a value that is not equal to
  // itself.
  for (const auto& c : cases) EXPECT_EQ(formatMetricValue(c.value), c.text) << c.text;

  MetricsText out;
  out.family("g", Type::gauge, "a gauge");
  out.sample("g", {}, int64_t{-3});
  // The largest 64-bit unsigned value. It has to be written as an integer, since a double would
  // round it to the next power of two and the last digits would change.
  out.sample("g", {{"a", "1"}, {"b", "2"}}, uint64_t{18446744073709551615u});
  // The three samples use the signed, unsigned and floating-point forms in turn, and labels keep
  // the order they are given in.
  out.sample("g", {{"a", "x"}}, 0.5);
  EXPECT_EQ(out.text(),
            "# HELP g a gauge\n# TYPE g gauge\n"
            "g -3\n"
            "g{a=\"1\",b=\"2\"} 18446744073709551615\n"
            "g{a=\"x\"} 0.5\n");
}

TEST(MetricsText, HistogramBucketsAreCumulativeUpToInf) {
  struct Case {
    std::string name;
    std::vector<double> bounds;
    // One entry longer than bounds, since the last bucket has no upper bound.
    std::vector<uint64_t> counts;  // per bucket, the last past every bound
    double sum;
    std::string text;
  } cases[] = {
      {"with labels",
       {0.1, 1},
       {1, 0, 2},
       3.5,
       "h_bucket{action=\"x\",le=\"0.1\"} 1\n"
       "h_bucket{action=\"x\",le=\"1\"} 1\n"
       "h_bucket{action=\"x\",le=\"+Inf\"} 3\n"
       "h_sum{action=\"x\"} 3.5\n"
       "h_count{action=\"x\"} 3\n"},
      {"empty",
       {0.5},
       {0, 0},
       0,
       "h_bucket{action=\"x\",le=\"0.5\"} 0\n"
       "h_bucket{action=\"x\",le=\"+Inf\"} 0\n"
       "h_sum{action=\"x\"} 0\n"
       "h_count{action=\"x\"} 0\n"},
      {"all past the last bound",
       {0.001, 0.01},
       {0, 0, 4},
       120,
       "h_bucket{action=\"x\",le=\"0.001\"} 0\n"
       "h_bucket{action=\"x\",le=\"0.01\"} 0\n"
       "h_bucket{action=\"x\",le=\"+Inf\"} 4\n"
       "h_sum{action=\"x\"} 120\n"
       "h_count{action=\"x\"} 4\n"},
  };
  for (const auto& c : cases) {
    MetricsText out;
    // Counts go in per bucket and come out as running totals: {1, 0, 2} gives 1, 1 and 3. The +Inf
    // bucket therefore equals _count, while the sum is written as it was passed.
    out.histogram("h", {{"action", "x"}}, c.bounds, c.counts, c.sum);
    EXPECT_EQ(out.text(), c.text) << c.name;
  }
  // Without labels, le is the only one.
  MetricsText out;
  out.histogram("h", {}, std::vector<double>{1}, std::vector<uint64_t>{2, 1}, 1.25);
  EXPECT_EQ(out.text(), "h_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 3\nh_sum 1.25\nh_count 3\n");
}

TEST(DurationHistogram, PutsEachDurationInTheFirstBucketItDoesNotPass) {
  struct Case {
    std::chrono::nanoseconds took;
    // The counts in a snapshot are per bucket and not cumulative; the running totals are made when
    // the text is written.
    size_t bucket;  // index into kDurationBuckets; kBuckets for +Inf
  } cases[] = {
      {0ns, 0},
      {999us, 0},
      {1ms, 0},  // a bound includes its own value (le)
      {1ms + 1ns, 1},
      {2500us, 1},
      {70ms, 6},
      {1s, 9},
      {59s, 14},
      {60s, 14},
      {61s, DurationHistogram::kBuckets},
      {std::chrono::hours(2), DurationHistogram::kBuckets},
  };
  for (const auto& c : cases) {
    // A new histogram for each case, so that exactly one bucket holds 1 and the sum is that one
    // duration.
    DurationHistogram h;
    h.observe(c.took);
    auto taken = h.snapshot();
    for (size_t i = 0; i < taken.counts.size(); ++i)
      EXPECT_EQ(taken.counts[i], i == c.bucket ? 1u : 0u) << c.took.count() << " ns, bucket " << i;
    // The sum is in seconds, so 70ms is expected as 0.07; the comparison allows for the last bits
    // of rounding.
    EXPECT_DOUBLE_EQ(taken.sum, std::chrono::duration<double>(c.took).count());
  }
}

// A table of two actions, enough for the rows of the metrics.
const ActionTable& twoActions() {
  // Built once on first use and kept until the program ends, so the Action pointers that tests
  // take from it stay valid and the same for every caller. The handlers exist just to fill the
  // table: recording a command takes the pointer and doesn't run the action.
  static const ActionTable table = [] {
    ActionTable t;
    for (const char* name : {"open-tab", "eval-js"})
      t.add({.name = name}, [](Daemon&, const Params&) -> Result<Data> { return Data(); });
    return t;
  }();
  return table;
}

// Whether `text` has `line` as one whole line.
bool hasLine(const std::string& text, const std::string& line) {
  // The newline put in front lets the first line match too. Those around the line demand a full
  // match: "brovik_tabs 3" is not found in "brovik_tabs 30".
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, CountsCommandsByActionAndOutcomeName) {
  const ActionTable& table = twoActions();
  Metrics metrics(table);
  const Action* open = table.find("open-tab");
  const Action* eval = table.find("eval-js");
  // No error kind means success, which is written as the outcome "ok". With 2ms and 40ms, the
  // bucket for 0.0025 holds 1, the one for 0.05 holds 2, and the sum is 0.042.
  metrics.recordCommand(open, std::nullopt, 2ms);
  metrics.recordCommand(open, std::nullopt, 40ms);
  // Two kinds with one name make one outcome.
  metrics.recordCommand(eval, ErrorKind::timedOut, 5s);
  // timedOut and deadline are both written as "timeout", so their counts must be added into one
  // line of 2; two lines with the same labels would be a duplicate series.
  metrics.recordCommand(eval, ErrorKind::deadline, 5s);
  metrics.recordCommand(eval, ErrorKind::javascriptError, 1ms);
  // A null action is a command that named no known action. It is counted under the fixed label
  // "unknown".
  metrics.recordCommand(nullptr, ErrorKind::unknownAction, 10us);
  std::string text = metrics.render({});

  // For eval-js the durations are 1ms and twice 5s: le="2.5" holds just the first, and le="5"
  // holds all three because a bound includes its own value.
  for (std::string line : {
           R"(brovik_commands_total{action="open-tab",outcome="ok"} 2)",
           R"(brovik_commands_total{action="eval-js",outcome="timeout"} 2)",
           R"(brovik_commands_total{action="eval-js",outcome="javascript-error"} 1)",
           R"(brovik_commands_total{action="unknown",outcome="unknown-action"} 1)",
           R"(brovik_command_duration_seconds_bucket{action="open-tab",le="0.001"} 0)",
           R"(brovik_command_duration_seconds_bucket{action="open-tab",le="0.0025"} 1)",
           R"(brovik_command_duration_seconds_bucket{action="open-tab",le="0.05"} 2)",
           R"(brovik_command_duration_seconds_bucket{action="open-tab",le="+Inf"} 2)",
           R"(brovik_command_duration_seconds_sum{action="open-tab"} 0.042)",
           R"(brovik_command_duration_seconds_count{action="open-tab"} 2)",
           R"(brovik_command_duration_seconds_bucket{action="eval-js",le="2.5"} 1)",
           R"(brovik_command_duration_seconds_bucket{action="eval-js",le="5"} 3)",
           R"(brovik_command_duration_seconds_count{action="eval-js"} 3)",
           "# TYPE brovik_commands_total counter",
           "# TYPE brovik_command_duration_seconds histogram",
       })
    EXPECT_TRUE(hasLine(text, line)) << line << "\nin:\n" << text;
  // No outcome that did not happen, and no timeout split by kind.
  for (std::string part : {R"(outcome="ok"} 0)", R"(action="eval-js",outcome="ok")",
                           R"(action="open-tab",outcome="timeout")", R"(outcome="failed")"})
    EXPECT_EQ(text.find(part), std::string::npos) << part;
}

TEST(Metrics, WritesTheReadingsAndCountersOfEachFamily) {
  Metrics metrics(twoActions());
  // A gauge, so it shows the current level of 2 and not a total.
  metrics.commandsInFlight().add(2);
  metrics.refused(Refusal::forbidden);
  metrics.refused(Refusal::connectionLimit);
  // The server's own refusals count under the same reasons.
  metrics.refused(HttpRefusal::connectionLimit);
  metrics.refused(HttpRefusal::headerTimeout);
  metrics.uploaded(100);
  // Byte counts add up over calls: 100 and 23 give 123.
  metrics.uploaded(23);
  metrics.downloaded(7);
  // The readings are handed over at render time, unlike the counters above, which Metrics keeps
  // itself.
  std::string text = metrics.render({.browserConnected = true,
                                     .browserAttaches = 2,
                                     .browserReattaches = 1,
                                     .browserLosses = 1,
                                     .ready = true,
                                     .tabs = 3,
                                     .sessions = 2,
                                     .mcpSessions = 1,
                                     .eventStreams = 4,
                                     .eventsDropped = 9,
                                     .connectionsOpen = 5,
                                     .connectionsTotal = 50});
  // Refusal reasons that never occurred are still written, with 0, whereas command outcomes appear
  // only once they have happened. The draining state is not among the readings set above and shows
  // as 0.
  for (std::string line : {
           "brovik_commands_in_flight 2",
           "brovik_browser_connected 1",
           "brovik_browser_attaches_total 2",
           "brovik_browser_reattaches_total 1",
           "brovik_browser_losses_total 1",
           "brovik_tabs 3",
           "brovik_sessions 2",
           "brovik_mcp_sessions 1",
           "brovik_event_streams 4",
           "brovik_events_dropped_total 9",
           "brovik_http_connections_open 5",
           "brovik_http_connections_total 50",
           R"(brovik_http_connections_refused_total{reason="connection-limit"} 2)",
           R"(brovik_http_connections_refused_total{reason="thread-limit"} 0)",
           R"(brovik_http_connections_refused_total{reason="header-timeout"} 1)",
           R"(brovik_http_connections_refused_total{reason="header-too-large"} 0)",
           R"(brovik_http_connections_refused_total{reason="forbidden"} 1)",
           R"(brovik_http_connections_refused_total{reason="session-limit"} 0)",
           R"(brovik_http_connections_refused_total{reason="mcp-session-limit"} 0)",
           R"(brovik_http_connections_refused_total{reason="event-stream-limit"} 0)",
           "brovik_upload_bytes_total 123",
           "brovik_download_bytes_total 7",
           "brovik_draining 0",
           "brovik_ready 1",
           "# TYPE brovik_ready gauge",
           "# TYPE brovik_upload_bytes_total counter",
       })
    EXPECT_TRUE(hasLine(text, line)) << line << "\nin:\n" << text;

  // Every sample line belongs to the family announced last, and each family is announced once.
  std::string family;
  // Families already announced, in order. The text format allows one TYPE line for each name, so a
  // repeat is an error.
  std::vector<std::string> seen;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Also keeps the loop finite: without a newline, end + 1 would wrap round to 0 and the scan
    // would start again from the top.
    ASSERT_NE(end, std::string::npos) << "the text ends without a newline";
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("# TYPE ")) {
      // The name starts after the 7 characters of "# TYPE " and ends at the next space, so "# TYPE
      // brovik_ready gauge" gives brovik_ready.
      family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(std::find(seen.begin(), seen.end(), family), seen.end()) << family;
      seen.push_back(family);
      continue;
    }
    // Skips the HELP lines, which stand before the TYPE line of their family and would otherwise
    // be read as samples.
    if (line.starts_with("#")) continue;
    // A sample's name ends at the brace of its labels or, without labels, at the space before the
    // value.
    std::string name = line.substr(0, line.find_first_of("{ "));
    // A histogram is announced under its base name, but its samples carry the suffixes _bucket,
    // _sum and _count.
    EXPECT_TRUE(name == family || name == family + "_bucket" || name == family + "_sum" ||
                name == family + "_count")
        << line << " under " << family;
  }
}

TEST(Metrics, CountsFromManyThreadsAddUp) {
  const ActionTable& table = twoActions();
  Metrics metrics(table);
  // Looked up once before the threads start, so they share nothing but the recording itself.
  const Action* open = table.find("open-tab");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) metrics.recordCommand(open, std::nullopt, 3ms);
    });
  // All threads must finish before render, so that every count is in, and before the locals they
  // captured by reference go away.
  for (auto& thread : threads) thread.join();
  std::string text = metrics.render({});
  // 8 threads with 1000 commands each make 8000; an update lost between threads would leave the
  // number lower.
  EXPECT_TRUE(hasLine(text, R"(brovik_commands_total{action="open-tab",outcome="ok"} 8000)"));
  // 8000 times 3ms is 24 seconds. The text must be exactly 24, which a sum collected from rounded
  // fractions could miss.
  EXPECT_TRUE(hasLine(text, R"(brovik_command_duration_seconds_sum{action="open-tab"} 24)"));
}

}  // namespace
}  // namespace brovik

// Writing a full console list (1000 entries) as the "console-logs" reply, and building the
// message of one console call from its arguments.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/actions/console.h"
#include "daemon/core/command.h"

namespace {

// Indices 0, 7, 14 up to 994 are warnings, 143 of the 1000. Times lie 137 microseconds apart, so
// the last is about 137 ms after the first and the fractions of a second differ between entries.
std::vector<brovik::ConsoleLog> fullList() {
  std::vector<brovik::ConsoleLog> logs;
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 1000; ++i)
    logs.push_back({i % 7 == 0 ? "warning" : "log",
                    fmt::format("entry {} of a full list, with a few words of text", i),
                    now + std::chrono::microseconds(i * 137), ""});
  return logs;
}

void BM_ConsoleLogsReply(benchmark::State& state) {
  auto logs = fullList();
  for (auto _ : state) {
    std::vector<brovik::ConsoleLog> copy = logs;  // what a read hands over
    brovik::RawJson raw;
    brovik::appendConsoleLogs(raw.text, copy);
    // The text is moved into the reply, so raw is spent here and has to be made anew in each
    // iteration.
    brovik::Response reply{true, brovik::Data(std::move(raw)), ""};
    std::string body = reply.body();
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_ConsoleLogsReply)->Unit(benchmark::kMicrosecond);

// The adjacent literals join into one array of four arguments: a string, a number with a
// description, an object and a boolean. It is parsed once, outside the loop, so just the message
// building is timed.
void BM_ConsoleMessage(benchmark::State& state) {
  auto args = boost::json::parse(
                  R"([{"type":"string","value":"clicked"},{"type":"number","value":1000000,)"
                  R"("description":"1000000"},{"type":"object","className":"Object",)"
                  R"("description":"Object","objectId":"1"},{"type":"boolean","value":true}])")
                  .as_array();
  for (auto _ : state) {
    std::string message = brovik::consoleMessage(args);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_ConsoleMessage);

}  // namespace

BENCHMARK_MAIN();

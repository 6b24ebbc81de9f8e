// What the metrics cost: the counting every command does in Daemon::runCommand (the in-flight
// gauge up and down, a second clock read, the count and the duration), beside the lookup of the
// action by name that every command already pays, from one thread and from eight at once on the
// same action; and one scrape of GET /metrics with every action of the catalog recorded.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/actions/catalog.h"
#include "daemon/core/metrics.h"

namespace {

using namespace brovik;
using Clock = std::chrono::steady_clock;

// The baseline: runCommand's lookup of the action by its name.
void BM_ActionLookup(benchmark::State& state) {
  const ActionTable& table = actionCatalog();
  std::string name = "eval-js";
  for (auto _ : state) benchmark::DoNotOptimize(table.find(name));
}
BENCHMARK(BM_ActionLookup)->ThreadRange(1, 8);

// The counting runCommand adds to each command.
void BM_CountCommand(benchmark::State& state) {
  static Metrics metrics(actionCatalog());
  const Action* action = actionCatalog().find("eval-js");
  for (auto _ : state) {
    auto began = Clock::now();
    metrics.commandsInFlight().add(1);
    metrics.recordCommand(action, std::nullopt, Clock::now() - began);
    metrics.commandsInFlight().add(-1);
  }
}
BENCHMARK(BM_CountCommand)->ThreadRange(1, 8);

// One scrape with every action recorded, each with a success and two kinds of failure.
void BM_Scrape(benchmark::State& state) {
  const ActionTable& table = actionCatalog();
  Metrics metrics(table);
  for (const std::string& name : table.names()) {
    const Action* action = table.find(name);
    metrics.recordCommand(action, std::nullopt, std::chrono::milliseconds(3));
    metrics.recordCommand(action, ErrorKind::timedOut, std::chrono::seconds(5));
    metrics.recordCommand(action, ErrorKind::noSuchElement, std::chrono::milliseconds(40));
  }
  MetricsReadings readings{.browserConnected = true, .tabs = 12, .sessions = 3};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = metrics.render(readings);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["actions"] = static_cast<double>(table.size());
}
BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

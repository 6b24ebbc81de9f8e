// eval-js throughput through brovikd against raw Runtime.evaluate calls on the same tabs, with
// 1, 8 and 32 concurrent clients (each a keep-alive connection of its own; the raw side shares
// one WebSocket, as the daemon does, with as many calls in flight as there are clients), in one
// run.
//
//   evaljs_load [daemon-port=8989] [seconds-per-round=5] [tabs=4] [browser-port=9222]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

// One measure() run, for all clients together. The rate counts finished calls, and p50 is the
// median in milliseconds over the calls of all threads pooled, not a median of per-client medians.
struct Round {
  double callsPerSecond = 0;
  double p50 = 0;
};

// `clients` threads each calling `one(client, call)` until `seconds` have passed.
template <class One>
Round measure(int clients, int seconds, One one) {
  std::atomic<bool> stop{false};
  // One list per client, sized before any thread starts, so each thread appends to its own vector
  // and needs no lock. The lists are read only after the joins.
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      // The flag is checked between calls only, so a call under way when the time runs out still
      // finishes and is counted.
      for (int i = 0; !stop; ++i) {
        auto begun = Clock::now();
        one(c, i);
        latencies[c].push_back(millis(Clock::now() - begun));
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  // Taken after the joins, so the time of those last calls is in the divisor as their number is in
  // the count: 5 s plus a 0.2 s tail divides by 5.2.
  double elapsed = millis(Clock::now() - start) / 1000;
  std::vector<double> all;
  for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  return Round{static_cast<double>(all.size()) / elapsed, percentile(all, 0.5)};
}

// The raw side of a round: `clients` calls kept in flight on the one WebSocket, each client
// sending its next as soon as its reply is read, until `seconds` have passed.
Round measureRaw(RawDevTools& raw, const std::vector<std::string>& sessions, int clients,
                 int seconds) {
  struct Client {
    int64_t id = 0;
    Clock::time_point begun;
    int calls = 0;
  };
  std::vector<Client> inFlight(clients);
  auto issue = [&](int c) {
    Client& client = inFlight[c];
    client.begun = Clock::now();
    client.id = raw.send(sessions[(c + client.calls) % sessions.size()], "Runtime.evaluate",
                         {{"expression", "1+1"}, {"returnByValue", true}});
  };
  std::vector<double> all;
  auto start = Clock::now();
  auto end = start + std::chrono::seconds(seconds);
  for (int c = 0; c < clients; ++c) issue(c);
  while (Clock::now() < end) {
    std::string_view reply = raw.nextMessage();
    auto id = RawDevTools::idOf(reply);
    if (!id) continue;
    auto client = std::find_if(inFlight.begin(), inFlight.end(),
                               [&](const Client& c) { return c.id == *id; });
    if (client == inFlight.end()) continue;
    if (auto error = RawDevTools::errorOf(reply)) die("raw evaluate failed: " + *error);
    auto value = json::parse(reply);  // the daemon reads its replies whole too
    if (value.at("result").at("result").at("value").to_number<int>() != 2)
      die("raw evaluate gave no 2");
    all.push_back(millis(Clock::now() - client->begun));
    ++client->calls;
    issue(static_cast<int>(client - inFlight.begin()));
  }
  double elapsed = millis(Clock::now() - start) / 1000;
  // The calls still in flight are answered before the daemon's round starts.
  for (size_t open = inFlight.size(); open > 0;) {
    auto id = RawDevTools::idOf(raw.nextMessage());
    if (id &&
        std::any_of(inFlight.begin(), inFlight.end(), [&](const Client& c) { return c.id == *id; }))
      --open;
  }
  return Round{static_cast<double>(all.size()) / elapsed, percentile(all, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  int tabCount = argc > 3 ? std::atoi(argv[3]) : 4;
  int browserPort = argc > 4 ? std::atoi(argv[4]) : 9222;
  if (seconds < 1 || tabCount < 1) die("seconds and tabs must be at least 1");

  RawDevTools raw(browserPort);

  DaemonClient setup(daemonPort);
  std::vector<std::string> tabs, sessions;
  for (int t = 0; t < tabCount; ++t) {
    std::string tab(setup.command("open-tab", {}).as_string());
    setup.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>bench</body>"}});
    tabs.push_back(tab);
    sessions.push_back(raw.attach(tab));
  }

  std::printf("%-8s %14s %14s %8s %12s %12s\n", "clients", "raw calls/s", "eval-js/s", "ratio",
              "raw p50 ms", "eval p50 ms");
  for (int clients : {1, 8, 32}) {
    Round direct = measureRaw(raw, sessions, clients, seconds);
    std::vector<std::unique_ptr<DaemonClient>> daemons;
    for (int c = 0; c < clients; ++c) daemons.push_back(std::make_unique<DaemonClient>(daemonPort));
    Round through = measure(clients, seconds, [&](int c, int i) {
      auto text =
          daemons[c]->command("eval-js", {{"tab", tabs[(c + i) % tabCount]}, {"code", "1+1"}});
      if (text.as_string() != "2") die("eval-js gave no \"2\"");
    });
    std::printf("%-8d %14.0f %14.0f %8.2f %12.3f %12.3f\n", clients, direct.callsPerSecond,
                through.callsPerSecond, through.callsPerSecond / direct.callsPerSecond, direct.p50,
                through.p50);
  }

  for (size_t t = 0; t < tabs.size(); ++t) {
    raw.call("", "Target.detachFromTarget", {{"sessionId", sessions[t]}});
    setup.command("close-tab", {{"tab", tabs[t]}});
  }
  return 0;
}

// One-call actions through the C++ client library (its kept connections) against the same
// calls on a minimal kept-alive HTTP connection to the daemon (bench::DaemonClient) and, for
// eval-js, against a raw Runtime.evaluate on one WebSocket to the same tab. Each round runs
// every side once, in turns, so the machine's load falls on all of them.
//   target: client p50 <= 1.25 x raw p50 + 0.2 ms (raw: DevTools where the action reaches the
//   browser, else the minimal HTTP client).
//
//   client_latency [daemon-port=8989] [rounds=300] [browser-port=9222]
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "brovik/client.h"

namespace {

using namespace bench;

struct Side {
  const char* name;
  std::function<void()> call;
  std::vector<double> ms = {};
};

double p50(const Side& side) { return percentile(side.ms, 0.5); }

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;
  if (rounds < 1) die("rounds must be at least 1");

  DaemonClient minimal(daemonPort);
  RawDevTools raw(browserPort);
  const auto client = brovik::client::NewClient("127.0.0.1", daemonPort);
  std::string tab(minimal.command("open-tab", {}).as_string());
  minimal.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>bench</body>"}});
  std::string session = raw.attach(tab);

  auto expect = [](bool ok, const char* what) {
    if (!ok) die(what);
  };
  std::vector<Side> sides = {
      {"raw Runtime.evaluate",
       [&] {
         auto value = raw.callParsed(session, "Runtime.evaluate",
                                     {{"expression", "1+1"}, {"returnByValue", true}});
         expect(value.at("result").at("value").to_number<int>() == 2, "raw evaluate gave no 2");
       }},
      {"eval-js, minimal HTTP client",
       [&] {
         expect(minimal.command("eval-js", {{"tab", tab}, {"code", "1+1"}}).as_string() == "2",
                "eval-js gave no \"2\"");
       }},
      {"eval-js, C++ client",
       [&] {
         auto value = client.Run("eval-js", {{"tab", tab}, {"code", "1+1"}});
         expect(value && value->get<std::string>() && *value->get<std::string>() == "2",
                "client eval-js gave no \"2\"");
       }},
      {"version, minimal HTTP client",
       [&] { expect(minimal.command("version", {}).is_string(), "version gave no text"); }},
      {"version, C++ client",
       [&] { expect(client.Version().has_value(), "client version failed"); }},
  };
  for (int round = -20; round < rounds; ++round) {  // 20 warm-up rounds
    for (size_t i = 0; i < sides.size(); ++i) {
      auto& side = sides[(i + size_t(round + 20)) % sides.size()];  // a new first side each round
      auto start = Clock::now();
      side.call();
      if (round >= 0) side.ms.push_back(millis(Clock::now() - start));
    }
  }
  std::printf("| call | p50 ms | p95 ms |\n|---|---|---|\n");
  for (const auto& side : sides)
    std::printf("| %s | %.3f | %.3f |\n", side.name, p50(side), percentile(side.ms, 0.95));
  auto verdict = [](const char* what, double measured, double baseline) {
    const double target = 1.25 * baseline + 0.2;
    std::printf(
        "\n%s: %.3f ms against %.3f ms (ratio %.2f); target 1.25 x + 0.2 ms = %.3f ms: %s\n", what,
        measured, baseline, measured / baseline, target, measured <= target ? "met" : "MISSED");
  };
  verdict("eval-js \"1+1\", C++ client vs raw DevTools", p50(sides[2]), p50(sides[0]));
  verdict("eval-js \"1+1\", C++ client vs minimal HTTP client", p50(sides[2]), p50(sides[1]));
  verdict("version, C++ client vs minimal HTTP client", p50(sides[4]), p50(sides[3]));
  minimal.command("close-tab", {{"tab", tab}});
}

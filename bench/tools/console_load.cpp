// Console capture under load, against a running brovikd and the same browser in one run:
//  - console-logs of a full list (1000 entries), against "version" for the HTTP frame's share;
//  - a page logging 10,000 messages a second for 10 s while a client reads and clears every
//    50 ms: messages seen against sent, the lag from the page's console call to the daemon's
//    time stamp (the reader thread's lag), and the daemon's CPU time over the run;
//  - meanwhile eval-js on another tab against a raw Runtime.evaluate on it, interleaved, and
//    the same pair on a quiet browser before.
//
//   console_load <daemon-port> <daemon-pid> [browser-port=9222]
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kRate = 10000;  // messages a second
constexpr int kSeconds = 10;

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-40s p50 %8.3f ms   p95 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", name,
              percentile(values, 0.5), percentile(values, 0.95), percentile(values, 0.99),
              values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()),
              values.size());
}

// Milliseconds since the epoch of an RFC 3339 time with a fraction and an offset.
double epochMillis(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    die("bad time stamp " + text);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  double seconds = static_cast<double>(timegm(&tm));
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t end = text.find_first_not_of("0123456789", at + 1);
    seconds += std::stod("0" + text.substr(at, end - at));
    at = end;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int hours = std::stoi(text.substr(at + 1, 2)), minutes = std::stoi(text.substr(at + 4, 2));
    seconds -= (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  }
  return seconds * 1000;
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: console_load <daemon-port> <daemon-pid> [browser-port]");
  int daemonPort = std::atoi(argv[1]);
  int daemonPid = std::atoi(argv[2]);
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  std::string logging(daemon.command("open-tab", {}).as_string());
  std::string quiet(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", quiet}, {"url", "data:text/html,<body>quiet</body>"}});
  std::string session = raw.attach(quiet);

  // ---- a full list ----
  daemon.command("eval-js", {{"tab", logging},
                             {"code",
                              "for (let i = 0; i < 1000; i++) console.log('entry', i, 'of a "
                              "full list, with a few words of text')"}});
  std::vector<double> listMs, frameMs;
  size_t bytes = 0;
  for (int i = -20; i < 300; ++i) {
    auto start = Clock::now();
    bytes = daemon.post({{"action", "console-logs"}, {"params", {{"tab", logging}}}}).size();
    double list = millis(Clock::now() - start);
    start = Clock::now();
    daemon.command("version", {});
    double frame = millis(Clock::now() - start);
    if (i < 0) continue;
    listMs.push_back(list);
    frameMs.push_back(frame);
  }
  std::printf("console-logs reply: %zu bytes\n", bytes);
  report("console-logs, 1000 entries (round trip)", listMs);
  report("version (the HTTP frame alone)", frameMs);
  daemon.command("console-logs", {{"tab", logging}, {"clear", "true"}});

  // eval-js on the quiet tab against a raw evaluate, interleaved.
  auto pair = [&](std::vector<double>& viaDaemon, std::vector<double>& direct) {
    auto start = Clock::now();
    raw.callParsed(session, "Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}});
    direct.push_back(millis(Clock::now() - start));
    start = Clock::now();
    daemon.command("eval-js", {{"tab", quiet}, {"code", "1+1"}});
    viaDaemon.push_back(millis(Clock::now() - start));
  };
  std::vector<double> quietDaemon, quietRaw;
  for (int i = 0; i < 20; ++i) {
    std::vector<double> warm1, warm2;
    pair(warm1, warm2);
  }
  for (int i = 0; i < 300; ++i) pair(quietDaemon, quietRaw);

  // ---- the logging page ----
  std::string logger =
      "window.sent = 0; const start = performance.now(); window.logger = "
      "setInterval(() => { const due = Math.min(" +
      std::to_string(kRate * kSeconds) + ", Math.floor((performance.now() - start) * " +
      std::to_string(kRate / 1000) +
      ")); while (window.sent < due) { console.log((performance.timeOrigin + "
      "performance.now()).toFixed(3)); window.sent++; } if (window.sent >= " +
      std::to_string(kRate * kSeconds) + ") clearInterval(window.logger); }, 1); 'started'";

  // One run of the logging page in `tab`; with `read`, a client reads and clears meanwhile.
  struct Run {
    long sent = 0, seen = 0;
    double cpu = 0, wall = 0;
    std::vector<double> lag, firstSecond, lastSecond, viaDaemon, direct;
  };
  auto load = [&](const std::string& tab, bool read) {
    Run run;
    std::atomic<bool> done{false};
    double cpuBefore = cpuSeconds(daemonPid);
    auto wallStart = Clock::now();
    daemon.command("eval-js", {{"tab", tab}, {"code", logger}});
    std::thread reader([&] {
      if (!read) return;
      DaemonClient own(daemonPort);
      double startedAt = 0;
      for (;;) {
        bool last = done.load();
        auto list = own.command("console-logs", {{"tab", tab}, {"clear", "true"}});
        for (const auto& item : list.as_array()) {
          const auto& log = item.as_object();
          double logged = std::stod(std::string(log.at("message").as_string()));
          double handled = epochMillis(std::string(log.at("timestamp").as_string()));
          if (startedAt == 0) startedAt = logged;
          double l = handled - logged;
          run.lag.push_back(l);
          if (logged - startedAt < 1000) run.firstSecond.push_back(l);
          if (logged - startedAt >= (kSeconds - 1) * 1000) run.lastSecond.push_back(l);
          ++run.seen;
        }
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    while (Clock::now() - wallStart < std::chrono::seconds(kSeconds))
      pair(run.viaDaemon, run.direct);
    auto sentSoFar = [&] {
      return std::atol(
          std::string(
              daemon.command("eval-js", {{"tab", tab}, {"code", "window.sent"}}).as_string())
              .c_str());
    };
    for (int i = 0; i < 100 && sentSoFar() < kRate * kSeconds; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.wall = millis(Clock::now() - wallStart) / 1000;
    run.cpu = cpuSeconds(daemonPid) - cpuBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    reader.join();
    run.sent = sentSoFar();
    return run;
  };

  // A tab found rather than opened has no capture: the same load costs the daemon only the
  // reading and routing of the events.
  auto created = raw.callParsed("", "Target.createTarget", {{"url", "about:blank"}});
  std::string found(created.at("targetId").as_string());
  Run uncaptured = load(found, false);
  Run captured = load(logging, true);

  std::printf("\nlogging page: %ld sent, %ld seen by the clearing reader (%s)\n", captured.sent,
              captured.seen, captured.sent == captured.seen ? "none lost, none twice" : "MISMATCH");
  report("lag, console call to daemon time stamp", captured.lag);
  report("lag in the first second", captured.firstSecond);
  report("lag in the last second", captured.lastSecond);
  std::printf("daemon CPU, captured and read every 50 ms: %.2f s over %.2f s (%.0f%% of a core)\n",
              captured.cpu, captured.wall, 100 * captured.cpu / captured.wall);
  std::printf("daemon CPU, same load in a tab without capture: %.2f s over %.2f s (%.0f%%)\n",
              uncaptured.cpu, uncaptured.wall, 100 * uncaptured.cpu / uncaptured.wall);
  std::printf("(both include the eval-js calls made meanwhile: %zu and %zu)\n",
              captured.viaDaemon.size(), uncaptured.viaDaemon.size());

  std::printf("\n");
  report("raw Runtime.evaluate, quiet", quietRaw);
  report("eval-js through brovikd, quiet", quietDaemon);
  report("raw Runtime.evaluate, under load", captured.direct);
  report("eval-js through brovikd, under load", captured.viaDaemon);
  report("raw, load without capture", uncaptured.direct);
  report("eval-js, load without capture", uncaptured.viaDaemon);
  std::printf("eval-js p50 / raw p50: quiet %.2fx, under load %.2fx, load without capture %.2fx\n",
              percentile(quietDaemon, 0.5) / percentile(quietRaw, 0.5),
              percentile(captured.viaDaemon, 0.5) / percentile(captured.direct, 0.5),
              percentile(uncaptured.viaDaemon, 0.5) / percentile(uncaptured.direct, 0.5));

  daemon.command("close-tab", {{"tab", found}});
  raw.call("", "Target.detachFromTarget", {{"sessionId", session}});
  daemon.command("close-tab", {{"tab", logging}});
  daemon.command("close-tab", {{"tab", quiet}});
  return 0;
}

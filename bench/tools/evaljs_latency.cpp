// The page layer's overhead, against a running brovikd and the same browser in one run:
//  - eval-js of "1+1" through the daemon against a raw Runtime.evaluate round trip over one
//    WebSocket, on the same tab, the two calls interleaved (with "version", which never
//    reaches the browser, for the HTTP frame's share);
//  - click-element on an element that appears while the command is already waiting, from the
//    element's insertion to the reply, less the 1.1 s the action spends after the click
//    (100 ms pause, 1 s stability span);
//  - click-element on a quiet page, the whole command.
//
//   evaljs_latency [daemon-port=8989] [calls=200] [clicks=20] [browser-port=9222]
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "daemon/base/json_writer.h"

namespace {

using namespace bench;

constexpr double kAfterClickMs = 1100;  // what click-element spends after the click itself

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-34s p50 %8.3f ms   p95 %8.3f ms   (n=%zu)\n", name, percentile(values, 0.5),
              percentile(values, 0.95), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  int clicks = argc > 3 ? std::atoi(argv[3]) : 20;
  int browserPort = argc > 4 ? std::atoi(argv[4]) : 9222;
  if (calls < 1 || clicks < 1) die("calls and clicks must be at least 1");

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  // One tab for both: the daemon's, with a second session of our own on it.
  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>bench</body>"}});
  std::string session = raw.attach(tab);

  // ---- eval-js against a raw evaluate, interleaved; "version" shows the HTTP frame's share ----
  std::vector<double> viaDaemon, direct, frameOnly;
  for (int i = -20; i < calls; ++i) {  // the first 20 of each warm up
    auto start = Clock::now();
    auto value = raw.callParsed(session, "Runtime.evaluate",
                                {{"expression", "1+1"}, {"returnByValue", true}});
    double rawMs = millis(Clock::now() - start);
    if (value.at("result").at("value").to_number<int>() != 2) die("raw evaluate gave no 2");
    start = Clock::now();
    auto text = daemon.command("eval-js", {{"tab", tab}, {"code", "1+1"}});
    double daemonMs = millis(Clock::now() - start);
    if (text.as_string() != "2") die("eval-js gave no \"2\"");
    start = Clock::now();
    daemon.command("version", {});
    double frameMs = millis(Clock::now() - start);
    if (i < 0) continue;
    direct.push_back(rawMs);
    viaDaemon.push_back(daemonMs);
    frameOnly.push_back(frameMs);
  }
  report("raw Runtime.evaluate", direct);
  report("eval-js through brovikd", viaDaemon);
  report("version through brovikd (frame)", frameOnly);
  double target = 1.25 * percentile(direct, 0.5) + 0.3;
  std::printf("eval-js p50 target (1.25 x raw + 0.3 ms): %.3f ms -> %s\n", target,
              percentile(viaDaemon, 0.5) <= target ? "met" : "MISSED");

  // ---- click on an element inserted while click-element waits ----
  std::vector<double> afterInsertion;
  const std::string insert =
      "document.body.insertAdjacentHTML('beforeend', '<button id=late "
      "onclick=\"window.clicked = true\">late</button>')";
  for (int i = 0; i < clicks; ++i) {
    daemon.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>empty</body>"}});
    Clock::time_point returned;
    std::thread waiting([&] {
      DaemonClient own(daemonPort);
      own.command("click-element",
                  {{"tab", tab}, {"selector", "#late"}, {"selection-timeout", "10"}});
      returned = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * (i % 3)));
    auto sent = Clock::now();
    raw.call(session, "Runtime.evaluate", {{"expression", insert}});
    auto inserted = sent + (Clock::now() - sent) / 2;
    waiting.join();
    auto clicked =
        raw.callParsed(session, "Runtime.evaluate",
                       {{"expression", "window.clicked === true"}, {"returnByValue", true}});
    if (!clicked.at("result").at("value").as_bool()) die("the late element was not clicked");
    afterInsertion.push_back(millis(returned - inserted) - kAfterClickMs);
  }
  report("insertion to click reply - 1.1 s", afterInsertion);
  std::printf("target p50 < 120 ms -> %s\n",
              percentile(afterInsertion, 0.5) < 120 ? "met" : "MISSED");

  // ---- click on a quiet page ----
  std::vector<double> quiet;
  daemon.command(
      "load-url",
      {{"tab", tab},
       {"url", "data:text/html,<button id=b onclick=\"window.n=(window.n||0)+1\">b</button>"}});
  for (int i = 0; i < clicks; ++i) {
    auto start = Clock::now();
    daemon.command("click-element", {{"tab", tab}, {"selector", "#b"}});
    quiet.push_back(millis(Clock::now() - start));
  }
  report("click-element on a quiet page", quiet);
  std::printf("target p50 <= 1130 ms -> %s\n", percentile(quiet, 0.5) <= 1130 ? "met" : "MISSED");

  raw.call("", "Target.detachFromTarget", {{"sessionId", session}});
  daemon.command("close-tab", {{"tab", tab}});
  return 0;
}

// How soon a command waiting on a page fails once the page opens a JavaScript dialog: eval-js
// of alert() through the daemon, timed from the dialog's announcement on a raw session of our
// own on the same tab (the browser sends it to both at once) to the daemon's failed reply.
// Each try is answered with handle-dialog before the next.
//
//   dialog_latency [daemon-port=8989] [tries=20] [browser-port=9222]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-36s p50 %8.3f ms   p95 %8.3f ms   max %8.3f ms   (n=%zu)\n", name,
              percentile(values, 0.5), percentile(values, 0.95),
              values.empty() ? 0 : *std::max_element(values.begin(), values.end()), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int tries = argc > 2 ? std::atoi(argv[2]) : 20;
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;
  if (tries < 1) die("tries must be at least 1");

  DaemonClient daemon(daemonPort);
  DaemonClient answerer(daemonPort);
  RawDevTools raw(browserPort);
  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body>bench</body>"}});
  std::string session = raw.attach(tab);
  raw.call(session, "Page.enable");

  std::vector<double> afterOpen, whole;
  for (int i = 0; i < tries; ++i) {
    Clock::time_point sent, failed;
    std::string reply;
    std::thread command([&] {
      sent = Clock::now();
      reply = daemon.post({{"action", "eval-js"},
                           {"params", {{"tab", tab}, {"code", "alert('try')"}, {"timeout", "5"}}}});
      failed = Clock::now();
    });
    raw.waitEvent(session, "Page.javascriptDialogOpening");
    Clock::time_point opened = Clock::now();
    command.join();
    if (reply.find("dialog is open on the tab") == std::string::npos)
      die("eval-js did not fail with the dialog: " + reply);
    afterOpen.push_back(millis(failed - opened));
    whole.push_back(millis(failed - sent));
    answerer.command("handle-dialog", {{"tab", tab}});
  }
  report("dialog announced -> eval-js failed", afterOpen);
  report("eval-js sent -> eval-js failed", whole);
  daemon.command("close-tab", {{"tab", tab}});
}

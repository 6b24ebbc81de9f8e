// The cost of get-accessibility-tree: a running brovikd against the same work done raw over one
// WebSocket to the same browser (Accessibility.enable and Accessibility.getFullAXTree sent back
// to back, the nodes read from the answer's text as the daemon reads them), on the same
// generated page, in the same run, the two measured in turn. Also splits the work on the
// browser's real answer: a value tree of it, and the daemon's reading of the text and writing.
//
//   ax_latency [daemon-port=8989] [iterations=50] [sections=250] [browser-port=9222]
//
// Each section of the page holds 20 elements (heading, paragraph with a link, a form with a
// label, a field, a select and a button, a list, a table), so the default page has 5,000.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "daemon/actions/accessibility_model.h"
#include "daemon/base/json_writer.h"

namespace {

using namespace bench;

std::string pageScript(int sections) {
  return "(() => { const parts = []; for (let i = 0; i < " + std::to_string(sections) +
         R"(; i++) parts.push('<section><h2>Section ' + i + '</h2><p>Text of section ' + i +
  ' with <a href="#s' + i + '">link ' + i + '</a>.</p><form><label for="f' + i + '">Field ' + i +
  '</label><input id="f' + i + '" value="value ' + i + '"><select><option>one</option>' +
  '<option>two</option></select><button type="button">Go ' + i + '</button></form><ul><li>first' +
  '</li><li>second</li><li>third</li></ul><table><tr><td>a' + i + '</td><td>b' + i +
  '</td></tr></table></section>');
  document.body.innerHTML = parts.join('');
  return document.querySelectorAll('*').length; })())";
}

struct Stats {
  std::vector<double> samples;
  double at(double q) const {
    std::vector<double> s = samples;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * (s.size() - 1) + 0.5))];
  }
  double mean() const {
    double sum = 0;
    for (double v : samples) sum += v;
    return sum / samples.size();
  }
};

// Median time of `fn` over `runs` runs, in milliseconds.
template <class Fn>
double medianOf(int runs, Fn fn) {
  Stats stats;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    stats.samples.push_back(millis(Clock::now() - start));
  }
  return stats.at(0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int iterations = argc > 2 ? std::atoi(argv[2]) : 50;
  int sections = argc > 3 ? std::atoi(argv[3]) : 250;
  int browserPort = argc > 4 ? std::atoi(argv[4]) : 9222;
  if (iterations < 1 || sections < 1) die("iterations and sections must be at least 1");

  // The raw side: the browser's own endpoint, one WebSocket, one session on the daemon's tab.
  RawDevTools raw(browserPort);
  // The daemon's work for the action, raw: the enable call and the tree call go out together
  // (one round trip), and the nodes are read from the answer's text without a value tree.
  auto rawTree = [&](const std::string& session) {
    raw.send(session, "Accessibility.enable");
    auto nodes = brovik::readProtoAXNodes(
        RawDevTools::resultOf(raw.call(session, "Accessibility.getFullAXTree")));
    if (!nodes) die("the raw tree does not read: " + nodes.error().message);
    return std::move(*nodes);
  };

  DaemonClient daemon(daemonPort);
  auto opened = json::parse(daemon.post({{"action", "open-tab"}}));
  if (!opened.as_object().at("success").as_bool())
    die("open-tab failed: " + json::serialize(opened));
  std::string tab(opened.as_object().at("data").as_string());

  std::string session = raw.attach(tab);
  auto built = raw.callParsed(session, "Runtime.evaluate",
                              {{"expression", pageScript(sections)}, {"returnByValue", true}});
  auto elements = built.at("result").as_object().at("value").to_number<int64_t>();
  raw.call(session, "Accessibility.enable");

  json::object treeCommand{{"action", "get-accessibility-tree"}, {"params", {{"tab", tab}}}};
  // Warm both paths up (the browser builds its accessibility tree on first use).
  size_t replyBytes = 0;
  for (int i = 0; i < 3; ++i) {
    rawTree(session);
    replyBytes = daemon.post(treeCommand).size();
  }

  Stats rawStats, daemonStats, enableStats;
  size_t nodes = 0;
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    nodes = rawTree(session).size();
    rawStats.samples.push_back(millis(Clock::now() - start));

    // What the enable call costs on its own, also measured raw.
    start = Clock::now();
    raw.call(session, "Accessibility.enable");
    enableStats.samples.push_back(millis(Clock::now() - start));

    start = Clock::now();
    std::string body = daemon.post(treeCommand);
    daemonStats.samples.push_back(millis(Clock::now() - start));
    if (body.rfind("{\"success\":true", 0) != 0)
      die("get-accessibility-tree failed: " + body.substr(0, 300));
  }
  // The daemon's own work on the browser's answer, step by step, against a value tree of it.
  std::string answerText(RawDevTools::resultOf(raw.call(session, "Accessibility.getFullAXTree")));
  json::value parsed;
  double parseMs = medianOf(iterations, [&] { parsed = json::parse(answerText); });
  brovik::AccessibilityTreeResult result;
  double convertMs =
      medianOf(iterations, [&] { result.Nodes = brovik::convertProtoAXNodes(parsed); });
  double readMs = medianOf(iterations, [&] {
    auto nodes = brovik::readProtoAXNodes(answerText);
    if (!nodes) die(nodes.error().message);
    result.Nodes = std::move(*nodes);
  });
  std::string written;
  double directMs = medianOf(iterations, [&] {
    written.clear();
    result.appendJson(written);
  });

  daemon.post({{"action", "close-tab"}, {"params", {{"tab", tab}}}});

  std::printf(
      "page: %lld elements, %zu accessibility nodes, browser answer %zu bytes, reply %zu bytes\n",
      static_cast<long long>(elements), nodes, answerText.size(), replyBytes);
  std::printf("%-34s %9s %9s %9s   (ms, %d runs each)\n", "", "p50", "p90", "mean", iterations);
  std::printf("%-34s %9.2f %9.2f %9.2f\n", "raw enable + getFullAXTree, read", rawStats.at(0.5),
              rawStats.at(0.9), rawStats.mean());
  std::printf("%-34s %9.2f %9.2f %9.2f\n", "brovikd get-accessibility-tree", daemonStats.at(0.5),
              daemonStats.at(0.9), daemonStats.mean());
  std::printf("%-34s %9.2f %9.2f %9.2f\n", "raw Accessibility.enable", enableStats.at(0.5),
              enableStats.at(0.9), enableStats.mean());
  std::printf("p50 ratio brovikd/raw: %.3f\n", daemonStats.at(0.5) / rawStats.at(0.5));
  std::printf(
      "steps on that answer (median ms): parse into values %.2f, convert those %.2f; the "
      "daemon's (the raw side's too): read from the text %.2f; the daemon's: write the reply "
      "%.2f\n",
      parseMs, convertMs, readMs, directMs);
  return 0;
}

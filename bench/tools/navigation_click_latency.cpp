// load-url and click-element against the raw DevTools traffic that does the same, on the same
// tab of the same browser in one run, interleaved:
//  - load-url of a fixture page served here over HTTP, against Page.navigate and the wait for
//    Page.loadEventFired on a session of our own;
//  - click-element with skip-wait, against a raw click (the element by Runtime.evaluate, scroll
//    into view, its content quads, the press and the release; and the same with the mouse move
//    to the element that the click sends first), and click-element without it, whose 100 ms
//    pause and 1 s stability wait it skips.
//
//   navigation_click_latency [daemon-port=8989] [navigations=100] [clicks=100] [settled=10]
//                            [browser-port=9222]
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-44s p50 %8.3f ms   p95 %8.3f ms   (n=%zu)\n", name, percentile(values, 0.5),
              percentile(values, 0.95), values.size());
}

void ratio(const char* what, const std::vector<double>& ours, const std::vector<double>& base,
           double target) {
  double r = percentile(ours, 0.5) / percentile(base, 0.5);
  std::printf("%-44s %.3fx (target <= %.2fx) -> %s\n", what, r, target,
              r <= target ? "met" : "MISSED");
}

// A small document of the usual kind: a style sheet, a script, text, a form and the button the
// clicks go to.
constexpr const char* kFixture =
    "<!doctype html><html><head><title>Fixture</title><style>body{font:16px sans-serif}"
    "button{padding:8px 16px}</style><script>window.clicks = 0;</script></head><body>"
    "<h1>Fixture page</h1><p>Some text to lay out, and some more.</p>"
    "<form><label for=q>Query</label><input id=q name=q><select name=s><option>a</option>"
    "<option>b</option></select></form>"
    "<ul><li>one</li><li>two</li><li>three</li></ul>"
    "<button id=go onclick='window.clicks++'>Go</button></body></html>";

// Serves the fixture under /page... on 127.0.0.1, never cached, and 404 elsewhere; its port.
int serveFixture() {
  return servePages([](std::string_view target) {
    bool page = target.starts_with("/page");
    http::response<http::string_body> response{page ? http::status::ok : http::status::not_found,
                                               11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    if (page) response.body() = kFixture;
    return response;
  });
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int navigations = argc > 2 ? std::atoi(argv[2]) : 100;
  int clicks = argc > 3 ? std::atoi(argv[3]) : 100;
  int settled = argc > 4 ? std::atoi(argv[4]) : 10;
  int browserPort = argc > 5 ? std::atoi(argv[5]) : 9222;
  if (navigations < 1 || clicks < 1 || settled < 1) die("every count must be at least 1");

  std::string site = "http://127.0.0.1:" + std::to_string(serveFixture());
  DaemonClient daemon(daemonPort);
  RawDevTools browser(browserPort);
  // Each reply parsed whole, as the daemon parses these (they are small).
  auto raw = [&](const std::string& session, std::string_view method,
                 const json::object& params) -> json::object {
    std::string_view reply = browser.attempt(session, method, params);
    // The browser refuses calls for a moment while a navigation swaps the document.
    while (RawDevTools::errorOf(reply).value_or("").find("Not attached to an active page") !=
           std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      reply = browser.attempt(session, method, params);
    }
    if (auto error = RawDevTools::errorOf(reply)) die(std::string(method) + " failed: " + *error);
    return std::move(json::parse(reply).as_object()["result"].as_object());
  };
  std::string tab(daemon.command("open-tab", {}).as_string());
  std::string session = browser.attach(tab);
  raw(session, "Page.enable", {});

  int serial = 0;
  auto nextURL = [&] { return site + "/page?n=" + std::to_string(serial++); };
  enum class Stop { none, awaited, unawaited };
  // The load event comes after the navigation's reply: events read before it are older.
  auto rawNavigate = [&](Stop stop) {
    if (stop == Stop::awaited) raw(session, "Page.stopLoading", {});
    if (stop == Stop::unawaited) browser.send(session, "Page.stopLoading");
    raw(session, "Page.navigate", {{"url", nextURL()}});
    browser.waitEvent(session, "Page.loadEventFired");
  };
  auto time = [](auto&& work) {
    auto start = Clock::now();
    work();
    return millis(Clock::now() - start);
  };

  // Each round runs the four series in a fresh order: a page goes on working for a moment after
  // its load event, and no series should always inherit that from the same predecessor.
  struct Series {
    const char* name;
    std::function<void()> run;
    std::vector<double> times;
  };
  std::vector<Series> series{
      {"raw: Page.navigate + Page.loadEventFired", [&] { rawNavigate(Stop::none); }, {}},
      {"raw: Page.stopLoading first", [&] { rawNavigate(Stop::awaited); }, {}},
      {"raw: Page.stopLoading first, unawaited", [&] { rawNavigate(Stop::unawaited); }, {}},
      {"load-url through brovikd",
       [&] {
         daemon.command("load-url", {{"tab", tab}, {"url", nextURL()}});
       },
       {}}};
  std::mt19937 shuffle(7);
  std::vector<size_t> order{0, 1, 2, 3};
  for (int i = -10; i < navigations; ++i) {  // the first 10 rounds warm up
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t k : order) {
      double t = time(series[k].run);
      if (i >= 0) series[k].times.push_back(t);
    }
  }
  std::printf("-- load-url of an HTTP fixture page\n");
  for (const auto& s : series) report(s.name, s.times);
  ratio("load-url / raw", series[3].times, series[0].times, 1.03);
  // The load on a shared machine drifts over a run; a round's two figures share its moment.
  std::vector<double> paired, rawPaired;
  for (size_t i = 0; i < series[0].times.size(); ++i) {
    paired.push_back(series[3].times[i] / series[0].times[i]);
    rawPaired.push_back(series[1].times[i] / series[0].times[i]);
  }
  std::printf("%-44s %.3fx (target <= 1.03x) -> %s\n", "load-url / raw, median of rounds",
              percentile(paired, 0.5), percentile(paired, 0.5) <= 1.03 ? "met" : "MISSED");
  std::printf("%-44s %.3fx (the noise floor)\n", "raw with stopLoading / raw, same",
              percentile(rawPaired, 0.5));

  // The clicks, on the fixture as loaded now.
  auto afterFrame = [&] {
    raw(session, "Runtime.evaluate",
        {{"expression", "new Promise((done) => requestAnimationFrame(() => done()))"},
         {"awaitPromise", true}});
  };
  auto rawClick = [&](bool move) {
    auto found =
        raw(session, "Runtime.evaluate", {{"expression", "document.querySelector('#go')"}});
    std::string object(found.at("result").at("objectId").as_string());
    raw(session, "DOM.scrollIntoViewIfNeeded", {{"objectId", object}});
    auto quads = raw(session, "DOM.getContentQuads", {{"objectId", object}});
    const auto& q = quads.at("quads").at(0).as_array();
    double x = (q[0].to_number<double>() + q[2].to_number<double>() + q[4].to_number<double>() +
                q[6].to_number<double>()) /
               4;
    double y = (q[1].to_number<double>() + q[3].to_number<double>() + q[5].to_number<double>() +
                q[7].to_number<double>()) /
               4;
    if (move)
      raw(session, "Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
    for (const char* type : {"mousePressed", "mouseReleased"})
      raw(session, "Input.dispatchMouseEvent",
          {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
    browser.send(session, "Runtime.releaseObject", {{"objectId", object}});
  };
  auto timedAfterFrame = [&](auto&& work) {
    afterFrame();
    return time(work);
  };
  json::object quick{{"tab", tab}, {"selector", "#go"}, {"skip-wait", "true"}};
  json::object plain{{"tab", tab}, {"selector", "#go"}};
  std::vector<double> clickRaw, clickMoved, clickQuick, clickPlain, clickPlainRaw;
  for (int i = -10; i < clicks; ++i) {
    double r = timedAfterFrame([&] { rawClick(false); });
    double m = timedAfterFrame([&] { rawClick(true); });
    double q = timedAfterFrame([&] { daemon.command("click-element", quick); });
    if (i < 0) continue;
    clickRaw.push_back(r), clickMoved.push_back(m), clickQuick.push_back(q);
  }
  for (int i = 0; i < settled; ++i) {
    clickPlainRaw.push_back(timedAfterFrame([&] { rawClick(false); }));
    clickPlain.push_back(timedAfterFrame([&] { daemon.command("click-element", plain); }));
  }
  auto counted =
      raw(session, "Runtime.evaluate", {{"expression", "window.clicks"}, {"returnByValue", true}});
  int expected = 3 * (clicks + 10) + 2 * settled;
  if (counted.at("result").at("value").to_number<int>() != expected)
    die("not every click reached the page");

  std::printf("-- click-element #go\n");
  report("raw: evaluate, scroll, quads, press, release", clickRaw);
  // The click moves the mouse to the element first (hover states, mouseover), and a move is
  // handled at the renderer's next frame.
  report("raw, with the move to the element first", clickMoved);
  report("click-element skip-wait=true", clickQuick);
  report("raw (with the settled series)", clickPlainRaw);
  report("click-element (default: pause + stable 1 s)", clickPlain);
  ratio("click-element skip-wait / raw", clickQuick, clickRaw, 2.0);
  ratio("click-element skip-wait / raw with the move", clickQuick, clickMoved, 2.0);
  return 0;
}

// The input actions' overhead, against a running brovikd and the same browser in one run:
// double-click, hover and key-combination through the daemon against the DevTools traffic
// they send (element lookup, Page.bringToFront, the input events) sent raw over a WebSocket
// session of our own on the same tab, interleaved; the raw input events alone for scale; and
// drag-and-drop-offset against its 200 ms floor (ten 10 ms pauses and the 100 ms after the
// drop).
//
//   input_latency [daemon-port=8989] [calls=200] [drags=20] [browser-port=9222]
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "daemon/cdp/input.h"

namespace {

using namespace bench;
using brovik::cdp::Key;
using brovik::cdp::keyEvent;

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-40s p50 %8.3f ms   p95 %8.3f ms   (n=%zu)\n", name, percentile(values, 0.5),
              percentile(values, 0.95), values.size());
}

// #box spans (100, 100) to (300, 200); #knob is a 20 px square at (100, 300).
constexpr const char* kPage =
    "data:text/html,<body style='margin:0'>"
    "<div id=box style='position:absolute;left:100px;top:100px;width:200px;height:100px' "
    "ondblclick='window.dbl=(window.dbl||0)+1'></div>"
    "<div id=knob style='position:absolute;left:100px;top:300px;width:20px;height:20px'></div>"
    "<input id=field style='position:absolute;left:0;top:0'></body>";

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  int drags = argc > 3 ? std::atoi(argv[3]) : 20;
  int browserPort = argc > 4 ? std::atoi(argv[4]) : 9222;
  if (calls < 1 || drags < 1) die("calls and drags must be at least 1");

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", kPage}});
  std::string session = raw.attach(tab);
  raw.call(session, "Runtime.evaluate",
           {{"expression", "document.getElementById('field').focus()"}});

  auto mouse = [&](const char* type, const json::object& extra) {
    json::object event{{"type", type}, {"x", 200.0}, {"y", 150.0}, {"deltaX", 0}, {"deltaY", 0}};
    for (const auto& [k, v] : extra) event[k] = v;
    raw.call(session, "Input.dispatchMouseEvent", event);
  };
  auto rawDoubleClick = [&] {
    mouse("mousePressed", {{"button", "left"}, {"clickCount", 2}});
    mouse("mouseReleased", {{"button", "left"}, {"clickCount", 2}});
  };
  // The element lookup a command does before its events, raw.
  auto rawLookup = [&] {
    auto found = raw.callParsed(session, "Runtime.evaluate",
                                {{"expression", "document.querySelector('#box')"}});
    std::string object(found.at("result").at("objectId").as_string());
    raw.callParsed(session, "DOM.getContentQuads", {{"objectId", object}});
    raw.call(session, "Runtime.releaseObject", {{"objectId", object}});
  };
  const Key control{"Control", "ControlLeft"}, shift{"Shift", "ShiftLeft"}, a = Key::named("A");
  auto rawKeys = [&] {
    for (const Key* key : {&control, &shift, &a})
      raw.call(session, "Input.dispatchKeyEvent", keyEvent(*key, true, 10));
    for (const Key* key : {&a, &shift, &control})
      raw.call(session, "Input.dispatchKeyEvent", keyEvent(*key, false, 10));
  };

  struct Series {
    std::vector<double> events, traffic, daemon;
  } dbl, hov, keys;
  // Mouse moves are answered at the renderer's next frame: each measurement starts right after
  // one, so that the raw and the daemon's series see the same frame phase.
  auto afterFrame = [&] {
    raw.call(session, "Runtime.evaluate",
             {{"expression", "new Promise((done) => requestAnimationFrame(() => done()))"},
              {"awaitPromise", true}});
  };
  auto time = [&](auto&& work) {
    afterFrame();
    auto start = Clock::now();
    work();
    return millis(Clock::now() - start);
  };
  std::vector<double> moveD, frontM;
  auto front = [&] { raw.call(session, "Page.bringToFront", {}); };
  for (int i = -20; i < calls; ++i) {  // the first 20 of each warm up
    double de = time(rawDoubleClick);
    double dt = time([&] {
      rawLookup();
      front();
      rawDoubleClick();
    });
    double dd = time([&] { daemon.command("double-click", {{"tab", tab}, {"selector", "#box"}}); });
    double he = time([&] { mouse("mouseMoved", {}); });
    double ht = time([&] {
      rawLookup();
      front();
      mouse("mouseMoved", {});
    });
    double hd = time([&] { daemon.command("hover", {{"tab", tab}, {"selector", "#box"}}); });
    double mm = time([&] {
      daemon.command("mouse-move", {{"tab", tab}, {"x", "200"}, {"y", "150"}});
    });
    double fm = time([&] {
      front();
      mouse("mouseMoved", {});
    });
    if (i >= 0) moveD.push_back(mm), frontM.push_back(fm);
    double ke = time(rawKeys);
    double kt = time([&] {
      front();
      rawKeys();
    });
    double kd = time([&] {
      daemon.command("key-combination", {{"tab", tab}, {"keys", "Ctrl+Shift+A"}});
    });
    if (i < 0) continue;
    dbl.events.push_back(de), dbl.traffic.push_back(dt), dbl.daemon.push_back(dd);
    hov.events.push_back(he), hov.traffic.push_back(ht), hov.daemon.push_back(hd);
    keys.events.push_back(ke), keys.traffic.push_back(kt), keys.daemon.push_back(kd);
  }
  auto dblCount = raw.callParsed(session, "Runtime.evaluate",
                                 {{"expression", "window.dbl"}, {"returnByValue", true}});
  if (dblCount.at("result").at("value").to_number<int>() < 3 * (calls + 20))
    die("not every double click reached the page");

  auto show = [](const char* name, const Series& s) {
    std::printf("-- %s\n", name);
    report("raw input events only", s.events);
    report("raw: the same DevTools traffic", s.traffic);
    report("through brovikd", s.daemon);
    double target = 1.25 * percentile(s.traffic, 0.5) + 0.5;
    std::printf("p50 target (1.25 x raw traffic + 0.5 ms): %.3f ms -> %s\n", target,
                percentile(s.daemon, 0.5) <= target ? "met" : "MISSED");
  };
  report("mouse-move through brovikd", moveD);
  report("raw: bringToFront + move", frontM);
  show("double-click #box (lookup, bringToFront, press, release)", dbl);
  show("hover #box (lookup, bringToFront, move)", hov);
  show("key-combination Ctrl+Shift+A (bringToFront, 6 key events)", keys);

  std::vector<double> drag;
  for (int i = 0; i < drags; ++i)
    drag.push_back(time([&] {
      daemon.command("drag-and-drop-offset", {{"tab", tab},
                                              {"source", "#knob"},
                                              {"offset-x", i % 2 ? "-40" : "40"},
                                              {"offset-y", "0"}});
    }));
  report("drag-and-drop-offset through brovikd", drag);
  std::printf("drag-and-drop-offset p50 target (200 ms floor + 20 ms): 220.000 ms -> %s\n",
              percentile(drag, 0.5) <= 220 ? "met" : "MISSED");
  return 0;
}

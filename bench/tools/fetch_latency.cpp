// A fulfilled route's latency: the page's fetch() of a mocked URL, timed in the page, answered
// by a brovikd route (route-add) against the same Fetch.fulfillRequest sent by a raw client as
// soon as the request pauses. Interleaved rounds, two tabs of one browser.
//   fetch_latency <daemon-port> [rounds=200]
#include <cstdio>

#include "bench/tools/bench_support.h"
#include "daemon/base/base64.h"
#include "daemon/base/json_fields.h"

using namespace bench;

namespace {

constexpr std::string_view kBody = R"({"name":"Ada","items":[1,2,3]})";

// The milliseconds of one page fetch of `url`, as the page's clock tells.
double timedFetch(RawDevTools& raw, const std::string& session, const std::string& url) {
  auto reply = raw.callParsed(
      session, "Runtime.evaluate",
      {{"expression", "(async () => { const t = performance.now(); const r = await fetch(" +
                          brovik::writeJson(json::value(url)) +
                          "); await r.text(); return performance.now() - t; })()"},
       {"awaitPromise", true},
       {"returnByValue", true}});
  const auto* result = brovik::objectAt(reply, "result");
  if (!result || !result->contains("value") || !result->at("value").is_number())
    die("the page's fetch gave no time: " + brovik::writeJson(reply));
  return result->at("value").to_number<double>();
}

std::string attach(RawDevTools& raw, const std::string& target) {
  std::string session = raw.attach(target);
  raw.call(session, "Runtime.enable");
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: fetch_latency <daemon-port> [rounds]");
  int daemonPort = std::atoi(argv[1]);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  int pagePort = servePages([](std::string_view) {
    http::response<http::string_body> response{http::status::ok, 11};
    response.set(http::field::content_type, "text/html");
    response.body() = "<!doctype html><title>fetch bench</title>";
    return response;
  });
  std::string page = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
  std::string mocked = page + "api/user";

  DaemonClient daemon(daemonPort);
  RawDevTools raw(9222);

  // The daemon's tab, with its route; measured through a second session of ours, which has no
  // interception of its own, so the daemon's session answers.
  std::string daemonTab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", daemonTab}, {"url", page}});
  daemon.command("route-add", {{"tab", daemonTab},
                               {"url", "*/api/user"},
                               {"headers", R"({"Content-Type":"application/json"})"},
                               {"body", kBody}});
  std::string daemonSession = attach(raw, daemonTab);

  // The raw tab: Fetch on our own session, each paused request answered as soon as it is read
  // (while a call waits for its reply), as the daemon does on its reader thread. The event is
  // parsed whole, as the daemon parses its events.
  auto created = raw.callParsed("", "Target.createTarget", {{"url", page}});
  std::string rawTab = brovik::stringAt(created, "targetId");
  std::string rawSession = attach(raw, rawTab);
  std::string body64 = brovik::encodeBase64(kBody);
  raw.onEvent([&](std::string_view message) {
    if (RawDevTools::methodOf(message) != "Fetch.requestPaused" ||
        RawDevTools::sessionOf(message) != rawSession)
      return;
    auto event = json::parse(message);
    raw.send(rawSession, "Fetch.fulfillRequest",
             {{"requestId", brovik::stringAt(event.at("params").as_object(), "requestId")},
              {"responseCode", 200},
              {"responseHeaders",
               json::array{json::object{{"name", "Content-Type"}, {"value", "application/json"}}}},
              {"body", body64}});
  });
  raw.call(rawSession, "Fetch.enable",
           {{"patterns", json::array{json::object{{"urlPattern", "*/api/user"},
                                                  {"requestStage", "Request"}}}}});
  raw.call(rawSession, "Page.navigate", {{"url", page}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Warm both paths, then interleave.
  for (int i = 0; i < 10; ++i) {
    timedFetch(raw, daemonSession, mocked);
    timedFetch(raw, rawSession, mocked);
  }
  std::vector<double> viaDaemon, viaRaw;
  for (int i = 0; i < rounds; ++i) {
    viaDaemon.push_back(timedFetch(raw, daemonSession, mocked));
    viaRaw.push_back(timedFetch(raw, rawSession, mocked));
  }
  raw.call("", "Target.closeTarget", {{"targetId", rawTab}});
  daemon.command("close-tab", {{"tab", daemonTab}});

  double d50 = percentile(viaDaemon, 0.5), r50 = percentile(viaRaw, 0.5);
  double d90 = percentile(viaDaemon, 0.9), r90 = percentile(viaRaw, 0.9);
  double target = r50 * 1.25 + 0.3;
  std::printf("| path | p50 ms | p90 ms |\n|---|---:|---:|\n");
  std::printf("| brovikd route (route-add, fulfill) | %.3f | %.3f |\n", d50, d90);
  std::printf("| raw session, Fetch.fulfillRequest | %.3f | %.3f |\n", r50, r90);
  std::printf("\n%d rounds. Target: p50 at most 1.25 x raw + 0.3 ms = %.3f ms: %s.\n", rounds,
              target, d50 <= target ? "met" : "NOT met");
  return 0;
}

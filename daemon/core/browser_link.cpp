// The daemon's link to its browser: noticing the connection's loss and acting on it by the
// -on-browser-loss policy, attaching again, and the readiness probe.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "daemon/base/json_fields.h"
#include "daemon/base/json_writer.h"
#include "daemon/core/daemon.h"
#include "daemon/core/events.h"

namespace brovik {

namespace {

// Reattach tries wait this long after a loss, doubling up to the most.
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kMostRetry = std::chrono::seconds(10);
// The readiness probe: how long the browser may take to answer, and how long its answer holds.
constexpr auto kProbeLimit = std::chrono::seconds(2);
constexpr auto kProbeKept = std::chrono::seconds(1);

// Whether the try is one to log: the first few, then every 2^n-th, so a browser that stays away
// for hours leaves a line now and then instead of thousands.
bool worthLogging(uint64_t attempt) { return attempt <= 3 || (attempt & (attempt - 1)) == 0; }

}  // namespace

struct Daemon::Link {
  std::mutex mu;
  std::condition_variable_any changed;
  bool connected = true;
  bool lost = false;  // a loss the reattach loop has not taken up yet
  bool reattaching = false;
  uint64_t attempts = 0;
  uint64_t attaches = 1;
  uint64_t reattaches = 0;
  uint64_t losses = 0;
};

Daemon::~Daemon() {
  // The loop ends before the browser and the registry it works on go.
  if (reattacher.joinable()) {
    reattacher.request_stop();
    reattacher.join();
  }
}

void Daemon::watchBrowser() {
  if (!link) link = std::make_shared<Link>();
  OnBrowserLoss policy = browserOptions.onLoss;
  // Runs on the connection's reader thread (or here, when it is lost already): it only notes
  // the loss, except that exit ends the process there.
  auto onLost = [state = link, policy](const Error& why) {
    {
      std::lock_guard lock(state->mu);
      state->connected = false;
      ++state->losses;
      if (policy == OnBrowserLoss::reattach) state->lost = true;
    }
    state->changed.notify_all();
    if (policy != OnBrowserLoss::exit) return;
    logLine(fmt::format("Lost the browser ({}); exiting with status {} (-on-browser-loss exit)",
                        why.message, kBrowserLossExit));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kBrowserLossExit);
  };
  lossWatch = browser->connection()->subscribe(
      "", [](const cdp::Event&) {}, onLost);
  if (policy == OnBrowserLoss::reattach && !reattacher.joinable())
    reattacher = std::jthread([this](std::stop_token stop) { reattachLoop(stop); });
}

BrowserLinkState Daemon::browserLink() const {
  std::lock_guard lock(link->mu);
  return {.connected = link->connected,
          .reattaching = link->reattaching,
          .attempts = link->attempts,
          .attaches = link->attaches,
          .reattaches = link->reattaches,
          .losses = link->losses};
}

void Daemon::onReattach(std::function<void()> hook) {
  std::lock_guard lock(reattachHooksMutex);
  reattachHooks.push_back(std::move(hook));
}

void Daemon::reattachLoop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(link->mu);
      if (!link->changed.wait(lock, stop, [&] { return link->lost; })) return;
      link->lost = false;
      link->reattaching = true;
      link->attempts = 0;
    }
    auto why = browser->connection()->lossReason();
    std::string reason = why ? why->message : "browser connection closed";
    logf("Lost the browser ({}); attaching again as soon as it answers", reason);
    {
      std::string data = R"({"state":"browser-lost","reason":)";
      appendJsonString(data, reason);
      eventHub.publish(EventType::tab, "", "", data + "}");
    }

    auto wait = std::chrono::milliseconds(kFirstRetry);
    std::string lastFailure;
    for (;;) {
      {
        std::unique_lock lock(link->mu);
        link->changed.wait_for(lock, stop, wait, [&] { return stop.stop_requested(); });
        if (stop.stop_requested()) return;
      }
      uint64_t attempt;
      {
        std::lock_guard lock(link->mu);
        attempt = ++link->attempts;
      }
      Status attached;
      auto endpoint = locateBrowser(browserOptions.target);
      if (!endpoint)
        attached = fail(endpoint.error());
      else
        attached = browser->reconnect(*endpoint, cdp::Deadline::in(kBrowserConnectLimit));
      if (attached) break;
      std::string failure = attached.error().message;
      if (worthLogging(attempt) || failure != lastFailure)
        logf("Attaching to the browser again, try {}: {}", attempt,
             failure.substr(0, failure.find('\n')));
      lastFailure = std::move(failure);
      wait = std::min<std::chrono::milliseconds>(wait * 2, kMostRetry);
    }

    forgetLostBrowser();
    {
      std::lock_guard lock(reattachHooksMutex);
      for (const auto& hook : reattachHooks) hook();
    }
    uint64_t attempts;
    {
      std::lock_guard lock(link->mu);
      link->connected = true;
      link->reattaching = false;
      ++link->attaches;
      ++link->reattaches;
      attempts = link->attempts;
    }
    {
      std::lock_guard lock(probeMutex);
      probedAt = {};  // the next readiness probe asks the new browser
    }
    // Watched last: a new browser already gone again is taken up by the next round.
    watchBrowser();
    logf("Attached to the browser again after {} tries; the tabs of the lost one are forgotten",
         attempts);
    eventHub.publish(EventType::tab, "", "", R"({"state":"browser-attached"})");
  }
}

void Daemon::forgetLostBrowser() {
  auto current = browser->connection();
  // Tabs of the new browser (opened since it attached) stay.
  std::vector<std::string> gone;
  {
    auto lock = registry.lock();
    for (const auto& [id, page] : registry.tabs(lock))
      if (page.state()->connection != current) gone.push_back(id);
    for (const auto& id : gone) registry.remove(lock, id);
  }
  // An isolated session's browser context went with the browser: it gets a new one, so its
  // tabs stay apart from everyone else's.
  for (auto session : sessions.list()) {
    if (!session.isolated) continue;
    auto made =
        browser->call("Target.createBrowserContext", {}, cdp::Deadline::in(kBrowserConnectLimit));
    std::string context = made ? stringAt(*made, "browserContextId") : "";
    sessions.close(session.name);
    if (context.empty()) {
      logf("Session {} is closed: its browser context could not be made again", session.name);
      continue;
    }
    session.browserContext = context;
    if (auto reopened = sessions.open(session); !reopened)
      logf("Session {} is closed: {}", session.name, reopened.error().message);
  }
  debugLog("Forgot {} tabs of the lost browser", gone.size());
}

std::string Daemon::probeBrowser() {
  std::lock_guard lock(probeMutex);
  auto now = std::chrono::steady_clock::now();
  if (now - probedAt < kProbeKept) return probeFailure;
  auto version = browser->call("Browser.getVersion", {}, cdp::Deadline::in(kProbeLimit));
  probeFailure.clear();
  if (!version)
    probeFailure = version.error().is(ErrorKind::deadline)
                       ? fmt::format("browser does not answer within {}s", kProbeLimit.count())
                       : "browser not attached";
  probedAt = std::chrono::steady_clock::now();
  return probeFailure;
}

std::vector<std::string> Daemon::unreadiness() {
  std::vector<std::string> reasons;
  if (!browserLink().connected || browser->connection()->isClosed())
    reasons.push_back("browser not attached");
  else if (auto failure = probeBrowser(); !failure.empty())
    reasons.push_back(failure);
  if (draining()) reasons.push_back("draining");
  return reasons;
}

}  // namespace brovik

#include "daemon/core/daemon.h"

#include <boost/json/object.hpp>
#include <mutex>
#include <set>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/dialog.h"

namespace brovik {

Result<std::unique_ptr<Daemon>> Daemon::create(const ActionTable& actions, const std::string& host,
                                               long long port, bool debug, int browserPort) {
  BrowserOptions browser;
  browser.target.url = fmt::format("http://localhost:{}", browserPort);
  return create(actions, host, port, debug, browser);
}

Result<std::unique_ptr<Daemon>> Daemon::create(const ActionTable& actions, const std::string& host,
                                               long long port, bool debug,
                                               const BrowserOptions& browserOptions) {
  std::unique_ptr<Daemon> daemon(new Daemon());
  daemon->actionTable = &actions;
  daemon->metricsSet = std::make_unique<Metrics>(actions);
  daemon->debug = debug;
  // A socket path or "systemd" names no host the origin checks could trust.
  if (listenAddress(host, port) != host) daemon->listenHost = host;
  daemon->browserOptions = browserOptions;
  const BrowserTarget& target = browserOptions.target;
  daemon->debugLog("Creating new daemon on {}:{}", host, port);
  daemon->debugLog("Checking if Chrome is running at {}{}", target.url,
                   target.profile.empty() ? "" : " (profile " + target.profile + ")");

  auto endpoint = locateBrowser(target);
  if (!endpoint) return fail(endpoint.error());
  auto browser = cdp::Browser::connect(*endpoint, cdp::Deadline::in(kBrowserConnectLimit));
  if (!browser) return fail(browserConnectFailed(target, *endpoint, browser.error()));
  daemon->browser = std::move(*browser);
  daemon->debugLog("Successfully connected to browser via {}", cdp::Browser::kClientName);
  daemon->publishPageEvents();
  daemon->watchBrowser();
  daemon->debugLog("Daemon struct initialized");
  daemon->debugLog("Setting up HTTP server");

  daemon->server = std::make_unique<HttpServer>(listenAddress(host, port));
  Daemon* self = daemon.get();
  daemon->server->setRefusalObserver(
      [metrics = daemon->metricsSet.get()](HttpRefusal why) { metrics->refused(why); });
  daemon->server->setGuard([self](HttpRequest& request, HttpResponse& response) {
    return self->checkAccessToken(request, response) && self->checkRequestOrigin(request, response);
  });
  // A path may have a route for each of several methods.
  std::map<std::string, std::vector<const ActionTable::Route*>> byPath;
  for (const auto& route : actions.routes()) byPath[route.decl.path].push_back(&route);
  for (auto& [path, routes] : byPath) {
    daemon->server->route(path, [self, routes](HttpRequest& request, HttpResponse& response) {
      for (const auto* route : routes)
        if (request.method() == route->decl.method) {
          self->serveDrainable(route->decl.path, request, response,
                               [&] { route->handler(*self, request, response); });
          return;
        }
      refuse(response, 405, "Method not allowed", ErrorKind::invalidArgument);
    });
  }
  daemon->debugLog("HTTP server configured on {}:{}", host, port);
  return daemon;
}

void Daemon::publishPageEvents() {
  EventHub* hub = &eventHub;
  // A tab's "closed" record comes once, for a tab that had its "opened" one: when close-tab
  // takes it from the registry or when its page ends (closed outside the daemon), whichever
  // comes first.
  struct OpenTabs {
    std::mutex mu;
    std::set<std::string> ids;
  };
  auto open = std::make_shared<OpenTabs>();
  auto tabClosed = [hub, open](const std::string& tab) {
    {
      std::lock_guard lock(open->mu);
      if (!open->ids.erase(tab)) return;
    }
    hub->publish(EventType::tab, tab, "", R"({"state":"closed"})");
  };
  browser->observePages([hub, tabClosed](const cdp::PageTracker::Notice& notice) {
    using Kind = cdp::PageTracker::Notice::Kind;
    if (notice.kind == Kind::ended) return tabClosed(notice.targetId);
    if (notice.kind == Kind::requestEnded) {
      auto records = cdp::requestEventRecords(*notice.request);
      hub->publish(EventType::network, notice.targetId, "", records.redacted);
      hub->publish(EventType::networkUnredacted, notice.targetId, "", records.whole);
      return;
    }
    if (notice.kind == Kind::dialogOpened || notice.kind == Kind::dialogClosed) {
      // The record get-dialogs gives, and whether it opened or closed.
      boost::json::object record = notice.dialog ? cdp::dialogRecord(*notice.dialog)
                                                 : cdp::closedDialogRecord(*notice.closed);
      record["state"] = notice.dialog ? "opened" : "closed";
      hub->publish(EventType::dialog, notice.targetId, notice.frameId, writeJson(record));
      return;
    }
    std::string data = "{\"url\":";
    appendJsonString(data, notice.url);
    if (notice.kind == Kind::navigated) {
      data += fmt::format(",\"main\":{},\"same_document\":{}}}", notice.frameId == notice.targetId,
                          notice.sameDocument);
      hub->publish(EventType::navigation, notice.targetId, notice.frameId, data);
    } else {
      data += fmt::format(",\"main\":{}}}", notice.frameId == notice.targetId);
      hub->publish(EventType::load, notice.targetId, notice.frameId, data);
    }
  });
  registry.onAdded([hub, open](const std::string& tab) {
    {
      std::lock_guard lock(open->mu);
      if (!open->ids.insert(tab).second) return;
    }
    hub->publish(EventType::tab, tab, "", R"({"state":"opened"})");
  });
  registry.onClosed(tabClosed);
}

namespace {

// How a request fares while the daemon drains.
enum class DrainRule {
  answers,  // reads the daemon's state: served as ever
  work,     // refused when new; waited for when in flight
  stream,   // refused when new; an open one lasts as long as its client, so nothing waits for it
};

DrainRule drainRule(std::string_view method, std::string_view path) {
  if (path == "/health" || path == "/status" || path == "/readyz" || path == "/metrics")
    return DrainRule::answers;
  if (method == "GET" && (path == "/events" || path == "/mcp")) return DrainRule::stream;
  return DrainRule::work;
}

}  // namespace

void Daemon::beginDrain(std::chrono::seconds retryAfter) {
  retryAfter_ = retryAfter.count();
  draining_ = true;
}

void Daemon::serveDrainable(std::string_view path, HttpRequest& request, HttpResponse& response,
                            const std::function<void()>& handler) {
  DrainRule rule = drainRule(request.method(), path);
  if (rule == DrainRule::answers) return handler();
  // Counted before the look at the flag, so a drain that begins meanwhile either sees this
  // request in flight or the request sees the drain.
  struct Count {
    std::atomic<int>* count;
    ~Count() {
      if (count) --*count;
    }
  } counted{rule == DrainRule::work ? &inFlight_ : nullptr};
  if (counted.count) ++inFlight_;
  if (draining_) {
    metricsSet->refused(Refusal::draining);
    response.sendText(
        503, "Draining: the daemon is shutting down and takes no new requests",
        {{std::string(kErrorKindHeader), std::string(errorKindName(ErrorKind::draining))},
         {"Retry-After", std::to_string(retryAfter_.load())}});
    return;
  }
  handler();
}

Error Daemon::start() {
  logf("Starting daemon server on {}", server->address());
  debugLog("HTTP server listening on {}", server->address());
  // Stopped and joined when serving ends.
  std::jthread sweeper([this](std::stop_token stop) { sweepSessions(stop); });
  Error result = server->serve();
  debugLog("HTTP server stopped: {}", result.message);
  return result;
}

Status Daemon::stop() {
  logLine("Stopping daemon server");
  eventHub.close();
  return server->stop();
}

}  // namespace brovik

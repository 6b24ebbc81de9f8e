/*
 * Brings the daemon up against a Chromium already listening on a debugging port, then serves HTTP
 * until stopped. `create` runs its checks from cheapest to most specific, so the first failure
 * yields the message that fits it, and only then connects, hooks up page events and registers
 * routes. After that `start` blocks in the server while a sweeper thread closes idle sessions, and
 * `stop`, called from another thread, ends it. Page and tab events arrive as callbacks from the
 * browser connection and the tab registry and leave as JSON records through the event hub.
 */
#include "daemon/core/daemon.h"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <mutex>
#include <set>

#include "daemon/base/json_writer.h"
#include "daemon/cdp/dialog.h"
#include "daemon/cdp/port_owner.h"
#include "daemon/http/client.h"

namespace brovik {

namespace {

// Start-up checks never wait on the browser for longer than these.
constexpr auto kReachabilityLimit = std::chrono::seconds(2);
// Applies to each /json/version request by itself; a successful start makes two, one in
// `checkChromeDevTools` and one in `resolveEndpoint`.
constexpr auto kProbeLimit = std::chrono::seconds(5);
constexpr auto kConnectLimit = std::chrono::seconds(10);

// For a port that accepts no TCP connection at all. The {0} index lets one argument fill every
// mention of the port.
Error notRunning(int port) {
  return Error{fmt::format(
      "Chromium is not running with remote debugging enabled on port {0}.\n\n"
      "To start Chromium with remote debugging:\n"
      "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &\n"
      "  # or\n"
      "  google-chrome --remote-debugging-port={0} --user-data-dir=/tmp/chrome-debug &\n\n"
      "Note: The --user-data-dir flag is required to avoid conflicts with existing browser "
      "instances.",
      port)};
}

// For a port that accepts TCP but does not answer /json/version with 200.
Error notDevTools(int port) {
  return Error{
      fmt::format("Something is listening on port {0} but it's not Chromium DevTools protocol.\n\n"
                  "This might be:\n"
                  "1. Chromium running without --remote-debugging-port={0}\n"
                  "2. Another application using port {0}\n\n"
                  "Try stopping the process on port {0} and starting Chromium with:\n"
                  "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &",
                  port)};
}

// For the last step of `create`: the HTTP endpoint answered, but the WebSocket connection did not
// come up. The cause's own message is kept in the text.
Error connectionFailed(int port, const Error& cause) {
  return Error{
      fmt::format("Chromium DevTools is responding on port {0} but {1} connection failed: {2}\n\n"
                  "This is unexpected. Try restarting Chromium with:\n"
                  "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &",
                  port, cdp::Browser::kClientName, cause.message)};
}

// The browser's WebSocket endpoint from /json/version on 127.0.0.1, with its host and port
// replaced by 127.0.0.1 and the debugging port.
Result<std::string> resolveEndpoint(int port) {
  auto reply = httpGet("127.0.0.1", port, "/json/version", kProbeLimit);
  if (!reply) return fail(reply.error());
  if (reply->status != 200)
    return failf("GET http://127.0.0.1:{}/json/version answered status {}", port, reply->status);
  boost::system::error_code ec;
  // With an error_code, parse reports malformed JSON through `ec` instead of throwing, so a
  // foreign server's reply becomes an ordinary failure.
  auto document = boost::json::parse(reply->body, ec);
  if (ec || !document.is_object()) return fail("/json/version did not answer a JSON object");
  auto* field = document.get_object().if_contains("webSocketDebuggerUrl");
  if (!field || !field->is_string() || field->get_string().empty())
    return fail("/json/version gave no webSocketDebuggerUrl");
  auto parsed = boost::urls::parse_uri(std::string_view(field->get_string()));
  if (!parsed)
    return failf("webSocketDebuggerUrl \"{}\" is not a URL: {}",
                 std::string_view(field->get_string()), parsed.error().message());
  boost::urls::url endpoint(*parsed);
  endpoint.set_host_ipv4(boost::urls::ipv4_address("127.0.0.1"));
  endpoint.set_port_number(static_cast<uint16_t>(port));
  return std::string(endpoint.buffer());
}

}  // namespace

bool checkChromeRunning(int port) { return tcpReachable("localhost", port, kReachabilityLimit); }

// A failed request and a status other than 200 both count as no; the body is not looked at here
// but in `resolveEndpoint`.
bool checkChromeDevTools(int port) {
  auto reply = httpGet("localhost", port, "/json/version", kProbeLimit);
  return reply && reply->status == 200;
}

Result<std::unique_ptr<Daemon>> Daemon::create(const ActionTable& actions, const std::string& host,
                                               long long port, bool debug, int browserPort,
                                               const std::string& browserOwner) {
  // The constructor is private, so make_unique cannot reach it. Each early return below destroys
  // the half-built daemon.
  std::unique_ptr<Daemon> daemon(new Daemon());
  daemon->actionTable = &actions;
  daemon->debug = debug;
  daemon->listenHost = host;
  daemon->debugLog("Creating new daemon on {}:{}", host, port);
  daemon->debugLog("Checking if Chrome is running on port {}", browserPort);

  // The order matters: a closed port must be reported as "not running" before the owner is asked
  // for, and the owner must be accepted before any HTTP request goes to whoever holds the port.
  if (!checkChromeRunning(browserPort)) return fail(notRunning(browserPort));
  if (auto held = cdp::checkPortOwner(browserOwner, browserPort); !held) return fail(held.error());
  if (!checkChromeDevTools(browserPort)) return fail(notDevTools(browserPort));

  auto endpoint = resolveEndpoint(browserPort);
  if (!endpoint)
    return fail(wrap(fmt::format("Chromium DevTools is responding on port {} but its WebSocket "
                                 "endpoint could not be resolved",
                                 browserPort),
                     endpoint.error()));

  auto browser = cdp::Browser::connect(*endpoint, cdp::Deadline::in(kConnectLimit));
  if (!browser) return fail(connectionFailed(browserPort, browser.error()));
  // Must be set before `publishPageEvents`, which registers its observer on this browser.
  daemon->browser = std::move(*browser);
  daemon->debugLog("Successfully connected to browser via {}", cdp::Browser::kClientName);
  daemon->publishPageEvents();
  daemon->debugLog("Daemon struct initialized");
  daemon->debugLog("Setting up HTTP server");

  daemon->server = std::make_unique<HttpServer>(fmt::format("{}:{}", host, port));
  // The handlers keep a plain pointer. The daemon owns the server, and moving the unique_ptr to
  // the caller does not move the object itself.
  Daemon* self = daemon.get();
  daemon->server->setGuard([self](HttpRequest& request, HttpResponse& response) {
    return self->checkRequestOrigin(request, response);
  });
  // A path may have a route for each of several methods.
  std::map<std::string, std::vector<const ActionTable::Route*>> byPath;
  // Holds pointers into the action table rather than copies, which is why the table has to outlive
  // the daemon.
  for (const auto& route : actions.routes()) byPath[route.decl.path].push_back(&route);
  for (auto& [path, routes] : byPath) {
    // `routes` is captured by value because `byPath` is gone once `create` returns. The first
    // route whose method matches handles the request.
    daemon->server->route(path, [self, routes](HttpRequest& request, HttpResponse& response) {
      for (const auto* route : routes)
        if (request.method() == route->decl.method) {
          route->handler(*self, request, response);
          return;
        }
      // Reached only when the path is known but none of its routes takes the method, for example a
      // DELETE on a path with GET and POST routes.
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
  // Shared by the callbacks below, which run long after this function has returned, hence the
  // shared_ptr.
  auto open = std::make_shared<OpenTabs>();
  auto tabClosed = [hub, open](const std::string& tab) {
    {
      std::lock_guard lock(open->mu);
      // erase gives 0 for a tab already reported closed or never reported opened, so the second of
      // the two closing signals stops here. The lock is released before publishing.
      if (!open->ids.erase(tab)) return;
    }
    hub->publish(EventType::tab, tab, "", R"({"state":"closed"})");
  };
  browser->observePages([hub, tabClosed](const cdp::PageTracker::Notice& notice) {
    using Kind = cdp::PageTracker::Notice::Kind;
    if (notice.kind == Kind::ended) return tabClosed(notice.targetId);
    if (notice.kind == Kind::requestEnded) {
      // One finished request gives two records under separate event types, so the whole form never
      // appears under the type that carries the redacted one.
      auto records = cdp::requestEventRecords(*notice.request);
      hub->publish(EventType::network, notice.targetId, "", records.redacted);
      hub->publish(EventType::networkUnredacted, notice.targetId, "", records.whole);
      return;
    }
    if (notice.kind == Kind::dialogOpened || notice.kind == Kind::dialogClosed) {
      // The record get-dialogs gives, and whether it opened or closed.
      boost::json::object record = notice.dialog ? cdp::dialogRecord(*notice.dialog)
                                                 : cdp::closedDialogRecord(*notice.closed);
      // Both the record and its state follow from whether `notice.dialog` is set, not from the
      // kind, so a closing notice must leave it empty and carry `closed`.
      record["state"] = notice.dialog ? "opened" : "closed";
      hub->publish(EventType::dialog, notice.targetId, notice.frameId, writeJson(record));
      return;
    }
    // Only navigations and loads get this far. The object is left open here and each branch below
    // must append the closing brace.
    std::string data = "{\"url\":";
    appendJsonString(data, notice.url);
    if (notice.kind == Kind::navigated) {
      // A tab's main frame has the same id as its target, so equal ids mean the main frame and an
      // iframe gives false. The doubled brace prints one, as in
      // {"url":"about:blank","main":true,"same_document":false}.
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
      // A tab added again while still open is not announced twice; after a close it may be.
      if (!open->ids.insert(tab).second) return;
    }
    hub->publish(EventType::tab, tab, "", R"({"state":"opened"})");
  });
  registry.onClosed(tabClosed);
}

// The sweeper is a local, so its destructor joins it before this returns: `sweepSessions` must
// react to its stop token or shutdown hangs.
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
  // The hub is closed before the server is stopped, because event streams run on the server's
  // threads and read from the hub.
  eventHub.close();
  return server->stop();
}

}  // namespace brovik

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/base/log.h"
#include "daemon/cdp/browser.h"
#include "daemon/cdp/page.h"
#include "daemon/core/browser_address.h"
#include "daemon/core/client_sessions.h"
#include "daemon/core/command.h"
#include "daemon/core/events.h"
#include "daemon/core/metrics.h"
#include "daemon/core/tab_registry.h"
#include "daemon/http/server.h"

namespace brovik {

// What the daemon does when its browser connection is lost (-on-browser-loss).
enum class OnBrowserLoss {
  stay,      // stays up without a browser: /health answers 503 from then on
  exit,      // exits with kBrowserLossExit, for a supervisor to start it again
  reattach,  // attaches again, with backoff, as soon as a browser answers
};
inline constexpr int kBrowserLossExit = 3;

struct BrowserOptions {
  BrowserTarget target;
  OnBrowserLoss onLoss = OnBrowserLoss::stay;
};

// Where the browser link stands, for /health, /readyz and the metrics.
struct BrowserLinkState {
  bool connected = false;
  bool reattaching = false;
  uint64_t attempts = 0;  // tries since the last loss while reattaching
  uint64_t attaches = 0;  // the first attach and every reattach
  uint64_t reattaches = 0;
  uint64_t losses = 0;
};

// What running one command came to.
struct CommandOutcome {
  Response reply;
  ErrorKind failure = ErrorKind::other;  // the kind of a failed reply
  bool abandoned = false;                // the client went away: nobody reads the reply
};

// The daemon's central record: the browser connection, the tab registry and the HTTP server.
// It lives as long as the process. The registry's lock guards the tabs, their iframe contexts,
// the current tab and the history.
class Daemon {
 public:
  // Checks the browser on localhost:`browserPort` (9222 outside tests), attaches to it and builds
  // the server for "host:port". Does not listen yet. `actions` holds every action and route it
  // serves; it must outlive the daemon.
  static Result<std::unique_ptr<Daemon>> create(const ActionTable& actions, const std::string& host,
                                                long long port, bool debug,
                                                int browserPort = kBrowserPort);
  // The same with the browser `browser` names, and what to do when it is lost.
  static Result<std::unique_ptr<Daemon>> create(const ActionTable& actions, const std::string& host,
                                                long long port, bool debug,
                                                const BrowserOptions& browser);
  ~Daemon();

  // Serves on the calling thread until `stop`; the result is never empty: the listen failure,
  // or "http: Server closed" after `stop`.
  Error start();
  Status stop();
  // The port the server is bound to once serving (tests listen on port 0).
  int boundPort() const { return server->boundPort(); }
  // Names this daemon in the X-Brovik-Instance field of every reply (-instance) and trusts the
  // address's host as a Host name. Before start.
  void setInstance(const std::string& address);
  // More names the daemon is reached under (-allow-hosts), trusted as Host. Before start.
  void allowHosts(const std::vector<std::string>& names);

  template <class... Args>
  void debugLog(fmt::format_string<Args...> format, Args&&... args) const {
    if (debug) logDebug(fmt::format(format, std::forward<Args>(args)...));
  }

  // ---- tab resolution (tab_resolution.cpp) ----
  // Each works in the registry view of the command's session (Params::session).
  // The tab an action works on, by its declared TabUse, from its `tab` parameter: getTab for
  // makesCurrent and registers, registeredTab for registeredOnly.
  Result<cdp::Page> resolveTab(const Params& params);
  // The `tab` parameter, else the view's current tab.
  Result<std::string> getTabID(const Params& params);
  Result<cdp::Page> getTab(const std::string& view, const std::string& tabID);
  // Registered tabs only; changes neither the current tab nor the history.
  Result<cdp::Page> registeredTab(const std::string& view, const std::string& tabID);
  // The presence test: the tab parameter or the view's current tab must be non-empty.
  Status requireTab(const Params& params);
  Result<cdp::Page> findPageByID(const std::string& tabID);

  // What a module keeps for as long as the daemon lives (the console capture's messages): made
  // by `make` on the first call, the same object afterwards.
  template <class T, class Make>
  std::shared_ptr<T> moduleState(Make make) {
    std::lock_guard lock(moduleStatesMutex);
    auto& slot = moduleStates[std::type_index(typeid(T))];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }
  // The action table the daemon serves.
  const ActionTable& actions() const { return *actionTable; }
  bool debugging() const { return debug; }

  // ---- the command endpoint (command_endpoint.cpp) ----
  void handleCommand(HttpRequest& request, HttpResponse& response);
  // Runs the action `name` with `params` (already in their session) as /command does, stopping
  // at the next browser call once `clientGone` says true. Every caller of an action goes
  // through here.
  CommandOutcome runCommand(const std::string& name, Params& params,
                            const std::function<bool()>& clientGone);
  // Refuses requests from foreign origins and hosts before they reach a route.
  bool checkRequestOrigin(HttpRequest& request, HttpResponse& response);
  // With a token set (requireToken), refuses a request on a TCP socket that does not carry it.
  bool checkAccessToken(HttpRequest& request, HttpResponse& response);
  // From -token-file: every request on a TCP socket must carry it; Unix sockets are left to
  // their file permissions. Set before start.
  void requireToken(std::string token) { accessToken = std::move(token); }
  // The file mode of the socket of "-listen unix:PATH". Set before start.
  void setSocketMode(mode_t mode) { server->setSocketMode(mode); }

  // ---- drain on shutdown ----
  // From now on every route but /health, /status, /readyz and /metrics refuses new requests
  // with 503, Retry-After: `retryAfter` and kind "draining"; requests already in flight go on.
  void beginDrain(std::chrono::seconds retryAfter);
  bool draining() const { return draining_.load(); }
  // Requests being served on the routes a drain refuses, except the event streams (GET
  // /events, GET /mcp), which only end with their client: what a drain waits for.
  int inFlight() const { return inFlight_.load(); }
  // Serves one request on `path` with `handler` under the drain rule above.
  void serveDrainable(std::string_view path, HttpRequest& request, HttpResponse& response,
                      const std::function<void()>& handler);

  // ---- client sessions (session_views.cpp) ----
  // The registry view a request works in: the shared one without X-Brovik-Session, else that
  // session's, opened (plain) when it does not exist. Closes expired sessions first. Nullopt
  // when it refused the request (400 for a bad name, 429 past the bound).
  std::optional<std::string> enterSession(HttpRequest& request, HttpResponse& response);
  // Forgets the session's view; an isolated one's tabs and browser context are closed.
  Status closeSession(const ClientSession& session);
  void closeExpiredSessions();
  // Also run by the sweeper, after closeExpiredSessions: a module's own expiry (MCP sessions).
  void addSweep(std::function<void()> sweep);
  // Closes expired sessions every so often (a quarter of the idle time, at most 30 s) until
  // `stop`: one thread for all sessions, run by start() while it serves.
  void sweepSessions(std::stop_token stop);
  // The browser context new tabs of the view open in ("" for the default one).
  std::string browserContextOf(const std::string& view) const;
  ClientSessions& clientSessions() { return sessions; }

  // The tab registry, for modules that keep state per tab (TabRegistry::onClosed).
  TabRegistry& tabRegistry() { return registry; }
  // The DevTools client: the modules create and close pages and read targets through it; tests
  // look at what the connection keeps.
  cdp::Browser& browserClient() { return *browser; }
  // The event stream's records (GET /events); sources publish into it.
  EventHub& events() { return eventHub; }
  // What GET /metrics shows; the modules count into it.
  Metrics& metrics() { return *metricsSet; }
  HttpServer& httpServer() { return *server; }

  // ---- the browser link (browser_link.cpp) ----
  BrowserLinkState browserLink() const;
  OnBrowserLoss onBrowserLoss() const { return browserOptions.onLoss; }
  // Run after each reattach, once the tabs of the lost browser are forgotten: a module sets up
  // again what it keeps in the browser (the download directory).
  void onReattach(std::function<void()> hook);
  // Why the daemon is not ready (GET /readyz); empty when it is. The browser's answer to a
  // bounded probe is kept for a second, so frequent asks cost little.
  std::vector<std::string> unreadiness();

  // The operations of the actions live in their modules (daemon/actions/), as functions over
  // the daemon; it knows none of them.

 private:
  Daemon() = default;
  // runCommand's work, for the action `name` found (null when none has it).
  CommandOutcome runAction(const Action* action, const std::string& name, Params& params,
                           const std::function<bool()>& clientGone);
  // The command's line under -log-commands (log.h: logCommand).
  void logCommandLine(const std::string& name, const Params& params, const CommandOutcome& outcome,
                      double ms);
  // Tells the event hub of navigations, loads and tabs that join or leave the registry.
  void publishPageEvents();
  // Follows the current browser connection's loss, by the -on-browser-loss policy.
  void watchBrowser();
  // Attaches again after each loss until `stop` (-on-browser-loss reattach).
  void reattachLoop(std::stop_token stop);
  // Forgets the tabs and browser contexts of the lost browser.
  void forgetLostBrowser();
  // The bounded probe of the browser readiness asks (empty when it answered).
  std::string probeBrowser();

  std::unique_ptr<cdp::Browser> browser;
  TabRegistry registry;
  ClientSessions sessions;
  const ActionTable* actionTable = nullptr;
  std::mutex sweepsMutex;
  std::vector<std::function<void()>> sweeps;
  std::mutex moduleStatesMutex;
  std::map<std::type_index, std::shared_ptr<void>> moduleStates;
  bool debug = false;
  std::unique_ptr<Metrics> metricsSet;
  EventHub eventHub;  // before the server: streams use it until their threads end
  std::unique_ptr<HttpServer> server;
  std::string listenHost;   // the -listen host, trusted by the origin checks
  std::string accessToken;  // "" when none is asked for
  std::atomic<bool> draining_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<long long> retryAfter_{0};
  std::vector<std::string> ownNames;  // -instance and -allow-hosts: trusted as Host

  BrowserOptions browserOptions;
  struct Link;  // shared with the connection's loss callback, which may outlive the daemon
  std::shared_ptr<Link> link;
  std::shared_ptr<cdp::Subscription> lossWatch;
  std::mutex reattachHooksMutex;
  std::vector<std::function<void()>> reattachHooks;
  std::mutex probeMutex;  // one probe at a time; guards the cached answer
  std::chrono::steady_clock::time_point probedAt;
  std::string probeFailure;
  std::jthread reattacher;  // last: it stops and is joined before anything it uses goes
};

// A plain-text refusal of a request (status and text), naming its kind in X-Brovik-Error-Kind.
void refuse(HttpResponse& response, unsigned status, std::string_view text, ErrorKind kind,
            const HttpResponse::Headers& headers = {});

// Whether the browser accepts a TCP connection on localhost:port within 2 seconds.
inline bool checkChromeRunning(int port) { return checkChromeRunning("localhost", port); }
// Whether GET /json/version on localhost:port answers 200.
inline bool checkChromeDevTools(int port) { return checkChromeDevTools("localhost", port); }

}  // namespace brovik

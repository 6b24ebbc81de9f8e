#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/base/log.h"
#include "daemon/cdp/browser.h"
#include "daemon/cdp/page.h"
#include "daemon/core/client_sessions.h"
#include "daemon/core/command.h"
#include "daemon/core/events.h"
#include "daemon/core/tab_registry.h"
#include "daemon/http/server.h"

namespace brovik {

inline constexpr int kBrowserPort = 9222;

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
  // Checks the browser on `browserPort` (9222 outside tests), attaches to it and builds the
  // server for "host:port". Does not listen yet. With `browserOwner` (-browser-owner) it attaches
  // only to a port held by that user.
  // `actions` holds every action and route it serves; it must outlive the daemon.
  static Result<std::unique_ptr<Daemon>> create(const ActionTable& actions, const std::string& host,
                                                long long port, bool debug,
                                                int browserPort = kBrowserPort,
                                                const std::string& browserOwner = {});

  // Serves on the calling thread until `stop`; the result is never empty: the listen failure,
  // or "http: Server closed" after `stop`.
  Error start();
  Status stop();
  // The port the server is bound to once serving (tests listen on port 0).
  int boundPort() const { return server->boundPort(); }

  template <class... Args>
  void debugLog(fmt::format_string<Args...> format, Args&&... args) const {
    if (debug) logLine("[DEBUG] " + fmt::format(format, std::forward<Args>(args)...));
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

  // The operations of the actions live in their modules (daemon/actions/), as functions over
  // the daemon; it knows none of them.

 private:
  Daemon() = default;
  // Tells the event hub of navigations, loads and tabs that join or leave the registry.
  void publishPageEvents();

  std::unique_ptr<cdp::Browser> browser;
  TabRegistry registry;
  ClientSessions sessions;
  const ActionTable* actionTable = nullptr;
  std::mutex sweepsMutex;
  std::vector<std::function<void()>> sweeps;
  std::mutex moduleStatesMutex;
  std::map<std::type_index, std::shared_ptr<void>> moduleStates;
  bool debug = false;
  EventHub eventHub;  // before the server: streams use it until their threads end
  std::unique_ptr<HttpServer> server;
  std::string listenHost;  // the -listen value, trusted by the origin checks
};

// A plain-text refusal of a request (status and text), naming its kind in X-Brovik-Error-Kind.
void refuse(HttpResponse& response, unsigned status, std::string_view text, ErrorKind kind);

// Whether the browser accepts a TCP connection on localhost:port within 2 seconds.
bool checkChromeRunning(int port);
// Whether GET /json/version on localhost:port answers 200.
bool checkChromeDevTools(int port);

}  // namespace brovik

// Client sessions as the daemon serves them: which registry view a request works in, and the
// browser work of closing a session.
#include <algorithm>
#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>

#include "daemon/core/daemon.h"

namespace brovik {

namespace {

// Closing a session waits this long at most for each browser call.
constexpr auto kCloseLimit = std::chrono::seconds(5);

}  // namespace

// Returns the name of the registry view to work in. On nullopt the response already holds the
// refusal, so the caller must stop there.
std::optional<std::string> Daemon::enterSession(HttpRequest& request, HttpResponse& response) {
  // Expired sessions go first, so a request does not slip into one that ran out since the
  // sweeper's last pass.
  closeExpiredSessions();
  if (!request.hasHeader(kSessionHeader)) return kSharedView;
  std::string name(request.header(kSessionHeader));
  if (!validSessionName(name)) {
    refuse(response, 400, invalidSessionNameText(name), ErrorKind::invalidArgument);
    return std::nullopt;
  }
  auto session = sessions.use(name, ClientSession::Clock::now());
  if (!session) {
    metricsSet->refused(Refusal::sessionLimit);
    refuse(response, 429, session.error().message, session.error().kind);
    return std::nullopt;
  }
  return name;
}

// Only a failure to dispose of the context is reported; the view is dropped in either case. A
// session that is not isolated keeps its tabs open.
Status Daemon::closeSession(const ClientSession& session) {
  Status result;
  if (session.isolated) {
    // The registry forgets the context's tabs first; disposing of the context closes them.
    auto deadline = cdp::Deadline::in(kCloseLimit);
    if (auto targets = browser->call("Target.getTargets", {}, deadline)) {
      if (auto* infos = targets->if_contains("targetInfos"); infos && infos->is_array())
        for (const auto& info : infos->as_array()) {
          const auto* fields = info.if_object();
          if (!fields) continue;
          const auto* context = fields->if_contains("browserContextId");
          const auto* id = fields->if_contains("targetId");
          if (!context || !id || !context->is_string() || !id->is_string()) continue;
          if (context->as_string() != session.browserContext) continue;
          // Locked anew for each tab, so the registry stays free during the browser calls.
          auto lock = registry.lock();
          registry.remove(lock, std::string(id->as_string()));
        }
    }
    auto disposed = browser->call("Target.disposeBrowserContext",
                                  {{"browserContextId", session.browserContext}}, deadline);
    if (!disposed)
      result =
          fail(wrap(fmt::format("failed to close the browser context of session {}", session.name),
                    disposed.error()));
  }
  auto lock = registry.lock();
  registry.dropView(lock, session.name);
  debugLog("Closed session {}", session.name);
  return result;
}

void Daemon::closeExpiredSessions() {
  for (const auto& session : sessions.takeExpired(ClientSession::Clock::now())) {
    if (auto closed = closeSession(session); !closed)
      logf("Expired session {}: {}", session.name, closed.error().message);
  }
}

void Daemon::sweepSessions(std::stop_token stop) {
  using namespace std::chrono;
  // Guards no data: the wait below needs a lock to work with the stop token.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    // A quarter of the idle limit, within bounds: 1 minute gives 15 seconds, 10 minutes give 30
    // seconds instead of 150, and 100 ms gives 50 ms instead of 25.
    auto every = std::clamp(duration_cast<milliseconds>(sessions.limits().idle / 4),
                            milliseconds(50), milliseconds(seconds(30)));
    // The predicate is always false, so only the time limit or a stop request ends the wait.
    wake.wait_for(lock, stop, every, [] { return false; });
    if (stop.stop_requested()) break;
    closeExpiredSessions();
    std::vector<std::function<void()>> more;
    {
      std::lock_guard guard(sweepsMutex);
      // Copied so that the sweeps run without the mutex and may call addSweep() themselves.
      more = sweeps;
    }
    for (const auto& sweep : more) sweep();
  }
}

// The sweep runs on the sweeper's thread, so a slow one delays the expiry of sessions.
void Daemon::addSweep(std::function<void()> sweep) {
  std::lock_guard guard(sweepsMutex);
  sweeps.push_back(std::move(sweep));
}

// Empty when the view has no browser context of its own or its session is gone.
std::string Daemon::browserContextOf(const std::string& view) const {
  if (view.empty()) return {};
  auto session = sessions.find(view);
  return session ? session->browserContext : std::string();
}

}  // namespace brovik

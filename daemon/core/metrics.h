#pragma once

// The daemon's metrics, served at GET /metrics: commands by action and outcome with their
// durations, the browser connection, tabs and sessions, HTTP connections, file transfers, and
// drain and readiness. What changes as commands run is counted here as it happens (atomics);
// what the daemon holds anyway (tabs, sessions, streams) is read when a scrape comes.
//
// Labels come only from fixed sets: action names of the table, error kind names, refusal
// reasons. Tab ids, URLs and session names never become labels.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/base/metrics.h"
#include "daemon/http/server.h"

namespace brovik {

struct Action;
class ActionTable;

// Why a connection or a request was turned away, the `reason` of
// brovik_http_connections_refused_total. Add a reason here and to refusalName().
enum class Refusal {
  connectionLimit,   // the server had as many connections open as it takes (503)
  threadLimit,       // no thread could be started for the connection (503)
  headerTooLarge,    // a request header over the server's limit (431)
  headerTimeout,     // a request header that did not come in time (408)
  forbidden,         // a foreign Origin or Host (403)
  sessionLimit,      // a new client session would pass -max-sessions (429)
  mcpSessionLimit,   // a new MCP session would pass -max-mcp-sessions (429)
  eventStreamLimit,  // as many event streams as -max-event-streams were open (503)
  draining,          // a new request while the daemon drains before it stops (503)
  unauthorized,      // a TCP request without the -token-file token (401)
};
inline constexpr size_t kRefusals = static_cast<size_t>(Refusal::unauthorized) + 1;
std::string_view refusalName(Refusal reason);

// What a scrape reads from the daemon when it comes.
struct MetricsReadings {
  bool browserConnected = false;
  uint64_t browserAttaches = 0;  // the first attach at start-up and every reattach
  uint64_t browserReattaches = 0;
  uint64_t browserLosses = 0;
  bool draining = false;
  bool ready = false;  // attached and not draining (GET /readyz also probes the browser)
  size_t tabs = 0;
  size_t sessions = 0;
  size_t mcpSessions = 0;
  size_t eventStreams = 0;
  uint64_t eventsDropped = 0;
  size_t connectionsOpen = 0;
  uint64_t connectionsTotal = 0;
};

class Metrics {
 public:
  // The action label of a command whose name no action has.
  static constexpr std::string_view kUnknownAction = "unknown";

  explicit Metrics(const ActionTable& actions);
  ~Metrics();

  // One command that ran for `took`: `action` is null for an unknown name, `failure` empty
  // when it succeeded.
  void recordCommand(const Action* action, std::optional<ErrorKind> failure,
                     std::chrono::nanoseconds took);
  // Commands running now: up while one runs.
  Gauge& commandsInFlight() { return inFlight_; }

  void refused(Refusal reason) { refused_[static_cast<size_t>(reason)].add(); }
  // The HTTP server's own refusals, as reasons of the same count.
  void refused(HttpRefusal reason);
  // Bytes of files that /upload received and /download sent in full.
  void uploaded(uint64_t bytes) { uploadBytes_.add(bytes); }
  void downloaded(uint64_t bytes) { downloadBytes_.add(bytes); }

  // Every family in the text format, with the readings taken for this scrape.
  std::string render(const MetricsReadings& readings) const;

 private:
  struct Row;
  // One row per action, sorted by name, and a last one for unknown names.
  std::vector<std::string> names_;
  std::unique_ptr<Row[]> rows_;
  std::unordered_map<const Action*, size_t> rowOf_;

  Gauge inFlight_;
  Counter refused_[kRefusals];
  Counter uploadBytes_, downloadBytes_;
};

// GET /metrics.
void registerMetricsRoutes(ActionTable& table);

}  // namespace brovik

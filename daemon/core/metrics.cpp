/*
 * Counts commands, refusals and transferred bytes as they happen, and turns them into one
 * Prometheus text reply together with readings taken from the daemon. The action table fixes the
 * rows when Metrics is built, so recordCommand() only has to find an index and add to that row's
 * counters. A GET /metrics request reaches handleMetrics(), which lets readNow() gather the
 * daemon's state and hands the result to render(). Names and rows share one index, and the last
 * index belongs to commands whose action is not known.
 */
#include "daemon/core/metrics.h"

#include <map>

#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/mcp/server.h"

namespace brovik {

namespace {

// Error kinds by value; the outcome label is the kind's name, which some kinds share.
constexpr size_t kKinds = static_cast<size_t>(ErrorKind::sessionLimit) + 1;

using Type = MetricsText::Type;

}  // namespace

// render() calls this for each value from 0 to kRefusals - 1 by casting. kRefusals is computed
// from unauthorized, so an enumerator placed after that one must also move the constant, or
// refused_ would be indexed past its end.
std::string_view refusalName(Refusal reason) {
  switch (reason) {
    case Refusal::connectionLimit:
      return "connection-limit";
    case Refusal::threadLimit:
      return "thread-limit";
    case Refusal::headerTooLarge:
      return "header-too-large";
    case Refusal::headerTimeout:
      return "header-timeout";
    case Refusal::forbidden:
      return "forbidden";
    case Refusal::sessionLimit:
      return "session-limit";
    case Refusal::mcpSessionLimit:
      return "mcp-session-limit";
    case Refusal::eventStreamLimit:
      return "event-stream-limit";
    case Refusal::draining:
      return "draining";
    case Refusal::unauthorized:
      return "unauthorized";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "other";
}

struct Metrics::Row {
  Counter ok;
  // Indexed by the numeric value of ErrorKind. kKinds is taken from sessionLimit, so that kind has
  // to keep the highest value of the enumeration.
  Counter failed[kKinds];
  DurationHistogram duration;
};

// Actions are keyed by address, so a row is found only while the table keeps the same Action
// objects in place. An action added to the table after this runs has no row of its own and is
// counted under the unknown name.
Metrics::Metrics(const ActionTable& actions) : names_(actions.names()) {
  rows_ = std::make_unique<Row[]>(names_.size() + 1);
  // Runs before kUnknownAction is appended, so the index of each name here is also that of its row
  // and the extra last row has no pointer leading to it.
  for (size_t i = 0; i < names_.size(); ++i) rowOf_[actions.find(names_[i])] = i;
  names_.emplace_back(kUnknownAction);
}

// Defined here because destroying the array behind rows_ needs the complete Row, which the header
// only declares.
Metrics::~Metrics() = default;

// Translates by name instead of casting, so the two enumerations need not share their numeric
// values.
void Metrics::refused(HttpRefusal reason) {
  switch (reason) {
    case HttpRefusal::connectionLimit:
      return refused(Refusal::connectionLimit);
    case HttpRefusal::threadLimit:
      return refused(Refusal::threadLimit);
    case HttpRefusal::headerTooLarge:
      return refused(Refusal::headerTooLarge);
    case HttpRefusal::headerTimeout:
      return refused(Refusal::headerTimeout);
  }
}

// Adds to exactly one outcome counter and to the duration histogram, whether the command succeeded
// or not.
void Metrics::recordCommand(const Action* action, std::optional<ErrorKind> failure,
                            std::chrono::nanoseconds took) {
  // Starts at the last row and moves only when the action is found. With three actions names_
  // holds four entries, so a null action counts in row 3.
  size_t index = names_.size() - 1;
  if (action)
    if (auto it = rowOf_.find(action); it != rowOf_.end()) index = it->second;
  Row& row = rows_[index];
  if (failure)
    row.failed[static_cast<size_t>(*failure)].add();
  else
    row.ok.add();
  row.duration.observe(took);
}

std::string Metrics::render(const MetricsReadings& r) const {
  MetricsText out;
  auto one = [&](std::string_view name, Type type, std::string_view help, auto value) {
    out.family(name, type, help);
    out.sample(name, {}, value);
  };

  // Series of an action appear once it has run; those of an outcome once it has happened.
  out.family("brovik_commands_total", Type::counter,
             "Commands run, by action and outcome (\"ok\" or the error kind).");
  for (size_t i = 0; i < names_.size(); ++i) {
    const Row& row = rows_[i];
    // Adds up the kinds that share a name. Two such kinds with counts 2 and 3 give one sample of
    // 5, where writing them separately would repeat the same series with the same labels.
    std::map<std::string_view, uint64_t> outcomes;
    if (uint64_t n = row.ok.value()) outcomes["ok"] = n;
    for (size_t k = 0; k < kKinds; ++k)
      if (uint64_t n = row.failed[k].value()) outcomes[errorKindName(ErrorKind(k))] += n;
    for (const auto& [outcome, n] : outcomes)
      out.sample("brovik_commands_total", {{"action", names_[i]}, {"outcome", outcome}}, n);
  }
  out.family("brovik_command_duration_seconds", Type::histogram,
             "How long commands took, by action.");
  for (size_t i = 0; i < names_.size(); ++i) {
    auto taken = rows_[i].duration.snapshot();
    if (taken.count() == 0) continue;
    out.histogram("brovik_command_duration_seconds", {{"action", names_[i]}}, kDurationBuckets,
                  taken.counts, taken.sum);
  }
  one("brovik_commands_in_flight", Type::gauge, "Commands running now.", inFlight_.value());

  one("brovik_browser_connected", Type::gauge,
      "Whether the connection to the browser is up (1) or lost (0).", int64_t{r.browserConnected});
  one("brovik_browser_attaches_total", Type::counter,
      "Attaches to the browser, the first one at start-up included.", r.browserAttaches);
  one("brovik_browser_reattaches_total", Type::counter,
      "Attaches to the browser after its connection was lost.", r.browserReattaches);
  one("brovik_browser_losses_total", Type::counter, "Times the browser connection was lost.",
      r.browserLosses);
  one("brovik_tabs", Type::gauge, "Tabs in the daemon's registry.", uint64_t{r.tabs});
  one("brovik_sessions", Type::gauge, "Open client sessions (X-Brovik-Session).",
      uint64_t{r.sessions});
  one("brovik_mcp_sessions", Type::gauge, "Open MCP sessions.", uint64_t{r.mcpSessions});
  one("brovik_event_streams", Type::gauge,
      "Open event streams (GET /events and MCP notification streams).", uint64_t{r.eventStreams});
  one("brovik_events_dropped_total", Type::counter,
      "Event records that streams lost because the buffer moved on before they read them.",
      r.eventsDropped);

  one("brovik_http_connections_open", Type::gauge, "HTTP connections open now.",
      uint64_t{r.connectionsOpen});
  one("brovik_http_connections_total", Type::counter,
      "HTTP connections accepted since start, those refused at once included.", r.connectionsTotal);
  out.family("brovik_http_connections_refused_total", Type::counter,
             "HTTP connections or requests turned away, by reason.");
  // Every reason is written, even at zero, unlike the series of actions.
  for (size_t i = 0; i < kRefusals; ++i)
    out.sample("brovik_http_connections_refused_total",
               {{"reason", refusalName(static_cast<Refusal>(i))}}, refused_[i].value());

  one("brovik_upload_bytes_total", Type::counter, "Bytes of files received whole by /upload.",
      uploadBytes_.value());
  one("brovik_download_bytes_total", Type::counter, "Bytes of files sent whole by /download.",
      downloadBytes_.value());
  one("brovik_draining", Type::gauge, "Whether the daemon is draining (1) before it stops.",
      int64_t{r.draining});
  one("brovik_ready", Type::gauge,
      "Whether the browser is attached and the daemon not draining (1); /readyz also probes it.",
      int64_t{r.ready});
  return std::move(out).take();
}

namespace {

// The values are read one after another, so they do not describe a single instant.
MetricsReadings readNow(Daemon& d) {
  MetricsReadings r;
  // A connection without a loss reason counts as up.
  r.browserConnected = !d.browserClient().connection()->lossReason();
  BrowserLinkState link = d.browserLink();
  r.browserAttaches = link.attaches;
  r.browserReattaches = link.reattaches;
  r.browserLosses = link.losses;
  r.draining = d.draining();
  // Has to follow the assignments of browserConnected and draining, which it reads back.
  r.ready = link.connected && r.browserConnected && !r.draining;
  {
    // The block releases the registry lock as soon as the tabs are counted, so none of the later
    // reads runs while it is held.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    r.tabs = registry.tabs(lock).size();
  }
  r.sessions = d.clientSessions().size();
  r.mcpSessions = mcpSessionCount(d);
  r.eventStreams = d.events().openStreams();
  r.eventsDropped = d.events().dropped();
  r.connectionsOpen = d.httpServer().openConnections();
  r.connectionsTotal = d.httpServer().acceptedConnections();
  return r;
}

void handleMetrics(Daemon& d, HttpRequest&, HttpResponse& response) {
  response.send(200, kMetricsContentType, d.metrics().render(readNow(d)));
}

}  // namespace

void registerMetricsRoutes(ActionTable& table) {
  table.addRoute(
      {.path = "/metrics",
       .method = "GET",
       .summary = "The daemon's metrics, in the Prometheus text format.",
       .description = R"md(```sh
curl -s localhost:8989/metrics
# # HELP brovik_commands_total Commands run, by action and outcome ("ok" or the error kind).
# # TYPE brovik_commands_total counter
# brovik_commands_total{action="open-tab",outcome="ok"} 3
# ...
```

Every metric of the daemon in the text exposition format 0.0.4, with the content type `text/plain; version=0.0.4; charset=utf-8`: commands by action and outcome (`ok`, or the kind `X-Brovik-Error-Kind` names; `unknown` is the action of a name no action has), their durations as a histogram by action (buckets from 1 ms to 60 s), commands in flight, the browser connection, tabs, sessions, event streams, HTTP connections and refusals by reason, bytes of files uploaded and downloaded, drain and readiness. The series of an action appear once it has run. Reading the metrics asks the browser nothing.)md",
       .responses = {{.status = 200, .description = "the metrics", .contentType = "text/plain"}}},
      handleMetrics);
}

}  // namespace brovik

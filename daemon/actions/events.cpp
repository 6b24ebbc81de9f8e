// GET /events: the event hub's records as Server-Sent Events, one long-lived reply per stream.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "daemon/actions/session_events.h"
#include "daemon/core/client_sessions.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/http/query.h"

namespace brovik {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting stream looks whether its client is still there: a client that goes away
// frees its stream within this.
constexpr auto kPoll = std::chrono::milliseconds(250);
// A comment line this often keeps proxies and clients from taking a quiet stream for dead.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// How soon an EventSource reconnects after the connection drops.
constexpr std::string_view kPreamble = "retry: 1000\n\n";

}  // namespace

// Seeds the set from the session's history under the registry's lock, then returns a filter that
// asks the registry again only about tabs the set doesn't hold. The filter keeps a reference to
// the daemon, so the daemon must outlive each stream that uses it. The set sits behind a shared
// pointer because a std::function can be copied, and its copies then go on sharing one set.
std::function<bool(const std::string&)> sessionTabFilter(Daemon& d, std::string session) {
  // Its tabs are those in its history; a tab it has had stays its own after it closes (its
  // "closed" record is read once the tab has left the registry).
  auto own = std::make_shared<std::set<std::string>>();
  {
    // The inner block ends the lock before the filter is built. The history is held by reference,
    // so it is copied into the set while the lock still covers it.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    const auto& used = registry.history(lock, session);
    own->insert(used.begin(), used.end());
  }
  return [&d, session = std::move(session), own](const std::string& tab) {
    // A record with an empty tab passes for every session, as does a tab already in the set;
    // neither takes the registry's lock. This lookup reads the set without a lock, so one filter
    // must not be called from two threads at once.
    if (tab.empty() || own->count(tab)) return true;
    // A tab that isn't in the set may have been opened or used by the session after the stream
    // began, so its current history decides. A refusal isn't remembered: the same tab is looked up
    // again at its next record and passes once the session has used it. The caller takes the
    // registry's lock here under whatever locks it holds itself, which matters for lock order.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    const auto& used = registry.history(lock, session);
    if (std::find(used.begin(), used.end(), tab) == used.end()) return false;
    // The size is tested before the insert, so an insert leaves at most 4097 IDs: at 4096 the new
    // one still goes in, and at 4097 the set is emptied first and then holds only the new one.
    if (own->size() > 4096) own->clear();  // bounded: a long stream of many tabs
    own->insert(tab);
    return true;
  };
}

namespace {

// Works in two phases. Up to the opening of the stream a request can still be refused with a
// status of its own, 400 for bad input or 503 at the stream limit; after startUnbounded the status
// is sent, and the only way to end is to return. Any new check that has to answer with an error
// belongs before that call.
void streamEvents(Daemon& d, HttpRequest& request, HttpResponse& response) {
  std::string_view query = request.query();
  auto types = parseEventTypes(queryValue(query, "types"));
  if (!types) return refuse(response, 400, types.error().message, ErrorKind::invalidArgument);
  EventFilter filter{.types = *types, .tab = queryValue(query, "tab")};
  constexpr auto kNetwork = static_cast<unsigned>(EventType::network);
  // Redaction is chosen by swapping one type bit for another, so the hub needs no separate flag.
  // With types=console,network and redact=false the filter asks for console and networkUnredacted.
  // Only the exact text "false" does this; any other value keeps the redacted form, and without
  // network among the types the parameter has no effect.
  if ((filter.types & kNetwork) && queryValue(query, "redact") == "false")
    filter.types = (filter.types & ~kNetwork) | static_cast<unsigned>(EventType::networkUnredacted);
  // A client session sees the tabs it has opened or used, and records of no tab.
  if (request.hasHeader(kSessionHeader)) {
    // The name is copied out of the request because the filter keeps it for as long as the stream
    // runs. It is checked before it is moved into the filter, since the refusal text still needs
    // it. A header that is present but holds an invalid name is refused, not treated as if no
    // session had been given.
    std::string session(request.header(kSessionHeader));
    if (!validSessionName(session))
      return refuse(response, 400, invalidSessionNameText(session), ErrorKind::invalidArgument);
    filter.tabVisible = sessionTabFilter(d, std::move(session));
  }
  // Clients that cannot set headers resume with the query parameter instead.
  std::string last = request.hasHeader("Last-Event-ID")
                         ? std::string(request.header("Last-Event-ID"))
                         : queryValue(query, "last-event-id");
  // Opened before any part of the reply is written, so that reaching the limit can still be
  // answered with 503 and counted in the metrics. The filter is moved away here and must not be
  // read afterwards.
  auto stream = d.events().open(std::move(filter), last);
  if (!stream) {
    d.metrics().refused(Refusal::eventStreamLimit);
    return refuse(response, 503, stream.error().message, ErrorKind::other);
  }

  HttpResponse::Headers headers{{"Content-Type", "text/event-stream"},
                                {"Cache-Control", "no-cache"},
                                {"X-Accel-Buffering", "no"}};
  // The request guard has already refused foreign origins; a local page's EventSource (another
  // port is another origin) may read the stream.
  if (request.hasHeader("Origin")) {
    // The caller's own origin is echoed instead of a wildcard, so the reply differs from one
    // origin to another; Vary tells caches not to serve one origin's reply to another.
    headers.push_back({"Access-Control-Allow-Origin", std::string(request.header("Origin"))});
    headers.push_back({"Vary", "Origin"});
  }
  // The preamble goes out at once, so the client gets its reconnect delay even when no event
  // follows for a long time. If starting the reply or this first write fails, there is nobody left
  // to stream to.
  if (!response.startUnbounded(200, headers) || !response.write(kPreamble)) return;
  auto lastWrite = Clock::now();
  for (;;) {
    // The wait has three outcomes: no value ends the stream, an empty chunk means that nothing
    // came within the poll time, and text is ready to be written as it is. Because the wait is
    // bounded by kPoll, the heartbeat and client checks below run even on a silent stream.
    auto chunk = (*stream)->next(kPoll);
    if (!chunk) return;  // the daemon is stopping
    if (!chunk->empty()) {
      if (!response.write(*chunk)) return;
      // Events restart the heartbeat clock as well, so a busy stream gets no comment lines. A
      // quiet one gets its heartbeat at the first empty poll after 15 s, which is at about 15.25 s
      // at the latest when polls take 250 ms.
      lastWrite = Clock::now();
    } else if (Clock::now() - lastWrite >= kHeartbeat) {
      if (!response.write(": heartbeat\n\n")) return;
      lastWrite = Clock::now();
    }
    // Looked at on every turn, because a stream with nothing to send makes no write that could
    // fail and reveal that the client has left.
    if (request.clientGone()) return;
  }
}

}  // namespace

// Registers the record's description and then the route that refers to it by name. The texts
// repeat values set in code: the 15 s heartbeat is kHeartbeat and the first line of the sample is
// kPreamble, so a change to either has to be made in both places.
void registerEventRoutes(ActionTable& table) {
  table.addRecord(
      {.name = "EventRecord",
       .description = "One record of `GET /events`, the `data:` line of one Server-Sent Event.",
       .fields = {
           {"id", "string", false,
            R"md(`<start>-<seq>`: `<start>` names this run of the daemon, `<seq>` counts from 1; the same as the event's `id:` line. `""` for a `gap`)md"},
           {"time", "string", false,
            "when the daemon published it: RFC 3339 with fractional seconds and the local offset"},
           {"tab", "string", false, R"md(the tab's ID, "" for a `gap`)md"},
           {"frame", "string", false,
            R"md(the frame's ID for `navigation`, `load` and `dialog` (the tab's own frame has the tab's ID), "" otherwise)md"},
           {"type", "string", false,
            R"md("console", "dialog", "navigation", "load", "tab", "download" or "gap")md"},
           {"data", "any", false,
            R"md(per type: `console` a [`ConsoleLog`](#record-consolelog) as `console-logs` gives it; `navigation` `{"url","main","same_document"}`; `load` `{"url","main"}`; `tab` `{"state":"opened"|"closed"}`, and with `-on-browser-loss reattach` `{"state":"browser-lost","reason":"..."}` and `{"state":"browser-attached"}` with tab ""; `dialog` a [`Dialog`](#record-dialog) with `"state":"opened"`, or a [`ClosedDialog`](#record-closeddialog) with `"state":"closed"`; `network` a [`NetworkRequest`](#record-networkrequest) with `request_headers` and `response_headers`; `gap` `{"lost":N}`)md"}}});
  table.addRoute(
      {.path = "/events",
       .method = "GET",
       .summary = "What happens in the tabs, as it happens (Server-Sent Events).",
       .description =
           R"md(A stream of Server-Sent Events, one per record, written as they come: console messages of the tabs `open-tab` opened, navigations and load events of every frame of the tabs the daemon attached, tabs joining (`open-tab`, or a tab found by ID) and leaving (`close-tab`, or closed outside the daemon: once per tab), and JavaScript dialogs opening and closing on those tabs (those a dialog policy answers too). Downloads of every tab, as they start and as they end, are `download` records: `guid`, `url`, `suggested_name`, `state` ("in-progress", "completed" or "canceled"), `path`, `received_bytes`, `total_bytes`, and `error` when a complete file could not be named (see [Downloads](#downloads)). Requests that finished or failed come as `network` records, only to a stream whose `types` names `network` (an empty `types` leaves them out), with the values of the Cookie, Set-Cookie, Authorization and Proxy-Authorization headers replaced by `[redacted]` unless `redact` is "false".

```sh
curl -sN 'localhost:8989/events?types=console,navigation'
# retry: 1000
#
# id: 5f2c9a1e-7
# data: {"id":"5f2c9a1e-7","time":"2026-12-20T15:02:11.483Z","tab":"6C3F...","frame":"","type":"console","data":{"level":"log","message":"ready","timestamp":"2026-12-20T15:02:11.483Z","source":""}}
```

Each event has an `id:` line and one `data:` line holding an [`EventRecord`](#record-eventrecord); no `event:` line, so an `EventSource` gets them all in `onmessage`. The reply has `Content-Type: text/event-stream`, `Cache-Control: no-cache` and `X-Accel-Buffering: no`, no length, and ends only when the client or the daemon goes; a comment line (`: heartbeat`) comes after every 15 s without an event. A request with an `Origin` (a local page's `EventSource`) gets it back in `Access-Control-Allow-Origin`; foreign origins are refused as on every route.

The daemon keeps the newest 10,000 records, at most 16 MiB of them. A stream that names the last record it saw, in the `Last-Event-ID` header (an `EventSource` sends it when it reconnects) or the `last-event-id` parameter, gets every held record after it, then the new ones; without, only new ones. An id of another run of the daemon counts as older than every held record. When records the stream should have had are no longer held (it asked for an old id, or read too slowly while the buffer moved on), a `gap` record comes first, with `id` `""` and no `id:` line, saying how many records (of any type) it lost; the stream then goes on from the oldest held. A slow stream loses only its own records: it costs the daemon no memory beyond the shared buffer.)md",
       .query = {{.name = "types",
                  .description = "a comma-separated list of the types to send: console, dialog, "
                                 "navigation, load, tab, download, network; empty for all but network"},
                 {.name = "tab", .description = "only this tab's records; empty for every tab"},
                 {.name = "redact",
                  .description = R"md("false" sends the sensitive headers of `network` records as they were)md"},
                 {.name = "last-event-id",
                  .description = "the id to resume after, for clients that cannot set the "
                                 "`Last-Event-ID` header (the header wins)"}},
       .headers = {{std::string(kSessionHeader),
                    "a client session's name: only the records of the tabs that session has "
                    "opened or made current, and those of no tab"}},
       .responses =
           {{.status = 200,
             .description = "the stream, until the client or the daemon goes",
             .contentType = "text/event-stream",
             .data = "EventRecord"},
            {.status = 400,
             .description =
                 R"md(unknown event type "<type>" (known: console, dialog, navigation, load, tab, download, network))md",
             .contentType = "text/plain",
             .when = "`types` names a type the daemon does not know"},
            {.status = 503,
             .description = "too many event streams: at most <n> may be open at once "
                            "(see -max-event-streams)",
             .contentType = "text/plain",
             .when = "as many streams as `-max-event-streams` (default 32) are open"}}},
      streamEvents);
}

}  // namespace brovik

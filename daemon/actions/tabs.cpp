// Opening and closing tabs, and the /status and /health reports. (Resolving a tab parameter,
// the current tab and its history are the daemon's: core/tab_resolution.cpp.)
#include <boost/json.hpp>

#include "daemon/actions/console.h"
#include "daemon/base/json_writer.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// Browser calls made while the registry is held are bounded, so a stalled browser cannot hold
// the registry (and every command that resolves a tab) for long.
constexpr auto kStatusLimit = std::chrono::seconds(5);

// The new tab is registered and its console capture started before the registry is let go.
Result<Data> openTab(Daemon& d, const Params& p) {
  int timeout = p.integer("timeout");
  d.debugLog("Opening new tab with timeout: {}", timeout);
  TabRegistry& registry = d.tabRegistry();
  auto lock = registry.lock();
  d.debugLog("Using timeout context: {} seconds", timeout);
  auto page = runAction(timeout, "opening tab", [&](const cdp::Deadline& deadline) {
    return d.browserClient().createPage(deadline, d.browserContextOf(p.session()));
  });
  if (!page) {
    if (page.error().is(ErrorKind::timedOut)) return fail(page.error());
    return fail(wrap("failed to create new tab", page.error()));
  }
  registry.add(lock, p.session(), *page);
  startConsoleCapture(d, page->targetId(), *page);
  return Data(json::value(page->targetId()));
}

Result<Data> closeTab(Daemon& d, const Params& p) {
  auto id = d.getTabID(p);
  if (!id) return fail(id.error());

  std::optional<cdp::Page> page;
  {
    auto lock = d.tabRegistry().lock();
    // A dialog waiting for the client holds the page: the tab stays, and the command says why.
    if (auto shown = d.tabRegistry().registered(lock, kSharedView, *id);
        shown && shown->state()->tracker)
      if (auto why = shown->state()->tracker->dialogBlock()) return fail(*why);
    page = d.tabRegistry().remove(lock, *id);
  }
  if (!page) {
    auto found = d.findPageByID(*id);
    if (!found && found.error().is(ErrorKind::noSuchTab)) return Data();  // nothing to close
    // A page that would not attach is still open: saying it closed would be false.
    if (!found) return fail(found.error());
    page = std::move(*found);
  }

  auto closed = runAction(p.integer("timeout"), "closing tab", [&](const cdp::Deadline& deadline) {
    return d.browserClient().closePage(*page, deadline);
  });
  if (!closed && closed.error().is(ErrorKind::timedOut)) return fail(closed.error());
  // The page's leave-page prompt kept the tab open: waiting for the client, or dismissed.
  if (!closed && closed.error().is(ErrorKind::dialogOpen)) return fail(closed.error());
  if (!closed && closed.error().is(ErrorKind::leaveCancelled))
    return failf(ErrorKind::leaveCancelled, "the tab {} was not closed: {}", *id,
                 closed.error().message);
  if (!closed)
    printLine(fmt::format("Warning: failed to close tab {}: {}", *id, closed.error().message));
  return Data();
}

// The calling session's tabs, least recently used first.
Result<Data> listTabs(Daemon& d, const Params& p) {
  auto deadline = cdp::Deadline::in(std::chrono::seconds(p.integer("timeout")));
  TabRegistry& registry = d.tabRegistry();
  auto lock = registry.lock();
  const std::string& current = registry.current(lock, p.session());
  json::array tabs;
  for (const auto& id : registry.history(lock, p.session())) {
    auto info = d.browserClient().targetInfo(id, deadline);
    tabs.push_back(json::object{{"id", id},
                                {"url", info ? info->url : "<unavailable>"},
                                {"title", info ? info->title : ""},
                                {"current", id == current}});
  }
  return Data(json::value(std::move(tabs)));
}

void handleStatus(Daemon& d, HttpRequest& request, HttpResponse& response) {
  auto view = d.enterSession(request, response);
  if (!view) return;
  json::object report;
  {
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    auto deadline = cdp::Deadline::in(kStatusLimit);
    json::object urls;
    const auto& tabs = registry.tabs(lock);
    for (const auto& [id, page] : tabs) {
      auto info = d.browserClient().targetInfo(page.targetId(), deadline);
      urls[id] = info ? info->url : "<unavailable>";
    }
    json::array history;
    for (const auto& id : registry.history(lock, *view)) history.emplace_back(id);
    report["current_tab"] = registry.current(lock, *view);
    report["status"] = "running";
    report["tab_count"] = tabs.size();
    report["tab_history"] = std::move(history);
    report["tabs"] = std::move(urls);
  }
  Response reply{true, json::value(std::move(report)), ""};
  response.send(200, "application/json", reply.body());
}

// Whether the browser connection is still up, without asking the browser anything.
void handleHealth(Daemon& d, HttpRequest&, HttpResponse& response) {
  if (auto lost = d.browserClient().connection()->lossReason()) {
    Data state;
    if (d.onBrowserLoss() == OnBrowserLoss::reattach)
      state = json::value(
          json::object{{"browser", "reattaching"}, {"attempts", d.browserLink().attempts}});
    response.send(503, "application/json", Response{false, std::move(state), lost->message}.body());
    return;
  }
  Response reply{true, json::value(json::object{{"browser", "connected"}}), ""};
  response.send(200, "application/json", reply.body());
}

// Whether the daemon should get requests: attached to a browser that answers, not draining.
void handleReady(Daemon& d, HttpRequest&, HttpResponse& response) {
  auto reasons = d.unreadiness();
  if (reasons.empty()) return response.send(200, "application/json", "{\"ready\":true}\n");
  json::array listed(reasons.begin(), reasons.end());
  response.send(
      503, "application/json",
      json::serialize(json::object{{"ready", false}, {"reasons", std::move(listed)}}) + "\n");
}

}  // namespace

void registerTabActions(ActionTable& table) {
  table.addRecord(
      {.name = "StatusReport",
       .description = "The `data` of `GET /status`; keys in sorted order.",
       .fields = {{"current_tab", "string", false, R"md(the current tab's ID, or "")md"},
                  {"status", "string", false, R"md(always "running")md"},
                  {"tab_count", "integer", false, "number of registered tabs"},
                  {"tab_history", "list<string>", false,
                   "tab IDs, least recently used first; [] when empty"},
                  {"tabs", "map<string,string>", false,
                   "each registered tab ID to its current URL, or `<unavailable>`"}}});
  table.addRoute(
      {.path = "/status",
       .method = "GET",
       .summary = "The registered tabs, the current tab and the history.",
       .description = R"md(```sh
curl -s localhost:8989/status
# {"success":true,"data":{"current_tab":"6C3F...","status":"running","tab_count":1,"tab_history":["6C3F..."],"tabs":{"6C3F...":"https://example.org/"}}}
```

The daemon asks the browser for each tab's URL; a tab the browser cannot report (for example one you closed by hand) shows `<unavailable>`.)md",
       .headers = {{std::string(kSessionHeader),
                    "the session whose current tab and history to show (opened like on "
                    "`/command`); `tabs` and `tab_count` are every registered tab all the same"}},
       .responses = withSessionRefusals(
           {{.status = 200, .description = "the status report", .data = "StatusReport"}})},
      handleStatus);
  table.addRoute(
      {.path = "/health",
       .method = "GET",
       .summary = "Whether the daemon's connection to the browser is up.",
       .description = R"md(```sh
curl -s localhost:8989/health
# {"success":true,"data":{"browser":"connected"}}
```

Whether the daemon's connection to the browser is up, without asking the browser anything.)md",
       .responses =
           {{.status = 200,
             .description =
                 R"md(the browser connection is up: `data` is `{"browser":"connected"}`)md",
             .data = "map<string,string>"},
            {.status = 503,
             .description = "the connection is lost: `error` is `browser connection "
                            "closed: <cause>`; with `-on-browser-loss reattach`, while the daemon "
                            "tries to attach again, `data` is "
                            "`{\"browser\":\"reattaching\",\"attempts\":N}`"}}},
      handleHealth);
  table.addRecord(
      {.name = "Readiness",
       .description = "The body of `GET /readyz`.",
       .fields = {
           {"ready", "boolean", false, "whether the daemon should get requests"},
           {"reasons", "list<string>", true,
            R"md(why not, when not: "browser not attached", "browser does not answer within 2s", "draining")md"}}});
  table.addRoute({.path = "/readyz",
                  .method = "GET",
                  .summary = "Whether the daemon should get requests now.",
                  .description = R"md(```sh
curl -s localhost:8989/readyz
# {"ready":true}
```

Ready means attached to a browser that answers `Browser.getVersion` within 2 s, and not draining. The browser's answer is kept for a second, so a load balancer may ask often; a browser that is frozen gives 503 within about 2 s, never a request that hangs. Unlike `/health`, which only looks at the connection, this asks the browser.)md",
                  .responses = {{.status = 200,
                                 .description = R"md(`{"ready":true}`)md",
                                 .data = "Readiness",
                                 .envelope = false},
                                {.status = 503,
                                 .description = R"md(`{"ready":false,"reasons":[...]}`)md",
                                 .data = "Readiness",
                                 .envelope = false}}},
                 handleReady);
  table.add(
      {.name = "open-tab",
       .area = "tabs",
       .summary = "Opens a new tab and makes it the current tab.",
       .description =
           "Opens a new tab at `about:blank`, registers it, makes it the current tab and starts "
           "capturing its console messages (see `console-logs`). Every tab the daemon attaches to "
           "shows a 1280 by 800 viewport at device pixel ratio 1 and a fixed desktop user agent.",
       .tab = TabUse::none,
       .params = {timeoutParam("seconds allowed for creating the tab")},
       .reply = {.type = "string", .note = "The new tab's ID."},
       .errors = {{"opening tab timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to create new tab: <cause>", ErrorKind::protocol}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"open-tab"}'
# {"success":true,"data":"6C3F0E1A9B2D4E5F8A7B6C5D4E3F2A1B"})md"},
      openTab);
  table.add(
      {.name = "close-tab",
       .area = "tabs",
       .summary = "Closes a tab and forgets it.",
       .description = "Closes a tab and removes it from the registry and the history; its console "
                      "messages are dropped. When it was the current tab, the most recently used "
                      "remaining tab becomes current (or none). Closing a tab the browser does not "
                      "have succeeds and changes nothing; a close that the browser refuses is only "
                      "logged and the command still succeeds.",
       .tab = TabUse::idOnly,
       .params = {tabParam(), timeoutParam("seconds allowed for the close")},
       .reply = {.type = "none", .note = "None."},
       .errors =
           {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
            {"closing tab timed out after <n> seconds", ErrorKind::timedOut,
             "(the tab has already left the registry)"},
            {"the tab <tab> was not closed: the page's leave-page (beforeunload) prompt was "
             "dismissed by the tab's dialog policy, so the page stays",
             ErrorKind::leaveCancelled,
             "(the tab has left the registry; see [JavaScript dialogs](#javascript-dialogs))"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"close-tab","params":{"tab":"6C3F0E1A9B2D4E5F8A7B6C5D4E3F2A1B"}}'
# {"success":true})md"},
      closeTab);
  table.addRecord({.name = "TabEntry",
                   .description = "One tab of `list-tabs`.",
                   .fields = {{"id", "string", false, "the tab's ID"},
                              {"url", "string", false,
                               "its current URL, or `<unavailable>` when the browser cannot "
                               "report it"},
                              {"title", "string", false, R"md(its title, "" when unavailable)md"},
                              {"current", "boolean", false, "whether it is the current tab"}}});
  table.add(
      {.name = "list-tabs",
       .area = "tabs",
       .summary = "The tabs of the calling session, with their URLs and titles.",
       .description =
           "The tabs the calling client session has opened or made current (without "
           "X-Brovik-Session, those of the shared view), least recently used first, each with "
           "its URL and title as the browser reports them now and whether it is the current "
           "tab. Changes nothing.",
       .tab = TabUse::none,
       .params = {timeoutParam("seconds allowed for asking the browser about every tab")},
       .reply = {.type = "list<TabEntry>", .records = {"TabEntry"}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"list-tabs"}'
# {"success":true,"data":[{"id":"6C3F0E1A9B2D4E5F8A7B6C5D4E3F2A1B","url":"https://example.org/","title":"Example Domain","current":true}]})md"},
      listTabs);
}

}  // namespace brovik

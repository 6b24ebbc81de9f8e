// The tab registry: resolving a tab parameter to a page, the current tab and its history,
// opening and closing tabs, and the /status report.
#include <algorithm>
#include <boost/json.hpp>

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

}  // namespace

Result<std::string> Daemon::openTab(int timeout) {
  debugLog("Opening new tab with timeout: {}", timeout);
  auto lock = registry.lock();
  if (timeout >= 1) debugLog("Using timeout context: {} seconds", timeout);
  auto page =
      runAction(timeout, "opening tab",
                [&](const cdp::Deadline& deadline) { return browser->createPage(deadline); });
  if (!page) {
    if (page.error().is(ErrorKind::timedOut)) return fail(page.error());
    return fail(wrap("failed to create new tab", page.error()));
  }
  registry.add(lock, *page);
  setupConsoleLogging(page->targetId(), *page);
  return page->targetId();
}

Status Daemon::closeTab(const std::string& tabID, int timeout) {
  auto id = getTabID(tabID);
  if (!id) return fail(id.error());

  std::optional<cdp::Page> page;
  {
    auto lock = registry.lock();
    page = registry.remove(lock, *id);
  }
  if (!page) {
    auto found = findPageByID(*id);
    if (!found) return {};  // nothing to close
    page = std::move(*found);
  }

  auto closed =
      runAction(timeout, "closing tab",
                [&](const cdp::Deadline& deadline) { return browser->closePage(*page, deadline); });
  if (!closed && closed.error().is(ErrorKind::timedOut)) return closed;
  if (!closed)
    printLine(fmt::format("Warning: failed to close tab {}: {}", *id, closed.error().message));
  return {};
}

void Daemon::handleStatus(HttpRequest& request, HttpResponse& response) {
  if (request.method() != "GET") {
    response.sendText(405, "Method not allowed");
    return;
  }
  json::object report;
  {
    auto lock = registry.lock();
    auto deadline = cdp::Deadline::in(kStatusLimit);
    json::object urls;
    const auto& tabs = registry.tabs(lock);
    for (const auto& [id, page] : tabs) {
      auto info = browser->targetInfo(page.targetId(), deadline);
      urls[id] = info ? info->url : "<unavailable>";
    }
    json::array history;
    for (const auto& id : registry.history(lock)) history.emplace_back(id);
    report["current_tab"] = registry.current(lock);
    report["status"] = "running";
    report["tab_count"] = tabs.size();
    report["tab_history"] = std::move(history);
    report["tabs"] = std::move(urls);
  }
  Response reply{true, json::value(std::move(report)), ""};
  response.send(200, "application/json", reply.body());
}

void Daemon::handleHealth(HttpRequest& request, HttpResponse& response) {
  if (request.method() != "GET") {
    response.sendText(405, "Method not allowed");
    return;
  }
  if (auto lost = browser->connection()->lossReason()) {
    response.send(503, "application/json", Response{false, {}, lost->message}.body());
    return;
  }
  Response reply{true, json::value(json::object{{"browser", "connected"}}), ""};
  response.send(200, "application/json", reply.body());
}

void registerTabActions(ActionTable& table) {
  table.addRoute({.path = "/status", .method = "GET"},
                 [](Daemon& d, HttpRequest& q, HttpResponse& r) { d.handleStatus(q, r); });
  table.addRoute({.path = "/health", .method = "GET"},
                 [](Daemon& d, HttpRequest& q, HttpResponse& r) { d.handleHealth(q, r); });
  table.add("open-tab", {"timeout"},
            [](Daemon& d, const Params& p) { return reply(d.openTab(p.integer("timeout"))); });
  table.add("close-tab", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.closeTab(p.str("tab"), p.integer("timeout")));
  });
}

}  // namespace brovik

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

// Browser calls made while `mu` is held are bounded, so a stalled browser cannot hold the
// registry (and every command that resolves a tab) for long.
constexpr auto kListingLimit = std::chrono::seconds(10);
constexpr auto kStatusLimit = std::chrono::seconds(5);

}  // namespace

Result<std::string> Daemon::getTabID(const std::string& tabID) {
  if (!tabID.empty()) return tabID;
  auto lock = registry.lock();
  if (const auto& current = registry.current(lock); !current.empty()) return current;
  return fail(ErrorKind::noSuchTab, "no current tab available, please open a tab first");
}

void Daemon::updateTabHistory(const std::string& tabID) {
  auto lock = registry.lock();
  registry.makeCurrent(lock, tabID);
}

Result<cdp::Page> Daemon::findPageByID(const std::string& tabID) {
  auto pages = browser->pages(cdp::Deadline::in(kListingLimit));
  if (!pages) return fail(wrap("failed to get browser pages", pages.error()));
  for (auto& page : *pages)
    if (page.targetId() == tabID) return std::move(page);
  return failf(ErrorKind::noSuchTab, "tab not found: {}", tabID);
}

Result<cdp::Page> Daemon::getTab(const std::string& tabID) {
  auto id = getTabID(tabID);
  if (!id) return fail(id.error());
  auto lock = registry.lock();
  return registry.resolve(lock, *id, [this](const std::string& id) { return findPageByID(id); });
}

Result<cdp::Page> Daemon::registeredTab(const std::string& tabID) {
  auto lock = registry.lock();
  const std::string& id = tabID.empty() ? registry.current(lock) : tabID;
  if (id.empty())
    return fail(ErrorKind::noSuchTab, "no tab specified and no current tab available");
  auto page = registry.registered(lock, id);
  if (!page) return failf(ErrorKind::noSuchTab, "tab {} not found", id);
  return *page;
}

Status Daemon::requireTab(const std::string& tabID) {
  auto lock = registry.lock();
  if (tabID.empty() && registry.current(lock).empty())
    return fail(ErrorKind::noSuchTab, "no tab specified and no current tab available");
  return {};
}

Result<std::string> Daemon::openTab(int timeout) {
  debugLog("Opening new tab with timeout: {}", timeout);
  auto lock = registry.lock();
  if (timeout >= 1) debugLog("Using timeout context: {} seconds", timeout);
  auto page =
      runAction(timeout, fmt::format("opening tab timed out after {} seconds", timeout),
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
      runAction(timeout, fmt::format("closing tab timed out after {} seconds", timeout),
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
  table.add("open-tab", {"timeout"},
            [](Daemon& d, const Params& p) { return reply(d.openTab(p.integer("timeout"))); });
  table.add("close-tab", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.closeTab(p.str("tab"), p.integer("timeout")));
  });
}

}  // namespace brovik

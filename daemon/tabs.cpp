// The tab registry: resolving a tab parameter to a page, the current tab and its history,
// opening and closing tabs, and the /status report.
#include <algorithm>
#include <boost/json.hpp>

#include "daemon/base/json_writer.h"
#include "daemon/base/race.h"
#include "daemon/command.h"
#include "daemon/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// Browser calls made while `mu` is held are bounded, so a stalled browser cannot hold the
// registry (and every command that resolves a tab) for long.
constexpr auto kListingLimit = std::chrono::seconds(10);
// One allowance for the whole report, not for each tab.
constexpr auto kStatusLimit = std::chrono::seconds(5);

}  // namespace

// A given ID is returned as it is, without a check that such a tab exists. The fallback locks mu
// itself, so getTab and closeTab call this before they take the lock.
Result<std::string> Daemon::getTabID(const std::string& tabID) {
  if (!tabID.empty()) return tabID;
  std::lock_guard lock(mu);
  if (!currentTab.empty()) return currentTab;
  return fail("no current tab available, please open a tab first");
}

// Takes no lock; getTab calls it with mu held. The history has its latest tab last and holds an ID
// once: with A, B, C, using A gives B, C, A.
void Daemon::updateTabHistory(const std::string& tabID) {
  currentTab = tabID;
  if (auto it = std::find(tabHistory.begin(), tabHistory.end(), tabID); it != tabHistory.end())
    tabHistory.erase(it);
  tabHistory.push_back(tabID);
}

// Asks the browser and leaves the registry alone, so it works with mu held (getTab) or without it
// (closeTab).
Result<cdp::Page> Daemon::findPageByID(const std::string& tabID) {
  auto pages = browser->pages(cdp::Deadline::in(kListingLimit));
  if (!pages) return fail(wrap("failed to get browser pages", pages.error()));
  for (auto& page : *pages)
    if (page.targetId() == tabID) return std::move(page);
  return failf("tab not found: {}", tabID);
}

// Looks in iframePages, then in tabs, then in the browser itself. Success makes the tab current; a
// failed lookup changes neither the current tab nor the history.
Result<cdp::Page> Daemon::getTab(const std::string& tabID) {
  auto id = getTabID(tabID);
  if (!id) return fail(id.error());
  std::lock_guard lock(mu);
  // Must come before the lookup in tabs: an ID can be in both maps, and the iframe's page has to
  // win.
  if (auto it = iframePages.find(*id); it != iframePages.end()) {
    updateTabHistory(*id);
    return it->second;
  }
  if (auto it = tabs.find(*id); it != tabs.end()) {
    updateTabHistory(*id);
    return it->second;
  }
  auto page = findPageByID(*id);
  if (!page) return fail(page.error());
  // A tab the browser knows but the registry does not is adopted here, so the next lookup needs no
  // browser call.
  tabs[*id] = *page;
  updateTabHistory(*id);
  return page;
}

// Unlike getTab, this never asks the browser and leaves the current tab and history as they are.
// The ID must be in tabs even when an iframe page is what gets returned.
Result<cdp::Page> Daemon::registeredTab(const std::string& tabID) {
  std::lock_guard lock(mu);
  // May refer to currentTab itself rather than a copy, which holds because mu stays locked until
  // the return.
  const std::string& id = tabID.empty() ? currentTab : tabID;
  if (id.empty()) return fail("no tab specified and no current tab available");
  auto it = tabs.find(id);
  if (it == tabs.end()) return failf("tab {} not found", id);
  if (auto frame = iframePages.find(id); frame != iframePages.end()) return frame->second;
  return it->second;
}

// Checks that a tab is named or current, not that it exists.
Status Daemon::requireTab(const std::string& tabID) {
  std::lock_guard lock(mu);
  if (tabID.empty() && currentTab.empty())
    return fail("no tab specified and no current tab available");
  return {};
}

// mu is held while the browser creates the page, so commands that resolve a tab wait until this
// ends.
Result<std::string> Daemon::openTab(int timeout) {
  debugLog("Opening new tab with timeout: {}", timeout);
  std::lock_guard lock(mu);
  // A placeholder, replaced on both paths below before it is tested.
  Result<cdp::Page> page = fail("no page");
  if (timeout < 1) {
    page = browser->createPage(cdp::Deadline::never());
  } else {
    debugLog("Using timeout context: {} seconds", timeout);
    // The abandoned creation gets the same deadline, so it gives up instead of running on.
    auto deadline = cdp::Deadline::seconds(timeout);
    auto outcome = race(
        timeout, [browser = browser.get(), deadline] { return browser->createPage(deadline); });
    if (!outcome) return failf("opening tab timed out after {} seconds", timeout);
    page = std::move(*outcome);
  }
  if (!page) return fail(wrap("failed to create new tab", page.error()));

  std::string id = page->targetId();
  tabs[id] = *page;
  // Appended without the search in updateTabHistory, since a newly created page brings a new ID.
  tabHistory.push_back(id);
  currentTab = id;
  setupConsoleLogging(id, *page);
  return id;
}

// Forgets the tab first and closes it in the browser afterwards, outside the lock. A close that
// times out or fails therefore does not bring the tab back into the registry.
Status Daemon::closeTab(const std::string& tabID, int timeout) {
  auto id = getTabID(tabID);
  if (!id) return fail(id.error());

  std::optional<cdp::Page> page;
  {
    std::lock_guard lock(mu);
    if (auto it = tabs.find(*id); it != tabs.end()) {
      // Copied out before the erase, as the page is still needed for the close below.
      page = it->second;
      tabs.erase(it);
    }
    if (auto it = std::find(tabHistory.begin(), tabHistory.end(), *id); it != tabHistory.end())
      tabHistory.erase(it);
    // Falls back to the tab used before: closing C with history A, B, C makes B current. Closing a
    // tab that is not current leaves the choice alone.
    if (currentTab == *id) currentTab = tabHistory.empty() ? "" : tabHistory.back();
    dropConsoleLogging(*id);
  }
  if (!page) {
    auto found = findPageByID(*id);
    if (!found) return {};  // nothing to close
    page = std::move(*found);
  }

  Status closed;
  if (timeout < 1) {
    closed = browser->closePage(*page, cdp::Deadline::never());
  } else {
    auto deadline = cdp::Deadline::seconds(timeout);
    auto outcome = race(timeout, [browser = browser.get(), page = *page, deadline] {
      return browser->closePage(page, deadline);
    });
    if (!outcome) return failf("closing tab timed out after {} seconds", timeout);
    closed = *outcome;
  }
  // A failed close is only printed and the action still succeeds; running out of time, above, is
  // an error.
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
    std::lock_guard lock(mu);
    // Made once, before the loop: if the first tab uses up the 5 seconds, the rest have no time
    // left.
    auto deadline = cdp::Deadline::in(kStatusLimit);
    json::object urls;
    for (const auto& [id, page] : tabs) {
      auto info = browser->targetInfo(page.targetId(), deadline);
      // A tab whose URL cannot be read stays in the report and in tab_count.
      urls[id] = info ? info->url : "<unavailable>";
    }
    json::array history;
    // Oldest use first, so the latest tab is at the end.
    for (const auto& id : tabHistory) history.emplace_back(id);
    report["current_tab"] = currentTab;
    report["status"] = "running";
    report["tab_count"] = tabs.size();
    report["tab_history"] = std::move(history);
    report["tabs"] = std::move(urls);
  }
  // Built and sent after the lock is released, so a slow client does not hold up the registry.
  Response reply{true, json::value(std::move(report)), ""};
  response.send(200, "application/json", reply.body());
}

void registerTabActions(ActionTable& table) {
  table.add("open-tab",
            [](Daemon& d, const Params& p) { return reply(d.openTab(p.integer("timeout"))); });
  table.add("close-tab", [](Daemon& d, const Params& p) {
    return reply(d.closeTab(p.str("tab"), p.integer("timeout")));
  });
}

}  // namespace brovik

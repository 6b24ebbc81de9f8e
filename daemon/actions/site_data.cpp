// Cache and site data: switching a tab's HTTP cache off and on, clearing the cache, cookies,
// storage and all site data. Each action is one command to the tab's page under the action
// deadline.
#include <functional>

#include "daemon/cdp/storage.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace {

// The steps the operations share: the presence test, `getTab`, then `send` under the action
// deadline. Gives the resolved tab's ID.
Result<std::string> sendToTab(Daemon& daemon, const std::string& tabID, int timeout,
                              std::string_view failure, std::string timedOut,
                              std::function<Status(const cdp::Page&)> send) {
  if (auto present = daemon.requireTab(tabID); !present) return fail(present.error());
  auto page = daemon.getTab(tabID);
  if (!page) return fail(wrap("failed to get page", page.error()));
  auto done = runActionWithTimeoutText(timeout, std::move(timedOut), "",
                        [page = *page, failure, send](const cdp::Deadline& deadline) -> Status {
                          if (auto status = send(page.withDeadline(deadline)); !status)
                            return fail(wrap(failure, status.error()));
                          return {};
                        });
  if (!done) return fail(done.error());
  return page->targetId();
}

}  // namespace

Status Daemon::setCacheDisabled(const std::string& tabID, bool disabled, int timeout) {
  debugLog("Setting cache disabled={} for tab: {} with timeout: {}", disabled, tabID, timeout);
  auto id =
      sendToTab(*this, tabID, timeout, "failed to set cache disabled",
                fmt::format("timeout setting cache disabled after {} seconds", timeout),
                [disabled](const cdp::Page& p) { return cdp::setCacheDisabled(p, disabled); });
  if (!id) return fail(id.error());
  debugLog("Successfully set cache disabled={} for tab: {}", disabled, *id);
  return {};
}

Status Daemon::clearBrowserCache(const std::string& tabID, int timeout) {
  debugLog("Clearing browser cache for tab: {} with timeout: {}", tabID, timeout);
  auto id = sendToTab(*this, tabID, timeout, "failed to clear browser cache",
                      fmt::format("timeout clearing browser cache after {} seconds", timeout),
                      [](const cdp::Page& p) { return cdp::clearBrowserCache(p); });
  if (!id) return fail(id.error());
  debugLog("Successfully cleared browser cache for tab: {}", *id);
  return {};
}

Status Daemon::clearAllSiteData(const std::string& tabID, int timeout) {
  debugLog("Clearing all site data for tab: {} with timeout: {}", tabID, timeout);
  auto id = sendToTab(
      *this, tabID, timeout, "failed to clear all site data",
      fmt::format("timeout clearing all site data after {} seconds", timeout),
      [](const cdp::Page& p) { return cdp::clearDataForOrigin(p, "*", cdp::kAllSiteData); });
  if (!id) return fail(id.error());
  debugLog("Successfully cleared all site data for tab: {}", *id);
  return {};
}

Status Daemon::clearCookies(const std::string& tabID, int timeout) {
  debugLog("Clearing cookies for tab: {} with timeout: {}", tabID, timeout);
  auto id =
      sendToTab(*this, tabID, timeout, "failed to clear cookies",
                fmt::format("timeout clearing cookies after {} seconds", timeout),
                [](const cdp::Page& p) { return cdp::clearDataForOrigin(p, "*", cdp::kCookies); });
  if (!id) return fail(id.error());
  debugLog("Successfully cleared cookies for tab: {}", *id);
  return {};
}

Status Daemon::clearStorage(const std::string& tabID, int timeout) {
  debugLog("Clearing storage for tab: {} with timeout: {}", tabID, timeout);
  auto id =
      sendToTab(*this, tabID, timeout, "failed to clear storage",
                fmt::format("timeout clearing storage after {} seconds", timeout),
                [](const cdp::Page& p) { return cdp::clearDataForOrigin(p, "*", cdp::kStorage); });
  if (!id) return fail(id.error());
  debugLog("Successfully cleared storage for tab: {}", *id);
  return {};
}

void registerSiteDataActions(ActionTable& table) {
  table.add("disable-cache", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.setCacheDisabled(p.str("tab"), true, p.integer("timeout")));
  });
  table.add("enable-cache", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.setCacheDisabled(p.str("tab"), false, p.integer("timeout")));
  });
  table.add("clear-cache", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.clearBrowserCache(p.str("tab"), p.integer("timeout")));
  });
  table.add("clear-all-site-data", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.clearAllSiteData(p.str("tab"), p.integer("timeout")));
  });
  table.add("clear-cookies", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.clearCookies(p.str("tab"), p.integer("timeout")));
  });
  table.add("clear-storage", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.clearStorage(p.str("tab"), p.integer("timeout")));
  });
}

}  // namespace brovik

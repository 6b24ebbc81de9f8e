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

// The steps every action here takes: the presence test, the tab, then `send` under the action
// deadline, failing with "<failure>: <cause>" or "timeout <activity> after <n> seconds". Gives
// the resolved tab's ID.
Result<std::string> sendToTab(Daemon& d, const Params& p, std::string_view activity,
                              std::string_view failure,
                              std::function<Status(const cdp::Page&)> send) {
  if (auto present = d.requireTab(p.str("tab")); !present) return fail(present.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  int timeout = p.integer("timeout");
  auto done = runActionWithTimeoutText(
      timeout, fmt::format("timeout {} after {} seconds", activity, timeout), "",
      [&](const cdp::Deadline& deadline) -> Status {
        if (auto status = send(page->withDeadline(deadline)); !status)
          return fail(wrap(failure, status.error()));
        return {};
      });
  if (!done) return fail(done.error());
  return page->targetId();
}

Result<Data> setCacheDisabled(Daemon& d, const Params& p, bool disabled) {
  d.debugLog("Setting cache disabled={} for tab: {} with timeout: {}", disabled, p.str("tab"),
             p.integer("timeout"));
  auto id = sendToTab(
      d, p, "setting cache disabled", "failed to set cache disabled",
      [disabled](const cdp::Page& page) { return cdp::setCacheDisabled(page, disabled); });
  if (!id) return fail(id.error());
  d.debugLog("Successfully set cache disabled={} for tab: {}", disabled, *id);
  return Data();
}

Result<Data> disableCache(Daemon& d, const Params& p) { return setCacheDisabled(d, p, true); }
Result<Data> enableCache(Daemon& d, const Params& p) { return setCacheDisabled(d, p, false); }

// Clearing `what` ("cookies"): its texts are "clearing <what>" and "failed to clear <what>".
Result<Data> clearData(Daemon& d, const Params& p, std::string_view what,
                       std::function<Status(const cdp::Page&)> send) {
  d.debugLog("Clearing {} for tab: {} with timeout: {}", what, p.str("tab"), p.integer("timeout"));
  auto id = sendToTab(d, p, fmt::format("clearing {}", what),
                      fmt::format("failed to clear {}", what), std::move(send));
  if (!id) return fail(id.error());
  d.debugLog("Successfully cleared {} for tab: {}", what, *id);
  return Data();
}

Result<Data> clearBrowserCache(Daemon& d, const Params& p) {
  return clearData(d, p, "browser cache",
                   [](const cdp::Page& page) { return cdp::clearBrowserCache(page); });
}

Result<Data> clearAllSiteData(Daemon& d, const Params& p) {
  return clearData(d, p, "all site data", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kAllSiteData);
  });
}

Result<Data> clearCookies(Daemon& d, const Params& p) {
  return clearData(d, p, "cookies", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kCookies);
  });
}

Result<Data> clearStorage(Daemon& d, const Params& p) {
  return clearData(d, p, "storage", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kStorage);
  });
}

}  // namespace

void registerSiteDataActions(ActionTable& table) {
  table.add({.name = "clear-cache",
             .area = "cache and site data",
             .summary = "Clears the browser's HTTP cache.",
             .description = "Clears the browser's HTTP cache. After a timeout the browser may "
                            "still carry the command out.",
             .tab = TabUse::makesCurrent,
             .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
             .reply = {.type = "none", .note = "None."},
             .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                        {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                        {"failed to clear browser cache: <cause>", ErrorKind::protocol},
                        {"timeout clearing browser cache after <n> seconds", ErrorKind::timedOut}},
             .example = R"md(curl -s localhost:8989/command -d '{"action":"clear-cache"}'
# {"success":true})md"},
            clearBrowserCache);
  table.add(
      {.name = "disable-cache",
       .area = "cache and site data",
       .summary = "Switches the HTTP cache off for the tab.",
       .description = "Switches the HTTP cache off for the tab. There is no action that reads the "
                      "state back. After a timeout the browser may still carry the command out.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to set cache disabled: <cause>", ErrorKind::protocol},
                  {"timeout setting cache disabled after <n> seconds", ErrorKind::timedOut}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"disable-cache"}'
# {"success":true})md"},
      disableCache);
  table.add({.name = "enable-cache",
             .area = "cache and site data",
             .summary = "Switches the HTTP cache on again for the tab.",
             .description = "Switches the HTTP cache on again for the tab. After a timeout the "
                            "browser may still carry the command out.",
             .tab = TabUse::makesCurrent,
             .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
             .reply = {.type = "none", .note = "None."},
             .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                        {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                        {"failed to set cache disabled: <cause>", ErrorKind::protocol},
                        {"timeout setting cache disabled after <n> seconds", ErrorKind::timedOut}},
             .example = R"md(curl -s localhost:8989/command -d '{"action":"enable-cache"}'
# {"success":true})md"},
            enableCache);
  table.add({.name = "clear-cookies",
             .area = "cache and site data",
             .summary = "Clears the cookies of every site.",
             .description = "Clears the cookies of every site. After a timeout the browser may "
                            "still carry the command out.",
             .tab = TabUse::makesCurrent,
             .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
             .reply = {.type = "none", .note = "None."},
             .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                        {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                        {"failed to clear cookies: <cause>", ErrorKind::protocol},
                        {"timeout clearing cookies after <n> seconds", ErrorKind::timedOut}},
             .example = R"md(curl -s localhost:8989/command -d '{"action":"clear-cookies"}'
# {"success":true})md"},
            clearCookies);
  table.add({.name = "clear-storage",
             .area = "cache and site data",
             .summary = "Clears the stored data of every site except its cookies.",
             .description = "Clears the stored data of every site but its cookies: local storage, "
                            "IndexedDB, file systems, service workers, cache storage and the like. "
                            "After a timeout the browser may still carry the command out.",
             .tab = TabUse::makesCurrent,
             .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
             .reply = {.type = "none", .note = "None."},
             .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                        {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                        {"failed to clear storage: <cause>", ErrorKind::protocol},
                        {"timeout clearing storage after <n> seconds", ErrorKind::timedOut}},
             .example = R"md(curl -s localhost:8989/command -d '{"action":"clear-storage"}'
# {"success":true})md"},
            clearStorage);
  table.add(
      {.name = "clear-all-site-data",
       .area = "cache and site data",
       .summary = "Clears the cookies and all stored data of every site.",
       .description = "Clears cookies and all stored data of every site, shader cache included. "
                      "After a timeout the browser may still carry the command out.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                  {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to clear all site data: <cause>", ErrorKind::protocol},
                  {"timeout clearing all site data after <n> seconds", ErrorKind::timedOut}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"clear-all-site-data"}'
# {"success":true})md"},
      clearAllSiteData);
}

}  // namespace brovik

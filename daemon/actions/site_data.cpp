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
  // The order decides what the client reads. A missing tab is reported in its own words, while a
  // tab that cannot be resolved gets "failed to get page: " in front.
  if (auto present = d.requireTab(p); !present) return fail(present.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(wrap("failed to get page", page.error()));
  // Read once, so the deadline and the timeout text name the same number. Clearing cookies with 10
  // gives "timeout clearing cookies after 10 seconds".
  int timeout = p.integer("timeout");
  auto done = runActionWithTimeoutText(
      timeout, fmt::format("timeout {} after {} seconds", activity, timeout), "",
      [&](const cdp::Deadline& deadline) -> Status {
        // The page is bound to the deadline here, so the `send` functions need not deal with time.
        // Their errors get the action's failure text in front, as in "failed to clear cookies:
        // <cause>".
        if (auto status = send(page->withDeadline(deadline)); !status)
          return fail(wrap(failure, status.error()));
        return {};
      });
  if (!done) return fail(done.error());
  // The tab actually used. The callers log it, since the `tab` parameter may have been left empty.
  return page->targetId();
}

// Named because each text is used twice, at run time and in the declarations at the end. Switching
// the cache on uses them as well, so its errors also say "setting cache disabled".
constexpr std::string_view kCacheActivity = "setting cache disabled";
constexpr std::string_view kCacheFailure = "failed to set cache disabled";

// The body of both cache actions. The flag is captured by value and reaches the browser through
// sendToTab, which adds the tab lookup, the deadline and the error texts.
Result<Data> setCacheDisabled(Daemon& d, const Params& p, bool disabled) {
  d.debugLog("Setting cache disabled={} for tab: {} with timeout: {}", disabled, p.str("tab"),
             p.integer("timeout"));
  auto id = sendToTab(d, p, kCacheActivity, kCacheFailure, [disabled](const cdp::Page& page) {
    return cdp::setCacheDisabled(page, disabled);
  });
  if (!id) return fail(id.error());
  d.debugLog("Successfully set cache disabled={} for tab: {}", disabled, *id);
  // Empty data, matching the reply type "none" in siteDataAction.
  return Data();
}

// The table's handlers take only the daemon and the parameters, so these two fix the flag.
Result<Data> disableCache(Daemon& d, const Params& p) { return setCacheDisabled(d, p, true); }
Result<Data> enableCache(Daemon& d, const Params& p) { return setCacheDisabled(d, p, false); }

// Clearing `what` ("cookies"): its texts are "clearing <what>" and "failed to clear <what>".
Result<Data> clearData(Daemon& d, const Params& p, std::string_view what,
                       std::function<Status(const cdp::Page&)> send) {
  d.debugLog("Clearing {} for tab: {} with timeout: {}", what, p.str("tab"), p.integer("timeout"));
  // sendToTab takes these texts as views of temporary strings. They last until this statement
  // ends, which is enough as long as sendToTab does not keep them.
  auto id = sendToTab(d, p, fmt::format("clearing {}", what),
                      fmt::format("failed to clear {}", what), std::move(send));
  if (!id) return fail(id.error());
  d.debugLog("Successfully cleared {} for tab: {}", what, *id);
  return Data();
}

// The one clearing action that has a browser command of its own; the other three go through
// clearDataForOrigin with different sets of data.
Result<Data> clearBrowserCache(Daemon& d, const Params& p) {
  return clearData(d, p, "browser cache",
                   [](const cdp::Page& page) { return cdp::clearBrowserCache(page); });
}

// The origin "*" means every site, so the effect reaches beyond the page in the tab; the tab is
// only where the command is sent.
Result<Data> clearAllSiteData(Daemon& d, const Params& p) {
  return clearData(d, p, "all site data", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kAllSiteData);
  });
}

// Same command and origin as clearAllSiteData, narrowed to kCookies.
Result<Data> clearCookies(Daemon& d, const Params& p) {
  return clearData(d, p, "cookies", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kCookies);
  });
}

// Narrowed to kStorage, which leaves the cookies to clearCookies.
Result<Data> clearStorage(Daemon& d, const Params& p) {
  return clearData(d, p, "storage", [](const cdp::Page& page) {
    return cdp::clearDataForOrigin(page, "*", cdp::kStorage);
  });
}

// The declaration every action here shares: the tab, the timeout, no reply, and the errors of
// sendToTab with the action's own `activity` and `failure` texts.
ActionDecl siteDataAction(std::string name, std::string summary, std::string_view description,
                          std::string_view activity, std::string_view failure) {
  // Doubled braces are fmt's way to write single ones: "clear-cookies" gives
  // {"action":"clear-cookies"}. This has to come before the return statement, which moves `name`
  // away.
  std::string example = fmt::format(
      "curl -s localhost:8989/command -d '{{\"action\":\"{}\"}}'\n"
      "# {{\"success\":true}}",
      name);
  return {.name = std::move(name),
          .area = "cache and site data",
          .summary = std::move(summary),
          .description = fmt::format(
              "{} After a timeout the browser may still carry the command out.", description),
          .tab = TabUse::makesCurrent,
          .params = {tabParam(), timeoutParam("seconds allowed for the browser's answer")},
          .reply = {.type = "none", .note = "None."},
          .errors = {{"no tab specified and no current tab available", ErrorKind::noSuchTab},
                     {"failed to get page: tab not found: <tab>", ErrorKind::noSuchTab},
                     {fmt::format("{}: <cause>", failure), ErrorKind::protocol},
                     {fmt::format("timeout {} after <n> seconds", activity), ErrorKind::timedOut}},
          .example = std::move(example)};
}

// Clearing `what`: the texts clearData uses.
ActionDecl clearAction(std::string name, std::string summary, std::string_view description,
                       std::string_view what) {
  // Builds the texts with the same two formats as clearData. `what` therefore has to be the word
  // the handler passes there, or the documented errors would differ from the real ones.
  return siteDataAction(std::move(name), std::move(summary), description,
                        fmt::format("clearing {}", what), fmt::format("failed to clear {}", what));
}

}  // namespace

// Each entry joins a declaration to its handler. For the clearing actions the last argument
// repeats the handler's `what`: "browser cache" here and in clearBrowserCache.
void registerSiteDataActions(ActionTable& table) {
  table.add(clearAction("clear-cache", "Clears the browser's HTTP cache.",
                        "Clears the browser's HTTP cache.", "browser cache"),
            clearBrowserCache);
  // Both cache actions pass the same two constants that setCacheDisabled gives to sendToTab, so
  // declared and actual errors agree.
  table.add(siteDataAction("disable-cache", "Switches the HTTP cache off for the tab.",
                           "Switches the HTTP cache off for the tab. There is no action that "
                           "reads the state back.",
                           kCacheActivity, kCacheFailure),
            disableCache);
  table.add(siteDataAction("enable-cache", "Switches the HTTP cache on again for the tab.",
                           "Switches the HTTP cache on again for the tab.", kCacheActivity,
                           kCacheFailure),
            enableCache);
  table.add(clearAction("clear-cookies", "Clears the cookies of every site.",
                        "Clears the cookies of every site.", "cookies"),
            clearCookies);
  table.add(clearAction("clear-storage", "Clears the stored data of every site except its cookies.",
                        "Clears the stored data of every site but its cookies: local storage, "
                        "IndexedDB, file systems, service workers, cache storage and the like.",
                        "storage"),
            clearStorage);
  // Covers what clear-cookies and clear-storage clear separately; the handler passes kAllSiteData
  // in one command.
  table.add(
      clearAction("clear-all-site-data", "Clears the cookies and all stored data of every site.",
                  "Clears cookies and all stored data of every site, shader cache included.",
                  "all site data"),
      clearAllSiteData);
}

}  // namespace brovik

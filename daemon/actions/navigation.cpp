// Loading pages and waiting for them: load-url, wait-navigation, get-source, get-element.
#include <thread>

#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kStabilitySpan = 500ms;
constexpr auto kNavigationWatch = 2s;
constexpr auto kNavigationPoll = 100ms;
// The last stability test of wait-navigation runs after its deadline; it gets this long.
constexpr auto kFinalCheckLimit = kStabilitySpan + 250ms;

constexpr std::string_view kReadyScript = "() => document.readyState === 'complete'";
constexpr std::string_view kHrefScript = "() => window.location.href";
constexpr std::string_view kReadyStateScript = "() => document.readyState";

Result<std::string> stringResult(const cdp::Page& page, std::string_view script) {
  auto value = page.callFunction(script);
  if (!value) return fail(value.error());
  return value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

Result<bool> Daemon::isPageStable(const cdp::Page& page) {
  auto ready = page.callFunction(kReadyScript);
  if (!ready) return fail(ready.error());
  if (!ready->is_bool() || !ready->get_bool()) return false;
  return page.waitStable(kStabilitySpan).has_value();
}

Result<bool> Daemon::detectNavigationInProgress(const cdp::Page& page,
                                                std::chrono::milliseconds monitorDuration) {
  auto startURL = stringResult(page, kHrefScript);
  if (!startURL) return fail(startURL.error());
  auto startState = stringResult(page, kReadyStateScript);
  if (!startState) return fail(startState.error());

  auto end = cdp::Clock::now() + monitorDuration;
  while (cdp::Clock::now() + kNavigationPoll <= end) {
    if (page.deadline().remaining() < kNavigationPoll) break;
    std::this_thread::sleep_for(kNavigationPoll);
    auto url = stringResult(page, kHrefScript);
    if (!url) continue;
    auto state = stringResult(page, kReadyStateScript);
    if (!state) continue;
    if (*url != *startURL) return true;
    if (*state != *startState && *state == "loading") return true;
  }
  return false;
}

Status Daemon::loadURL(const std::string& tabID, const std::string& url, int timeout) {
  debugLog("Loading URL: {} in tab: {} with timeout: {}", url, tabID, timeout);
  auto page = getTab(tabID);
  if (!page) {
    debugLog("Failed to get tab {}: {}", tabID, page.error().message);
    return fail(page.error());
  }
  debugLog("Got tab {}, starting navigation", tabID);

  auto navigateThenWait = [url](const cdp::Page& p) -> Status {
    if (auto navigated = p.navigate(url); !navigated)
      return fail(wrap("failed to navigate to URL", navigated.error()));
    if (auto loaded = p.waitLoad(); !loaded)
      return fail(wrap("failed to wait for page load", loaded.error()));
    return {};
  };
  return runAction(timeout, "loading URL",
                   [&](const cdp::Deadline& deadline) {
                     return navigateThenWait(page->withDeadline(deadline));
                   });
}

Status Daemon::waitNavigation(const std::string& tabID, int timeout) {
  auto tab = getTab(tabID);
  if (!tab) return fail(tab.error());
  auto timedOut = [&]() -> Status {
    auto stable = isPageStable(tab->withDeadline(cdp::Deadline::in(kFinalCheckLimit)));
    if (stable && *stable) return {};
    return failf(ErrorKind::timedOut, "navigation wait timed out after {} seconds", timeout);
  };

  // Each check before the wait is bounded by the command's timeout, so a page that never
  // settles cannot hold the request; one that used up its time is not going to settle.
  auto bounded = [&] { return tab->withTimeout(timeout); };
  cdp::Page page = bounded();
  if (auto stable = isPageStable(page); stable && *stable) return {};
  if (page.deadline().passed()) return timedOut();
  // Armed before the watch, so that a navigation that loads while being watched still counts.
  auto loadEvent = tab->withoutDeadline().expectLifecycle("load");
  page = bounded();
  auto navigating = detectNavigationInProgress(page, kNavigationWatch);
  if (!navigating) {
    if (page.deadline().passed()) return timedOut();
    return fail(wrap("failed to detect navigation state", navigating.error()));
  }
  if (!*navigating) {
    page = bounded();
    if (auto stable = isPageStable(page); stable && *stable) return {};
    if (page.deadline().passed()) return timedOut();
  }

  // The wait for the load has a full timeout of its own, from here.
  auto waited =
      runAction(timeout, "navigation wait",
                "navigation wait panicked", [&](const cdp::Deadline& wait) -> Status {
                  if (auto seen = loadEvent.withDeadline(wait).wait(); !seen) return seen;
                  return tab->withDeadline(wait).waitLoad();
                });
  if (!waited && waited.error().is(ErrorKind::timedOut)) return timedOut();
  if (!waited) return fail(wrap("navigation wait failed", waited.error()));
  return {};
}

Result<std::string> Daemon::getPageSource(const std::string& tabID, int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto read = [](const cdp::Page& p) -> Result<std::string> {
    auto html = p.html();
    if (!html) return fail(wrap("failed to get page HTML", html.error()));
    return html;
  };
  return runAction(timeout, "getting page source",
      [&](const cdp::Deadline& deadline) { return read(page->withDeadline(deadline)); });
}

Result<std::string> Daemon::getElementHTML(const std::string& tabID, const std::string& selector,
                                           int selectionTimeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto element = findElement(*page, selector, selectionTimeout);
  if (!element) return fail(element.error());
  auto html = element->outerHTML();
  if (!html) return fail(wrap("failed to get element HTML", html.error()));
  return html;
}

void registerNavigationActions(ActionTable& table) {
  table.add("load-url", {"tab", "url", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.loadURL(p.str("tab"), p.str("url"), p.integer("timeout")));
  });
  table.add("wait-navigation", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.waitNavigation(p.str("tab"), p.integer("timeout")));
  });
  table.add("get-source", {"tab", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.getPageSource(p.str("tab"), p.integer("timeout")));
  });
  table.add(
      "get-element", {"tab", "selector", "selection-timeout"}, [](Daemon& d, const Params& p) {
        return reply(
            d.getElementHTML(p.str("tab"), p.str("selector"), p.integer("selection-timeout")));
      });
}

}  // namespace brovik

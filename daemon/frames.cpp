// Iframe contexts: switch-iframe points a tab's later commands into one of its iframes,
// switch-main points them back at the tab's page.
#include <exception>

#include "daemon/cdp/element.h"
#include "daemon/command.h"
#include "daemon/daemon.h"

namespace brovik {

namespace {

// The handle of the frame an iframe element shows, bound to the tab's page and without the
// search's deadline. An element that shows no frame gives a handle whose every call fails.
Result<cdp::Page> frameOf(const cdp::Element& iframe, const std::string& selector) {
  // The result has two layers: an error means the lookup itself failed, an empty ID means the
  // element shows no frame.
  auto frameId = iframe.contentFrameId();
  if (!frameId) return fail(frameId.error());
  cdp::Page tab = iframe.page().withoutDeadline();
  // This counts as success, so switchToIframe stores the broken handle and the message surfaces in
  // later calls on it.
  if (!*frameId)
    return tab.brokenFrame(fmt::format(
        "the iframe context names no frame: the element matched by \"{}\" is not an iframe",
        selector));
  return tab.frame(**frameId);
}

}  // namespace

// Works in two browser steps, finding the element and then its frame, and records the frame only
// when both succeed; after a failure the tab keeps whatever iframe context it had. A timeout below
// 1 runs both steps directly, without a deadline set here. Otherwise each step gets the full
// timeout in seconds, so a timeout of 5 allows up to about 10 for the two together.
Status Daemon::switchToIframe(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Switching to iframe: selector={}, tab={}, timeout={}", selector, tabID, timeout);
  auto id = getTabID(tabID);
  if (!id) {
    debugLog("Failed to get tab ID: {}", id.error().message);
    return fail(id.error());
  }
  // Held to the end of the function, browser waits included, so other users of mu wait as long as
  // the search takes.
  std::lock_guard lock(mu);

  cdp::Page page;
  // The search starts from the tab's own page, not from iframePages, so a second switch looks in
  // the main page again rather than inside the current iframe.
  if (auto it = tabs.find(*id); it != tabs.end()) {
    page = it->second;
  } else {
    debugLog("Tab {} not in cache, trying to find it", *id);
    auto found = findPageByID(*id);
    if (!found) {
      debugLog("Failed to find tab {}: {}", *id, found.error().message);
      return fail(found.error());
    }
    // The page stays cached even if the iframe steps below fail.
    tabs[*id] = *found;
    page = *found;
  }
  debugLog("Found main page for tab {}, looking for iframe element", *id);

  // A placeholder error; both branches below overwrite it or return.
  Result<cdp::Element> iframe = fail("no iframe element");
  if (timeout < 1) {
    iframe = page.find(selector);
  } else {
    // The lambda holds its own copies of page and selector, so it does not depend on this call's
    // locals.
    auto outcome =
        cdp::raceFor(timeout, [page, selector](cdp::Deadline deadline) -> Result<cdp::Element> {
          try {
            // An exception becomes an ordinary error result here, so it takes the same path as a
            // failed search.
            return page.withDeadline(deadline).find(selector);
          } catch (const std::exception& fault) {
            return failf("iframe element search panicked: {}", fault.what());
          }
        });
    // An empty outcome means time ran out; an error from the search itself arrives inside the
    // outcome and is handled below.
    if (!outcome) {
      debugLog("Iframe element search timed out after {} seconds", timeout);
      return failf("failed to find iframe element (timeout after {}s): {}", timeout, selector);
    }
    iframe = std::move(*outcome);
  }
  if (!iframe) {
    debugLog("Failed to find iframe element: {}", iframe.error().message);
    return fail(wrap("failed to find iframe element", iframe.error()));
  }
  debugLog("Found iframe element, getting frame context");

  Result<cdp::Page> frame = fail("no frame");
  if (timeout < 1) {
    frame = frameOf(*iframe, selector);
  } else {
    // The element still carries the first step's deadline, so that is dropped and this race's own
    // deadline is set instead.
    auto outcome = cdp::raceFor(timeout,
                                [element = iframe->withoutDeadline(),
                                 selector](cdp::Deadline deadline) -> Result<cdp::Page> {
                                  try {
                                    return frameOf(element.withDeadline(deadline), selector);
                                  } catch (const std::exception& fault) {
                                    return failf("iframe frame access panicked: {}", fault.what());
                                  }
                                });
    if (!outcome) {
      debugLog("Iframe frame access timed out after {} seconds", timeout);
      return failf("failed to get iframe context (timeout after {}s)", timeout);
    }
    frame = std::move(*outcome);
  }
  if (!frame) {
    debugLog("Failed to get iframe context: {}", frame.error().message);
    return fail(wrap("failed to get iframe context", frame.error()));
  }

  // Replaces any earlier iframe context of the tab.
  iframePages[*id] = *frame;
  debugLog("Successfully switched to iframe context for tab {}", *id);
  return {};
}

Status Daemon::switchToMain(const std::string& tabID) {
  debugLog("Switching back to main context: tab={}", tabID);
  auto id = getTabID(tabID);
  if (!id) {
    debugLog("Failed to get tab ID: {}", id.error().message);
    return fail(id.error());
  }
  {
    std::lock_guard lock(mu);
    // Having no context to remove is not an error, so switching to main twice succeeds both times.
    if (iframePages.erase(*id))
      debugLog("Removing iframe context for tab {}", *id);
    else
      debugLog("No iframe context found for tab {}", *id);
  }
  debugLog("Successfully switched back to main context for tab {}", *id);
  return {};
}

void registerFrameActions(ActionTable& table) {
  table.add("switch-iframe", [](Daemon& d, const Params& p) {
    return reply(d.switchToIframe(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
  table.add("switch-main",
            [](Daemon& d, const Params& p) { return reply(d.switchToMain(p.str("tab"))); });
}

}  // namespace brovik

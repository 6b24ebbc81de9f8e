// Iframe contexts: switch-iframe points a tab's later commands into one of its iframes,
// switch-main points them back at the tab's page.
#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace {

// The handle of the frame an iframe element shows, bound to the tab's page and without the
// search's deadline. An element that shows no frame gives a handle whose every call fails.
Result<cdp::Page> frameOf(const cdp::Element& iframe, const std::string& selector) {
  auto frameId = iframe.contentFrameId();
  if (!frameId) return fail(frameId.error());
  cdp::Page tab = iframe.page().withoutDeadline();
  if (!*frameId)
    return tab.brokenFrame(fmt::format(
        "the iframe context names no frame: the element matched by \"{}\" is not an iframe",
        selector));
  return tab.frame(**frameId);
}

}  // namespace

Status Daemon::switchToIframe(const std::string& tabID, const std::string& selector, int timeout) {
  debugLog("Switching to iframe: selector={}, tab={}, timeout={}", selector, tabID, timeout);
  auto id = getTabID(tabID);
  if (!id) {
    debugLog("Failed to get tab ID: {}", id.error().message);
    return fail(id.error());
  }
  auto lock = registry.lock();

  auto page = registry.mainPage(lock, *id, [this](const std::string& id) {
    debugLog("Tab {} not in cache, trying to find it", id);
    return findPageByID(id);
  });
  if (!page) {
    debugLog("Failed to find tab {}: {}", *id, page.error().message);
    return fail(page.error());
  }
  debugLog("Found main page for tab {}, looking for iframe element", *id);

  auto iframe = runActionWithTimeoutText(
      timeout,
      fmt::format("failed to find iframe element (timeout after {}s): {}", timeout, selector),
      "iframe element search panicked",
      [&](const cdp::Deadline& deadline) { return page->withDeadline(deadline).find(selector); });
  if (!iframe && iframe.error().is(ErrorKind::timedOut)) {
    debugLog("Iframe element search timed out after {} seconds", timeout);
    return fail(iframe.error());
  }
  if (!iframe) {
    debugLog("Failed to find iframe element: {}", iframe.error().message);
    return fail(wrap("failed to find iframe element", iframe.error()));
  }
  debugLog("Found iframe element, getting frame context");

  auto frame =
      runActionWithTimeoutText(timeout, fmt::format("failed to get iframe context (timeout after {}s)", timeout),
                "iframe frame access panicked", [&](const cdp::Deadline& deadline) {
                  return frameOf(iframe->withoutDeadline().withDeadline(deadline), selector);
                });
  if (!frame && frame.error().is(ErrorKind::timedOut)) {
    debugLog("Iframe frame access timed out after {} seconds", timeout);
    return fail(frame.error());
  }
  if (!frame) {
    debugLog("Failed to get iframe context: {}", frame.error().message);
    return fail(wrap("failed to get iframe context", frame.error()));
  }

  registry.setIframe(lock, *id, *frame);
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
    auto lock = registry.lock();
    if (registry.clearIframe(lock, *id))
      debugLog("Removing iframe context for tab {}", *id);
    else
      debugLog("No iframe context found for tab {}", *id);
  }
  debugLog("Successfully switched back to main context for tab {}", *id);
  return {};
}

void registerFrameActions(ActionTable& table) {
  table.add("switch-iframe", {"tab", "selector", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.switchToIframe(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
  table.add("switch-main", {"tab"},
            [](Daemon& d, const Params& p) { return reply(d.switchToMain(p.str("tab"))); });
}

}  // namespace brovik

// Iframe contexts: switch-iframe points a tab's later commands into one of its iframes,
// switch-main points them back at the tab's page.
#include "daemon/cdp/element.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace {

// The handle of the frame an iframe element shows, bound to the tab's page and without the
// search's deadline. An element that shows no frame gives a handle whose every call fails.
Result<cdp::Page> frameOf(const cdp::Element& iframe, const ElementTarget& target) {
  // The result has two layers: an error when the browser could not be asked, and an empty id when
  // it answered that the element shows no frame. Only the first one fails the command here.
  auto frameId = iframe.contentFrameId();
  if (!frameId) return fail(frameId.error());
  // The handle made from this page outlives the command, because switchToIframe stores it in the
  // registry. A deadline left on it would have run out by the time later commands use it.
  cdp::Page tab = iframe.page().withoutDeadline();
  // This is returned as a value, so switch-iframe itself succeeds and the message surfaces in the
  // commands that follow. For the selector div#box it reads: the element matched by "div#box" is
  // not an iframe.
  if (!*frameId)
    return tab.brokenFrame(
        fmt::format("the iframe context names no frame: the element {} is not an iframe",
                    target.byRef() ? fmt::format("of ref {}", target.ref)
                                   : fmt::format("matched by \"{}\"", target.selector)));
  return tab.frame(**frameId);
}

// The tab's own page is searched, never its iframe context: contexts do not nest. The tab is
// registered when needed but not made current, and the registry stays held until the new
// context is set. A ref may name an iframe of any frame of the tab.
Result<Data> switchToIframe(Daemon& d, const Params& p) {
  // The target is read before the tab is looked at, so a call without a usable selector or ref
  // fails without registering anything.
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  int timeout = p.integer("timeout");
  d.debugLog("Switching to iframe: selector={}, tab={}, timeout={}", target->shown(), p.str("tab"),
             timeout);
  auto id = d.getTabID(p);
  if (!id) {
    d.debugLog("Failed to get tab ID: {}", id.error().message);
    return fail(id.error());
  }
  TabRegistry& registry = d.tabRegistry();
  // Held until the function returns, across both timed browser steps below, so whoever else needs
  // this lock can wait for as long as those two steps take.
  auto lock = registry.lock();

  // The lookup is passed in as a fallback for a tab the registry does not hold yet. Inside the
  // lambda `id` is the plain string and hides the outer Result of the same name.
  auto page = registry.mainPage(lock, *id, [&d](const std::string& id) {
    d.debugLog("Tab {} not in cache, trying to find it", id);
    return d.findPageByID(id);
  });
  if (!page) {
    d.debugLog("Failed to find tab {}: {}", *id, page.error().message);
    return fail(page.error());
  }
  d.debugLog("Found main page for tab {}, looking for iframe element", *id);

  // The deadline reaches the search through the page handle, and the text is the complete message
  // for running out of time. With timeout 5 and iframe#pay it is "failed to find iframe element
  // (timeout after 5s): iframe#pay".
  auto iframe = runActionWithTimeoutText(
      timeout,
      fmt::format("failed to find iframe element (timeout after {}s): {}", timeout,
                  target->shown()),
      "iframe element search panicked",
      [&](const cdp::Deadline& deadline) { return lookUp(page->withDeadline(deadline), *target); });
  // A timeout already carries its full text, so it has to be picked out before the general branch,
  // which would put the same prefix in front a second time.
  if (!iframe && iframe.error().is(ErrorKind::timedOut)) {
    d.debugLog("Iframe element search timed out after {} seconds", timeout);
    return fail(iframe.error());
  }
  if (!iframe) {
    d.debugLog("Failed to find iframe element: {}", iframe.error().message);
    return fail(searchFailure(*target, "failed to find iframe element", iframe.error()));
  }
  d.debugLog("Found iframe element, getting frame context");

  // Entering the frame gets the full timeout again instead of what the search left over. With
  // timeout 10 the command may therefore take about 20 seconds before it gives up.
  auto frame = runActionWithTimeoutText(
      timeout, fmt::format("failed to get iframe context (timeout after {}s)", timeout),
      "iframe frame access panicked", [&](const cdp::Deadline& deadline) {
        // The element still carries the deadline of the search that found it. That one is dropped
        // first, so a search that used 9 of 10 seconds does not leave a single second for this
        // step.
        return frameOf(iframe->withoutDeadline().withDeadline(deadline), *target);
      });
  if (!frame && frame.error().is(ErrorKind::timedOut)) {
    d.debugLog("Iframe frame access timed out after {} seconds", timeout);
    return fail(frame.error());
  }
  if (!frame) {
    d.debugLog("Failed to get iframe context: {}", frame.error().message);
    return fail(wrap("failed to get iframe context", frame.error()));
  }

  // Reached only when both steps worked, so a failed switch leaves the tab's earlier context as it
  // was.
  registry.setIframe(lock, p.session(), *id, *frame);
  d.debugLog("Successfully switched to iframe context for tab {}", *id);
  return Data();
}

// Works on the registry entry alone and never looks the page up. It therefore also gets a tab out
// of a context whose frame is gone or whose element was no iframe.
Result<Data> switchToMain(Daemon& d, const Params& p) {
  d.debugLog("Switching back to main context: tab={}", p.str("tab"));
  auto id = d.getTabID(p);
  if (!id) {
    d.debugLog("Failed to get tab ID: {}", id.error().message);
    return fail(id.error());
  }
  {
    // The block limits the lock to the removal. Whether an entry existed changes only the log
    // line, so repeating the command does no harm.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    if (registry.clearIframe(lock, p.session(), *id))
      d.debugLog("Removing iframe context for tab {}", *id);
    else
      d.debugLog("No iframe context found for tab {}", *id);
  }
  d.debugLog("Successfully switched back to main context for tab {}", *id);
  return Data();
}

}  // namespace

// The error texts listed here repeat strings built in the handlers above, so a change to one needs
// the same change in the other.
void registerFrameActions(ActionTable& table) {
  table.add(
      {.name = "switch-iframe",
       .area = "frames",
       .summary = "Directs the tab's later commands into the iframe matching `selector`.",
       .description =
           "Finds the iframe element matching `selector` in the tab's top-level document and makes "
           "its document the tab's iframe context: from then on every command on this tab, from "
           "any client, acts inside the iframe until `switch-main`. Contexts do not nest: a second "
           "`switch-iframe` searches the top-level document again and replaces the first. The tab "
           "is registered if needed but not made current. If the element is not a frame, or the "
           "frame later goes away, commands on the tab fail until `switch-main`.",
       .tab = TabUse::registers,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the iframe element",
                   .alternative = "ref"},
                  refParam("ref",
                           "a ref from a `snapshot` of the tab (`e14`) for the iframe element, "
                           "instead of the selector: the iframe it was given to, in whichever "
                           "frame of the tab it is, without a search"),
                  timeoutParam(
                      "seconds allowed for finding the element, and again for entering its frame")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find iframe element (timeout after <n>s): <selector>",
                   ErrorKind::timedOut},
                  {"failed to find iframe element: <cause>", ErrorKind::javascriptError},
                  {"failed to get iframe context (timeout after <n>s)", ErrorKind::timedOut},
                  {"failed to get iframe context: <cause>", ErrorKind::protocol}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"switch-iframe","params":{"selector":"iframe#checkout"}}'
# {"success":true})md"},
      switchToIframe);
  // There is no timeout parameter because the handler has no browser step to limit.
  table.add(
      {.name = "switch-main",
       .area = "frames",
       .summary = "Directs the tab's commands at its top-level page again.",
       .description =
           "Removes the tab's iframe context, so commands act on the top-level page again. "
           "Succeeds also when there was no context, and for any non-empty `tab`.",
       .tab = TabUse::idOnly,
       .params = {tabParam()},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab}},
       .example = R"md(curl -s localhost:8989/command -d '{"action":"switch-main"}'
# {"success":true})md"},
      switchToMain);
}

}  // namespace brovik

// Resolving an action's `tab` parameter to a page of the registry.
#include <algorithm>

#include "daemon/core/daemon.h"

namespace brovik {

namespace {

// Browser calls made while the registry is held are bounded, so a stalled browser cannot hold
// the registry (and every command that resolves a tab) for long.
constexpr auto kListingLimit = std::chrono::seconds(10);

// A tab whose page shows a dialog that waits for the client cannot serve a command: it fails
// at once, before the tab is made current or anything is sent.
Status dialogFree(const TabRegistry& registry, const TabRegistry::Lock& lock,
                  const std::string& tabID) {
  // The dialog is the tab's, whichever view asks.
  auto page = registry.registered(lock, kSharedView, tabID);
  if (!page || !page->state()->tracker) return {};
  if (auto why = page->state()->tracker->dialogBlock()) return fail(*why);
  return {};
}

}  // namespace

Result<cdp::Page> Daemon::resolveTab(const Params& params) {
  const std::string& tab = params.str("tab");
  const ActionDecl* action = params.action();
  if (action && action->tab == TabUse::registeredOnly) return registeredTab(params.session(), tab);
  return getTab(params.session(), tab);
}

Result<std::string> Daemon::getTabID(const Params& params) {
  if (const std::string& tabID = params.str("tab"); !tabID.empty()) return tabID;
  auto lock = registry.lock();
  if (const auto& current = registry.current(lock, params.session()); !current.empty())
    return current;
  return fail(ErrorKind::noSuchTab, "no current tab available, please open a tab first");
}

Result<cdp::Page> Daemon::findPageByID(const std::string& tabID) {
  auto deadline = cdp::Deadline::in(kListingLimit);
  auto listed = browser->pageIds(deadline);
  if (!listed) return fail(wrap("failed to get browser pages", listed.error()));
  if (std::find(listed->begin(), listed->end(), tabID) == listed->end())
    return failf(ErrorKind::noSuchTab, "tab not found: {}", tabID);
  // Only this page is attached: another that does not answer holds nothing up.
  auto page = browser->attach(tabID, deadline);
  if (!page && !page.error().is(ErrorKind::deadline))
    return fail(wrap("failed to get browser pages", page.error()));
  return page;
}

Result<cdp::Page> Daemon::getTab(const std::string& view, const std::string& tabID) {
  auto lock = registry.lock();
  std::string id = tabID.empty() ? registry.current(lock, view) : tabID;
  if (id.empty())
    return fail(ErrorKind::noSuchTab, "no current tab available, please open a tab first");
  if (auto free = dialogFree(registry, lock, id); !free) return fail(free.error());
  return registry.resolve(lock, view, id,
                          [this](const std::string& id) { return findPageByID(id); });
}

Result<cdp::Page> Daemon::registeredTab(const std::string& view, const std::string& tabID) {
  auto lock = registry.lock();
  const std::string& id = tabID.empty() ? registry.current(lock, view) : tabID;
  if (id.empty())
    return fail(ErrorKind::noSuchTab, "no tab specified and no current tab available");
  auto page = registry.registered(lock, view, id);
  if (!page) return failf(ErrorKind::noSuchTab, "tab {} not found", id);
  if (auto free = dialogFree(registry, lock, id); !free) return fail(free.error());
  return *page;
}

Status Daemon::requireTab(const Params& params) {
  auto lock = registry.lock();
  if (params.str("tab").empty() && registry.current(lock, params.session()).empty())
    return fail(ErrorKind::noSuchTab, "no tab specified and no current tab available");
  return {};
}

}  // namespace brovik

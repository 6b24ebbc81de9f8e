/*
 * Keeps one table of pages by tab ID for all views, and for each view a current tab, a history
 * with the latest tab last, and the iframes that stand in for tabs. Lookups go through resolve(),
 * which can ask a Finder for an unknown tab and makes the tab current, or through registered(),
 * which changes nothing. Callers hold the registry's lock except when adding hooks, whose lists
 * have a mutex of their own.
 */
#include "daemon/core/tab_registry.h"

#include <algorithm>

namespace brovik {

namespace {

const std::vector<std::string> kNoHistory;
const std::string kNoTab;

void forget(std::vector<std::string>& history, const std::string& tabID) {
  if (auto it = std::find(history.begin(), history.end(), tabID); it != history.end())
    history.erase(it);
}

}  // namespace

Result<cdp::Page> TabRegistry::resolve(const Lock& lock, const std::string& view,
                                       const std::string& tabID, const Finder& find) {
  // A chosen iframe wins over the tab's main page, and the Finder is not asked.
  auto& iframes = views_[view].iframes;
  if (auto it = iframes.find(tabID); it != iframes.end()) {
    makeCurrent(lock, view, tabID);
    return it->second;
  }
  auto page = mainPage(lock, tabID, find);
  if (page) makeCurrent(lock, view, tabID);
  return page;
}

// Ignores iframes. When the Finder fails, its error is returned and no tab is registered.
Result<cdp::Page> TabRegistry::mainPage(const Lock&, const std::string& tabID, const Finder& find) {
  if (auto it = tabs_.find(tabID); it != tabs_.end()) return it->second;
  auto page = find(tabID);
  if (!page) return fail(page.error());
  tabs_[tabID] = *page;
  tellAdded(tabID);
  return page;
}

std::optional<cdp::Page> TabRegistry::registered(const Lock&, const std::string& view,
                                                 const std::string& tabID) const {
  auto it = tabs_.find(tabID);
  if (it == tabs_.end()) return std::nullopt;
  if (auto v = views_.find(view); v != views_.end())
    if (auto frame = v->second.iframes.find(tabID); frame != v->second.iframes.end())
      return frame->second;
  return it->second;
}

void TabRegistry::add(const Lock&, const std::string& view, const cdp::Page& page) {
  const std::string& id = page.targetId();
  // A known tab gets its page replaced without the added hooks running again.
  bool fresh = !tabs_.count(id);
  tabs_[id] = page;
  if (fresh) tellAdded(id);
  View& v = views_[view];
  v.history.push_back(id);
  v.current = id;
}

std::optional<cdp::Page> TabRegistry::remove(Lock& lock, const std::string& tabID) {
  std::optional<cdp::Page> page;
  if (auto it = tabs_.find(tabID); it != tabs_.end()) {
    page = std::move(it->second);
    tabs_.erase(it);
  }
  for (auto& [name, v] : views_) {
    v.iframes.erase(tabID);
    forget(v.history, tabID);
    // With history a, b, c and c current, removing c makes b current.
    if (v.current == tabID) v.current = v.history.empty() ? "" : v.history.back();
  }
  // The hooks run unlocked so that they can use the registry. Its state may have changed by the
  // time the lock is back, so callers must not rely on what they read before.
  lock.unlock();
  std::vector<ClosedHook> hooks;
  {
    std::lock_guard guard(hooksMu_);
    hooks = closedHooks_;
  }
  for (const auto& hook : hooks) hook(tabID);
  lock.lock();
  return page;
}

void TabRegistry::makeCurrent(const Lock&, const std::string& view, const std::string& tabID) {
  View& v = views_[view];
  v.current = tabID;
  forget(v.history, tabID);
  v.history.push_back(tabID);
}

void TabRegistry::setIframe(const Lock&, const std::string& view, const std::string& tabID,
                            const cdp::Page& frame) {
  views_[view].iframes[tabID] = frame;
}

bool TabRegistry::clearIframe(const Lock&, const std::string& view, const std::string& tabID) {
  auto v = views_.find(view);
  return v != views_.end() && v->second.iframes.erase(tabID) > 0;
}

// The reference points into the view: copy it before letting go of the lock or changing the
// registry.
const std::string& TabRegistry::current(const Lock&, const std::string& view) const {
  auto v = views_.find(view);
  return v == views_.end() ? kNoTab : v->second.current;
}

const std::vector<std::string>& TabRegistry::history(const Lock&, const std::string& view) const {
  auto v = views_.find(view);
  return v == views_.end() ? kNoHistory : v->second.history;
}

// The shared view outlives all sessions and is never dropped.
void TabRegistry::dropView(const Lock&, const std::string& view) {
  if (view != kSharedView) views_.erase(view);
}

void TabRegistry::onClosed(ClosedHook hook) {
  std::lock_guard guard(hooksMu_);
  closedHooks_.push_back(std::move(hook));
}

void TabRegistry::onAdded(AddedHook hook) {
  std::lock_guard guard(hooksMu_);
  addedHooks_.push_back(std::move(hook));
}

// Unlike the closed hooks, these run under both locks, so a hook must neither take the registry's
// lock nor add hooks.
void TabRegistry::tellAdded(const std::string& tabID) {
  std::lock_guard guard(hooksMu_);
  for (const auto& hook : addedHooks_) hook(tabID);
}

}  // namespace brovik

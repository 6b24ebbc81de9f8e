#include "daemon/core/tab_registry.h"

#include <algorithm>

namespace brovik {

Result<cdp::Page> TabRegistry::resolve(const Lock& lock, const std::string& tabID,
                                       const Finder& find) {
  if (auto it = iframes_.find(tabID); it != iframes_.end()) {
    makeCurrent(lock, tabID);
    return it->second;
  }
  auto page = mainPage(lock, tabID, find);
  if (page) makeCurrent(lock, tabID);
  return page;
}

Result<cdp::Page> TabRegistry::mainPage(const Lock&, const std::string& tabID, const Finder& find) {
  if (auto it = tabs_.find(tabID); it != tabs_.end()) return it->second;
  auto page = find(tabID);
  if (!page) return fail(page.error());
  tabs_[tabID] = *page;
  tellAdded(tabID);
  return page;
}

std::optional<cdp::Page> TabRegistry::registered(const Lock&, const std::string& tabID) const {
  auto it = tabs_.find(tabID);
  if (it == tabs_.end()) return std::nullopt;
  if (auto frame = iframes_.find(tabID); frame != iframes_.end()) return frame->second;
  return it->second;
}

void TabRegistry::add(const Lock&, const cdp::Page& page) {
  const std::string& id = page.targetId();
  bool fresh = !tabs_.count(id);
  tabs_[id] = page;
  if (fresh) tellAdded(id);
  history_.push_back(id);
  current_ = id;
}

std::optional<cdp::Page> TabRegistry::remove(Lock& lock, const std::string& tabID) {
  std::optional<cdp::Page> page;
  if (auto it = tabs_.find(tabID); it != tabs_.end()) {
    page = std::move(it->second);
    tabs_.erase(it);
  }
  iframes_.erase(tabID);
  if (auto it = std::find(history_.begin(), history_.end(), tabID); it != history_.end())
    history_.erase(it);
  if (current_ == tabID) current_ = history_.empty() ? "" : history_.back();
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

void TabRegistry::makeCurrent(const Lock&, const std::string& tabID) {
  current_ = tabID;
  if (auto it = std::find(history_.begin(), history_.end(), tabID); it != history_.end())
    history_.erase(it);
  history_.push_back(tabID);
}

void TabRegistry::setIframe(const Lock&, const std::string& tabID, const cdp::Page& frame) {
  iframes_[tabID] = frame;
}

bool TabRegistry::clearIframe(const Lock&, const std::string& tabID) {
  return iframes_.erase(tabID) > 0;
}

void TabRegistry::onClosed(ClosedHook hook) {
  std::lock_guard guard(hooksMu_);
  closedHooks_.push_back(std::move(hook));
}

void TabRegistry::onAdded(AddedHook hook) {
  std::lock_guard guard(hooksMu_);
  addedHooks_.push_back(std::move(hook));
}

void TabRegistry::tellAdded(const std::string& tabID) {
  std::lock_guard guard(hooksMu_);
  for (const auto& hook : addedHooks_) hook(tabID);
}

}  // namespace brovik

#pragma once

// The tab registry: the tabs the daemon knows (target ID to page handle), each tab's iframe
// context, the current tab and the history of tabs made current, under one mutex.
//
//   auto lock = registry.lock();
//   registry.add(lock, page);                   // registered, current, last in the history
//   auto page = registry.resolve(lock, id, find);
//   registry.setIframe(lock, id, frame);
//
// Every operation takes the held lock as proof; a caller holds it exactly as long as its
// documented behaviour says (some hold it across browser calls: listing, opening a tab).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/page.h"

namespace brovik {

class TabRegistry {
 public:
  using Lock = std::unique_lock<std::mutex>;
  // Finds a tab the registry does not hold yet (in the browser's page list).
  using Finder = std::function<Result<cdp::Page>(const std::string& tabID)>;
  // Told, after the lock is released, that a tab left the registry.
  using ClosedHook = std::function<void(const std::string& tabID)>;
  using AddedHook = std::function<void(const std::string& tabID)>;

  Lock lock() { return Lock(mu_); }

  // The tab's page for commands: its iframe context when one is set, else the registered
  // page, else `find`'s result, which is then registered. The tab becomes current.
  Result<cdp::Page> resolve(const Lock&, const std::string& tabID, const Finder& find);
  // The tab's own page (never its iframe context), registered through `find` when missing;
  // neither the current tab nor the history changes.
  Result<cdp::Page> mainPage(const Lock&, const std::string& tabID, const Finder& find);
  // A registered tab only (its iframe context when set); nothing changes.
  std::optional<cdp::Page> registered(const Lock&, const std::string& tabID) const;

  // Registers a new tab and makes it current.
  void add(const Lock&, const cdp::Page& page);
  // Forgets the tab, its iframe context and its history entry; the current tab becomes the
  // last one in the history. The registered page, if there was one.
  std::optional<cdp::Page> remove(Lock& lock, const std::string& tabID);
  // Makes the tab current and moves it to the end of the history.
  void makeCurrent(const Lock&, const std::string& tabID);

  void setIframe(const Lock&, const std::string& tabID, const cdp::Page& frame);
  // Whether the tab had an iframe context.
  bool clearIframe(const Lock&, const std::string& tabID);

  const std::string& current(const Lock&) const { return current_; }
  const std::vector<std::string>& history(const Lock&) const { return history_; }
  const std::map<std::string, cdp::Page>& tabs(const Lock&) const { return tabs_; }

  // Per-tab state kept elsewhere (a tab's captured console, say) registers here to be told
  // when its tab goes.
  void onClosed(ClosedHook hook);
  // Told that a tab joined the registry (added, or found and registered), with the registry's
  // lock held: the hook must neither take it nor wait.
  void onAdded(AddedHook hook);

 private:
  std::mutex mu_;
  std::map<std::string, cdp::Page> tabs_;
  std::map<std::string, cdp::Page> iframes_;
  std::string current_;
  std::vector<std::string> history_;
  std::mutex hooksMu_;
  std::vector<ClosedHook> closedHooks_;
  std::vector<AddedHook> addedHooks_;
  void tellAdded(const std::string& tabID);
};

}  // namespace brovik

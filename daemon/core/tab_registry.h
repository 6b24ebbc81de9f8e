#pragma once

// The tab registry: the tabs the daemon knows (target ID to page handle) and, per view, each
// tab's iframe context, the current tab and the history of tabs made current, under one mutex.
// A view is a client session's own; the shared view (kSharedView, "") is every request's that
// names no session.
//
//   auto lock = registry.lock();
//   registry.add(lock, view, page);             // registered, current, last in the history
//   auto page = registry.resolve(lock, view, id, find);
//   registry.setIframe(lock, view, id, frame);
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

inline const std::string kSharedView;

class TabRegistry {
 public:
  TabRegistry() { views_[kSharedView]; }

  using Lock = std::unique_lock<std::mutex>;
  // Finds a tab the registry does not hold yet (in the browser's page list).
  using Finder = std::function<Result<cdp::Page>(const std::string& tabID)>;
  // Told, after the lock is released, that a tab left the registry.
  using ClosedHook = std::function<void(const std::string& tabID)>;
  using AddedHook = std::function<void(const std::string& tabID)>;

  Lock lock() { return Lock(mu_); }

  // The tab's page for commands: its iframe context when one is set, else the registered
  // page, else `find`'s result, which is then registered. The tab becomes current.
  Result<cdp::Page> resolve(const Lock&, const std::string& view, const std::string& tabID,
                            const Finder& find);
  // The tab's own page (never its iframe context), registered through `find` when missing;
  // neither the current tab nor the history changes.
  Result<cdp::Page> mainPage(const Lock&, const std::string& tabID, const Finder& find);
  // A registered tab only (its iframe context in the view when set); nothing changes.
  std::optional<cdp::Page> registered(const Lock&, const std::string& view,
                                      const std::string& tabID) const;

  // Registers a new tab and makes it current in the view.
  void add(const Lock&, const std::string& view, const cdp::Page& page);
  // Forgets the tab and, in every view, its iframe context and its history entry; a view whose
  // current tab it was moves to the last one in its history. The registered page, if any.
  std::optional<cdp::Page> remove(Lock& lock, const std::string& tabID);
  // Makes the tab current in the view and moves it to the end of the view's history.
  void makeCurrent(const Lock&, const std::string& view, const std::string& tabID);

  void setIframe(const Lock&, const std::string& view, const std::string& tabID,
                 const cdp::Page& frame);
  // Whether the tab had an iframe context in the view.
  bool clearIframe(const Lock&, const std::string& view, const std::string& tabID);

  // "" for a view that has none (also one never used).
  const std::string& current(const Lock&, const std::string& view) const;
  const std::vector<std::string>& history(const Lock&, const std::string& view) const;
  const std::map<std::string, cdp::Page>& tabs(const Lock&) const { return tabs_; }
  // Forgets a session's view (never the shared one); its tabs stay registered.
  void dropView(const Lock&, const std::string& view);

  // Per-tab state kept elsewhere (a tab's captured console, say) registers here to be told
  // when its tab goes.
  void onClosed(ClosedHook hook);
  // Told that a tab joined the registry (added, or found and registered), with the registry's
  // lock held: the hook must neither take it nor wait.
  void onAdded(AddedHook hook);

 private:
  std::mutex mu_;
  struct View {
    std::map<std::string, cdp::Page> iframes;
    std::string current;
    std::vector<std::string> history;
  };
  std::map<std::string, cdp::Page> tabs_;
  std::map<std::string, View> views_;  // the shared view always, sessions' once used
  std::mutex hooksMu_;
  std::vector<ClosedHook> closedHooks_;
  std::vector<AddedHook> addedHooks_;
  void tellAdded(const std::string& tabID);
};

}  // namespace brovik

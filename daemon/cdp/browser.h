#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

// What the browser reports about one target.
struct TargetInfo {
  std::string targetId;
  std::string type;
  std::string title;
  std::string url;
};

// The browser behind one connection: target discovery, attaching pages (once each, with the
// default emulation), listing, creating and closing them.
class Browser {
 public:
  // How this client names itself in start-up messages.
  static constexpr std::string_view kClientName = "brovik-cdp";

  // Opens the WebSocket and enables target discovery.
  static Result<std::unique_ptr<Browser>> connect(std::string_view url, const Deadline& deadline);
  // The same to a browser started anew after this one's connection was lost: every page
  // attached before is forgotten (their handles keep failing on the old connection) and later
  // calls go to the new one. Nothing changes when it fails.
  Status reconnect(std::string_view url, const Deadline& deadline);

  // The target IDs of the browser's pages, in its order. Pages attached before that the list
  // lacks are forgotten (closed outside the daemon).
  Result<std::vector<std::string>> pageIds(const Deadline& deadline);
  // The page's handle, attaching it first if this process has not yet. A page whose renderer
  // does not answer fails with kind deadline, saying why that may be, and stays unattached.
  Result<Page> attach(const std::string& targetId, const Deadline& deadline);
  // A new page at about:blank, attached. Closed again if a step after its creation fails.
  Result<Page> createPage(const Deadline& deadline);
  // The same in a browser context of its own (Target.createBrowserContext); "" is the default.
  Result<Page> createPage(const Deadline& deadline, const std::string& browserContext);
  // Closes the page and waits until the browser reports its target destroyed.
  Status closePage(const Page& page, const Deadline& deadline);
  Result<TargetInfo> targetInfo(const std::string& targetId, const Deadline& deadline);

  // How every page attached so far and every later one answers its JavaScript dialogs.
  void setDialogAnswering(const DialogAnswering& answering);

  // A browser-level protocol call (no session).
  Result<boost::json::object> call(std::string_view method, const boost::json::object& params,
                                   const Deadline& deadline);
  // The connection calls go to: the current one, or the one the calling thread is pinned to.
  std::shared_ptr<Connection> connection() const;
  // Whether `frameId` is a page this process attached or one of their frames.
  bool follows(const std::string& frameId);
  // Every page attached from now on tells `observer` of its navigations and loads.
  void observePages(PageTracker::Observer observer);

 private:
  friend class ConnectionPin;
  Browser() = default;
  // Opens `url` as this browser's connection: its target events come here, discovery is on.
  Status wire(std::string_view url, const Deadline& deadline);
  mutable std::mutex connMu_;  // guards connection_, which reconnect replaces
  std::shared_ptr<Connection> connection_;
  // Forgets attached pages the browser no longer lists (closed outside the daemon), so their
  // state and its watcher end once no handle refers to them. Only pages attached before the
  // listing started (`generation`) can be missing from it.
  void forgetGone(const std::vector<std::string>& listed, uint64_t generation);

  struct Attached {
    std::shared_ptr<PageState> state;
    uint64_t generation = 0;
  };
  // Ends what is kept for a target the browser reports gone (destroyed, or its session
  // detached): its tracker's subscriptions and its entry here. Runs on the reader thread.
  void onBrowserEvent(const Event& event);

  std::mutex attachMu_;  // one attach at a time, so each target is attached once
  std::mutex mapMu_;     // guards attached_ and generation_; never held across a call
  std::map<std::string, Attached, std::less<>> attached_;
  uint64_t generation_ = 0;    // counts attaches
  DialogAnswering answering_;  // for pages attached from now on; guarded by mapMu_
  std::shared_ptr<Subscription> targetEvents_;
  PageTracker::Observer pageObserver_;  // guarded by attachMu_
};

// Keeps the browser calls the calling thread makes through `browser` on the connection that is
// current when it is made, while it lives: a command begun before the browser was lost fails
// on the lost connection instead of going on in the browser attached after.
class ConnectionPin {
 public:
  explicit ConnectionPin(const Browser& browser);
  ~ConnectionPin();
  ConnectionPin(const ConnectionPin&) = delete;
  ConnectionPin& operator=(const ConnectionPin&) = delete;

 private:
  friend class Browser;
  const Browser* browser_;
  std::shared_ptr<Connection> connection_;
  ConnectionPin* outer_;
};

}  // namespace brovik::cdp

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"
#include "daemon/cdp/dialog.h"
#include "daemon/cdp/request_log.h"

namespace brovik::cdp {

// Where a script runs in a frame's document. The page's world is the one its own scripts share,
// with the globals and built-ins as the page left them; the daemon's world is an isolated one
// over the same DOM, with built-ins of its own that the page cannot reach or replace.
enum class World { page, daemon };

// A frame's script context in one world, as the browser announced it.
struct ScriptContext {
  int64_t id = 0;
  std::string uniqueId;  // unique across renderer processes, unlike `id`
};

// Where a frame's scripts run now: the session that owns the frame and its context.
struct FrameRoute {
  std::string sessionId;
  ScriptContext context;
};

// What one attached page's events tell about it, kept current by a subscription per session
// (handled on the connection's reader thread, so it costs no thread of its own): its frames and
// which session owns each (an out-of-process iframe is a child target with a session of its own,
// auto-attached here), each frame's main-world context, document commits, lifecycle events and the
// requests in flight. A navigation that replaces a context is seen here, so handles look the
// context up per call instead of keeping it.
class PageTracker : public std::enable_shared_from_this<PageTracker> {
 public:
  // Follows the page session `sessionId` of `targetId` and enables what it watches: emulated
  // focus (background tabs keep running animation frames and timers), lifecycle events,
  // Runtime, Network and auto-attach of iframe targets.
  static Result<std::shared_ptr<PageTracker>> start(std::shared_ptr<Connection> connection,
                                                    const std::string& targetId,
                                                    const std::string& sessionId,
                                                    const Deadline& deadline);
  ~PageTracker();
  PageTracker(const PageTracker&) = delete;
  PageTracker& operator=(const PageTracker&) = delete;

  // The session owning `frameId` and the frame's current context in `world`, waiting while the
  // frame is between documents or processes. Each new document gets the daemon's world as it
  // is made (see follow); one loaded before gets it the first time it needs it (one round trip). A
  // context whose uniqueId is `stale` is skipped (it just failed). Fails at once when the frame is
  // gone (removed, or its document replaced).
  Result<FrameRoute> route(const std::string& frameId, World world, const Deadline& deadline,
                           const std::string& stale = "");
  // The session owning `frameId`, without waiting for a context.
  Result<std::string> owner(const std::string& frameId, const Deadline& deadline);

  // Where `frameId` stands before a navigation: the documents committed so far and the last
  // navigation that started; with `waitCommit`, tells when the new navigation landed.
  struct CommitMark {
    uint64_t commits = 0;
    std::string startedLoader;
    uint64_t withinDocument = 0;  // same-document navigations so far
  };
  CommitMark commitMark(const std::string& frameId);
  // Waits until `frameId` has committed `loaderId`, or any document after `since` commits but
  // the one whose navigation had already started then (it lands late and is not the one
  // asked for: a tab's first about:blank may commit after the next navigation has begun).
  Status waitCommit(const std::string& frameId, const std::string& loaderId,
                    const CommitMark& since, const Deadline& deadline);
  // Waits, as waitCommit does for any loader, until `frameId` commits a document after `since`
  // (true) or navigates within its document (false): the end of a history step, which may be
  // either.
  Result<bool> waitNavigated(const std::string& frameId, const CommitMark& since,
                             const Deadline& deadline);

  // How a frame's current document stands with its load event, as far as the events tell.
  enum class Load { fired, pending, unknown };
  // Waits until the load event of `frameId`'s current document has fired (a document that
  // replaces it while waiting is waited for in turn), `wakeAt` comes (then `pending`), or the
  // events cannot tell (`unknown`: the document committed before its session was followed,
  // or the frame is between processes). Fails when the page closed or the deadline passed.
  Result<Load> waitLoadEvent(const std::string& frameId, const Deadline& deadline,
                             Clock::time_point wakeAt);

  // A position in the lifecycle events; waits look only at events after it.
  uint64_t lifecycleMark();
  Status waitLifecycle(const std::string& frameId, const std::string& name, uint64_t mark,
                       const Deadline& deadline);

  // Waits until no counted request (every type but WebSocket, EventSource, media, image and
  // font) has been in flight for `span`, counted from `from` at the earliest. `sessionId`
  // limits it to one session; empty counts the page and all its iframe sessions.
  Status waitNetworkIdle(Clock::duration span, const std::string& sessionId,
                         const Deadline& deadline, Clock::time_point from);

  const std::string& rootSession() const { return rootSession_; }
  // The page's recent requests, its iframes' included.
  RequestLog& requestLog() { return requestLog_; }
  // Whether `frameId` is one of the page's frames now.
  bool hasFrame(const std::string& frameId);

  // The origins of the documents its frames have shown, first seen first (the first
  // kOriginsKept): what save-state reads the localStorage of.
  std::vector<std::string> visitedOrigins();
  static constexpr size_t kOriginsKept = 100;

  // ---- dialogs ----
  // The dialog open now, if any (also one the policy is answering).
  std::optional<Dialog> openDialog();
  // The failure of a command on the tab now: a dialog waits for the client (tracker_dialogs.cpp).
  std::optional<Error> dialogBlock();
  // Dialogs that closed, oldest first (the last kDialogsKept).
  std::deque<ClosedDialog> closedDialogs();
  DialogAnswering dialogAnswering();
  // Applies to dialogs that open from now on; one already open waits for handle-dialog.
  void setDialogAnswering(DialogAnswering answering);
  // Answers the open dialog (in the session that announced it) and waits until the browser
  // reports it closed; fails with kind noDialog when none is open.
  Result<ClosedDialog> answerDialog(bool accept, const std::string& promptText,
                                    const Deadline& deadline);
  // The number of dialogs seen so far: leaving the page (a close, a navigation) marks it first.
  uint64_t dialogMark();
  // How leaving the page stands with its dialogs since `mark`: fails with the open dialog's
  // error while one waits for the client, with kind leaveCancelled once a leave-page prompt
  // was dismissed by the policy (a dismissal being sent counts); else succeeds.
  Status leaveOutcome(uint64_t mark);
  static constexpr size_t kDialogsKept = 100;
  // What others hear of the page's documents: a frame moved to a new document (or to another
  // place in the same one), or a document's load event fired; and of its dialogs.
  // A dialog opened, or closed (then `closed` says how it was answered). The page ended: it
  // closed, or its target or the connection went away (told once).
  struct Notice {
    enum class Kind { navigated, loaded, dialogOpened, dialogClosed, ended, requestEnded };
    Kind kind;
    std::string targetId;  // the page's
    std::string frameId;   // the page's own frame has the page's target ID
    std::string url;
    bool sameDocument = false;  // navigated within the document (a fragment, history.pushState)
    std::optional<Dialog> dialog;
    std::optional<ClosedDialog> closed;
    std::optional<LoggedRequest> request;  // requestEnded: finished or failed
  };
  // Told on the connection's reader thread, with no lock of the tracker held; it must not
  // block. One observer; a later call replaces it.
  using Observer = std::function<void(const Notice&)>;
  void observe(Observer observer);

  // Stops following the page for good (it was closed, or its target is gone): every
  // subscription ends, and every wait and later lookup fails with `why`.
  void end(const Error& why);

 private:
  PageTracker(std::shared_ptr<Connection> connection, std::string targetId, std::string session);

  enum class FrameState { live, moving };
  struct Frame {
    std::string session;
    std::string parent;
    std::string loaderId;
    uint64_t commits = 0;
    uint64_t withinDocument = 0;
    std::string startedLoader;  // the loader of the last navigation that started
    // The document's load event is reported: it committed with lifecycle events on.
    bool loadWatched = false;
    std::string loadedLoader;  // the loader of the last "load" lifecycle event
    std::string url;           // of the current document, for the observer
    FrameState state = FrameState::live;
    Clock::time_point movingSince;
  };
  struct Lifecycle {
    uint64_t seq;
    std::string frameId;
    std::string name;
  };
  struct Request {
    std::string session;
    std::string loaderId;
    std::string frameId;
  };
  // Opens `sessionId` for tracking: subscribes to its events, then enables the domains.
  Status follow(const std::string& sessionId, const std::string& targetId, bool isPage,
                const Deadline& deadline);
  void handle(const Event& event);
  void onAttached(const std::string& parent, const boost::json::object& params);
  void onDetached(const std::string& session);
  void onDialogOpening(const std::string& session, const boost::json::object& params);
  void onDialogClosed(const boost::json::object& params);
  // The failure of the tab's commands while a dialog waits for the client (mu_ held).
  std::optional<Error> waitingDialog() const;
  // Why waits and lookups fail now: the page closed, or a dialog waits for the client (mu_ held).
  std::optional<Error> stopped() const;
  void forgetDescendants(const std::string& frameId);  // with mu_ held
  // Forgets the requests of `frameId` in `session` (every session when empty); with mu_ held.
  void dropRequests(const std::string& frameId, const std::string& session);
  void seedFrames(const std::string& session, const boost::json::value& tree,
                  const std::string& parent);  // with mu_ held
  Result<Frame*> liveFrame(std::unique_lock<std::mutex>& lock, const std::string& frameId,
                           const Deadline& deadline);

  void tell(const Notice& notice);

  std::shared_ptr<Connection> connection_;
  std::string rootTarget_;
  bool ended_ = false;  // end() ran and told its notice (mu_)
  std::string rootSession_;
  std::mutex observerMu_;  // guards observer_ only
  std::shared_ptr<const Observer> observer_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<Error> closed_;  // why the page can no longer be followed
  std::map<std::string, Frame> frames_;
  // (session, frame, world)
  std::map<std::tuple<std::string, std::string, World>, ScriptContext> contexts_;
  std::map<std::string, std::shared_ptr<Subscription>> sessions_;
  std::set<std::string> lifecycleOn_;  // sessions whose lifecycle events are enabled
  std::deque<Lifecycle> lifecycle_;
  uint64_t lifecycleSeq_ = 0;
  std::map<std::pair<std::string, std::string>, Request> requests_;  // (session, requestId)
  std::map<std::string, Clock::time_point> networkActivity_;         // per session
  std::optional<Dialog> dialog_;                                     // open now
  bool clientAnswered_ = false;               // handle-dialog answered the open one
  std::vector<std::string> blockedSessions_;  // blocked at the connection while it waits
  std::deque<ClosedDialog> closedDialogs_;
  std::vector<std::string> visitedOrigins_;
  uint64_t dialogSeq_ = 0;
  DialogAnswering answering_;
  RequestLog requestLog_;  // locks on its own
};

}  // namespace brovik::cdp

#pragma once

// The page handle: what every action does to a tab (or to an iframe inside it) goes through
// here. A handle is a small value; copies are cheap and share the page's state.
//
//   Page p = tab.withTimeout(5);                 // every call through p stops at the deadline
//   auto el = p.find("#go");                     // retries until found or the deadline
//   auto n = p.callFunction("(a) => a + 1", {41});
//   p.navigate(url); p.waitLoad(); p.waitStable(500ms);
//
// Deadlines nest: a handle derived from one with a deadline keeps the sooner of the two, and
// elements found through a handle keep its deadline. A handle without a deadline still bounds
// each browser call (kDefaultCallLimit, deadline.h), so nothing waits forever.
//
// Scripts run in the frame's current context of the handle's world, looked up per call: a
// navigation that replaces the context does not break the handle (a call that loses its context
// to one retries once in the new context). A handle's scripts run in the daemon's isolated world,
// where whatever the page did to its globals and built-ins cannot reach them; code a client gave
// runs in the page's own world (`inPageWorld`). The DOM is the same in both, so elements found
// in one are the page's elements and events dispatched there reach the page's listeners; an
// element handle's scripts run in the world it was found in. An iframe handle (`frame`) routes to
// whichever session owns the frame now, the tab's own or an out-of-process iframe's, and fails with
// a clear error once the frame is gone; it never falls back to the top-level document.
//
// The handle's work lives by responsibility: tab.cpp (shared state, navigation, the turn at
// the front), frame.cpp (routing to the frame's session and context, scripts, finding, waits,
// markup), capture.cpp (PNGs); the calls go through a Session (session.h).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"
#include "daemon/cdp/emulation.h"
#include "daemon/cdp/front_turn.h"
#include "daemon/cdp/session.h"
#include "daemon/cdp/request_routes.h"
#include "daemon/cdp/tracker.h"

namespace brovik::cdp {

class Element;
class RefBook;

// The Emulation.setDeviceMetricsOverride parameters every page gets at attach: a 1280x800
// desktop viewport at scale 1.
boost::json::object defaultViewport();

// What all handles of one attached page share.
struct PageState {
  std::shared_ptr<Connection> connection;
  std::string targetId;
  std::string sessionId;
  std::shared_ptr<PageTracker> tracker;  // follows frames, contexts, lifecycle and network
  // Held from focusing a field to the end of typing into it (see TypingTurn, typing.h).
  std::shared_ptr<std::timed_mutex> typing = std::make_shared<std::timed_mutex>();
  // Where the refs of the tab's outlines were given (outline.h).
  std::shared_ptr<RefBook> refs;
  // What the tab emulates now (emulation.h).
  std::shared_ptr<EmulationState> emulation = std::make_shared<EmulationState>();
  std::shared_ptr<RequestRoutes> routes;  // the tab's mocked requests (route-add)
};

// Starts following an attached page (see PageTracker::start) and gives its shared state.
Result<std::shared_ptr<PageState>> followPage(std::shared_ptr<Connection> connection,
                                              const std::string& targetId,
                                              const std::string& sessionId,
                                              const Deadline& deadline);

class Page;

// A wait for a lifecycle event, armed when made: only events after that count.
class LifecycleWait {
 public:
  Status wait() const;
  // The same wait, bounded by `deadline` instead of the handle's deadline it was armed with.
  LifecycleWait withDeadline(const Deadline& deadline) const {
    LifecycleWait copy = *this;
    copy.deadline_ = deadline;
    return copy;
  }

 private:
  friend class Page;
  std::shared_ptr<PageState> state_;
  std::string frameId_;
  std::string name_;
  uint64_t mark_ = 0;
  Deadline deadline_;
};

class Page {
 public:
  Page() = default;
  explicit Page(std::shared_ptr<PageState> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  const std::string& targetId() const { return state_->targetId; }
  // The tab's own session (an out-of-process iframe has another; see `session`).
  const std::string& sessionId() const { return state_->sessionId; }
  const std::shared_ptr<PageState>& state() const { return state_; }
  Connection& connection() const { return *state_->connection; }

  // ---- deadlines ----
  Page withDeadline(const Deadline& deadline) const;
  Page withTimeout(int seconds) const { return withDeadline(Deadline::seconds(seconds)); }
  Page withoutDeadline() const;
  const Deadline& deadline() const { return deadline_; }
  // What bounds one call: the deadline, or kDefaultCallLimit from now.
  Deadline bound() const;

  // ---- worlds ----
  // The same handle with its scripts in the page's own world, seeing the page's globals as the
  // page left them: for code a client gave, and reads of what the page's scripts set.
  Page inPageWorld() const;

  // ---- frames ----
  // A handle for the frame `frameId` of this tab (same- or cross-process), without deadline.
  Page frame(std::string frameId) const;
  // A frame handle that names no frame: every call through it fails with `why`.
  Page brokenFrame(std::string why) const;
  bool isFrame() const { return !frameId_.empty() || broken_; }
  // The frame the handle acts in: the iframe's ID, or the tab's main frame.
  const std::string& frameId() const { return frameId_.empty() ? state_->targetId : frameId_; }
  // The session that serves the handle's frame now.
  Result<std::string> session() const;
  // The session and script context of the handle's world that serve its frame now, skipping a
  // context whose uniqueId is `stale` (see PageTracker::route).
  Result<FrameRoute> where(const std::string& stale = "") const { return route(stale); }
  // The tab's own session, and a session of this tab's connection by ID.
  Session tabSession() const { return Session(state_->connection, state_->sessionId); }
  Session sessionOf(std::string id) const { return Session(state_->connection, std::move(id)); }

  // ---- raw protocol ----
  // A call in the session of the handle's frame, bounded by `bound()`.
  Result<boost::json::object> call(std::string_view method,
                                   const boost::json::object& params = {}) const;
  // The same with the answer handed over as unparsed text (see Connection::callForText).
  Result<ResultText> callForText(std::string_view method,
                                 const boost::json::object& params = {}) const;
  // `before` and then a call for text, without a round trip in between (see
  // Connection::callForTextAfter).
  Connection::TextAfterCall callForTextAfter(std::string_view beforeMethod,
                                             const boost::json::object& beforeParams,
                                             std::string_view method,
                                             const boost::json::object& params) const;

  // ---- scripts ----
  // Runs `function` with `this` bound to the frame's global object and `args` passed as data;
  // awaits a returned promise and gives the value by value (undefined as null). A thrown
  // exception fails with the browser's text ("TypeError: ...").
  Result<boost::json::value> callFunction(std::string_view function,
                                          const std::vector<Arg>& args = {}) const;
  // The same for a function that returns a node: the element, or nullopt for null/undefined.
  Result<std::optional<Element>> callForElement(std::string_view function,
                                                const std::vector<Arg>& args = {}) const;
  // `callFunction` for a function given in pieces (see ScriptText): a large script is copied
  // only into the message that carries it.
  Result<boost::json::value> callScript(const ScriptText& function,
                                        const std::vector<Arg>& args = {}) const;
  // Evaluates an expression in the frame and gives its value (promises awaited).
  Result<boost::json::value> evaluate(std::string_view expression) const;

  // ---- elements ----
  // The first element matching `selector`, retried (0, 20, 50, 100 ms, then every 100 ms)
  // until found or the deadline ("context deadline exceeded"); a selector the browser rejects
  // fails at once with its message.
  Result<Element> find(const std::string& selector) const;
  // `element`'s node as a handle of this handle's world (a remote object of one world cannot
  // be used in another).
  Result<Element> adopt(const Element& element) const;

  // ---- navigation and waits ----
  // Page.stopLoading, then Page.navigate ("" means about:blank); fails with "navigation failed:
  // <browser's error>". Returns once the new document is committed, before it has loaded.
  Status navigate(const std::string& url) const;
  // Until the document's readyState is "complete" (at once if it is).
  Status waitLoad() const;
  // Arms a wait for the next lifecycle event `name` ("load", "DOMContentLoaded", ...) of the
  // frame; `wait` blocks until it comes, bounded by this handle's deadline.
  LifecycleWait expectLifecycle(std::string name) const;
  // Load done, no request in flight for `span` (WebSocket, EventSource, media, image and font
  // requests not counted) and the DOM unchanged over `span`; the first error among them.
  Status waitStable(Clock::duration span) const;
  // The document's markup: the outer HTML of its root element.
  Result<std::string> html() const;

  // ---- screenshots and input ----
  // Brings the tab to the front of its window and keeps it there while the lock is held. Only
  // the front tab of a window is painted and hit-tested reliably (a background tab's captures
  // and mouse moves can stall for seconds), so captures and input sequences take turns at
  // being in front, first come first served. Waits for its turn until the deadline; hold it
  // only for the events. A turn held past its lease (kFrontLease) while another tab asks goes
  // to that tab, so a page that stopped answering keeps no other tab from the front.
  Result<FrontTurns::Turn> toFront() const;
  // A PNG of the tab's viewport, or with `fullPage` of the whole page (the viewport emulated
  // at the CSS content size for the capture, then back to the tab's own), taken in front.
  Result<std::string> screenshot(bool fullPage) const;

 private:
  Result<FrameRoute> route(const std::string& stale = "") const;
  Result<boost::json::object> run(const ScriptText& function, const std::vector<Arg>& args,
                                  bool byValue, std::string* sessionOut) const;

  std::shared_ptr<PageState> state_;
  std::string frameId_;  // empty: the tab's main frame
  bool broken_ = false;  // a frame handle naming no frame; brokenWhy_ says why
  std::string brokenWhy_;
  World world_ = World::daemon;
  Deadline deadline_;
};

}  // namespace brovik::cdp

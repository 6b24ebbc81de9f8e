/*
 * Keeps a live model of one page from the browser's events and lets callers block until that model
 * reaches a wanted state. start() builds the tracker and runs follow() for the page's session, and
 * onAttached() has a pool thread run follow() for an iframe's session. Events arrive through
 * handle(), which updates frames, contexts, requests and lifecycle entries under mu_ and then
 * wakes changed_. The waits and lookups sleep on changed_ with the same mutex and check their
 * condition again after each wake-up. Calls to the browser and notices to the observer are made
 * with mu_ released, because the thread that reads the answers also needs mu_ to handle events.
 */
#include "daemon/cdp/tracker.h"

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/base/log.h"
#include "daemon/base/work_pool.h"
#include "daemon/cdp/session.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// A frame that left one process is given this long to show up in another before it counts
// as gone.
constexpr auto kMoveGrace = std::chrono::seconds(2);
// Bound for enabling the domains of an auto-attached iframe session.
constexpr auto kChildSetupLimit = std::chrono::seconds(10);
// The newest lifecycle events kept for waitLifecycle to search. After 600 events the deque holds
// numbers 89 to 600.
constexpr size_t kLifecycleKept = 512;

// Requests a page may keep open for good without being busy.
bool countedRequest(std::string_view type) {
  // The list names the exceptions, so a request whose type is absent or unknown counts as busy.
  return type != "WebSocket" && type != "EventSource" && type != "Media" && type != "Image" &&
         type != "Font";
}

// Waits here need an end even for a handle without a deadline.
Clock::time_point until(const Deadline& deadline) { return deadline.until(); }

// The name of the isolated world the daemon's own scripts run in.
constexpr std::string_view kDaemonWorldName = "__brovik_daemon__";

Error pageClosed() { return Error{"the page was closed"}; }

Error frameGone(const std::string& frameId) {
  return Error{
      fmt::format("the frame {} no longer exists (its iframe was removed or its page "
                  "navigated away)",
                  frameId)};
}

}  // namespace

PageTracker::PageTracker(std::shared_ptr<Connection> connection, std::string targetId,
                         std::string session)
    : connection_(std::move(connection)),
      rootTarget_(std::move(targetId)),
      rootSession_(std::move(session)) {}

PageTracker::~PageTracker() = default;

void PageTracker::end(const Error& why) {
  // Declared outside the locked block, so the subscriptions swapped into it are destroyed on
  // return, with mu_ already released.
  std::map<std::string, std::shared_ptr<Subscription>> ended;
  std::vector<std::string> blocked;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // The first reason stays. Inspector.detached may have set closed_ earlier without setting
    // ended_, so the notice depends on ended_ and is still told here.
    if (!closed_) closed_ = why;
    first = !ended_;
    ended_ = true;
    ended.swap(sessions_);
    blocked.swap(blockedSessions_);
    // Sleeping waits hold no subscription and would otherwise sleep on to their deadlines; woken,
    // they find closed_ set.
    changed_.notify_all();
  }
  // Outside the lock: a subscription's end and the unblocking take the connection's lock.
  for (const auto& session : blocked) connection_->unblock(session);
  if (first) tell({.kind = Notice::Kind::ended, .targetId = rootTarget_});
}

Result<std::shared_ptr<PageTracker>> PageTracker::start(std::shared_ptr<Connection> connection,
                                                        const std::string& targetId,
                                                        const std::string& sessionId,
                                                        const Deadline& deadline) {
  // The constructor is private, so std::make_shared cannot call it. The tracker must be owned by a
  // shared_ptr before follow() runs, or weak_from_this() there would be empty and the callbacks
  // would drop every event.
  std::shared_ptr<PageTracker> tracker(new PageTracker(std::move(connection), targetId, sessionId));
  if (auto status = tracker->follow(sessionId, targetId, true, deadline); !status)
    return fail(status.error());
  return tracker;
}

Status PageTracker::follow(const std::string& sessionId, const std::string& targetId, bool isPage,
                           const Deadline& deadline) {
  // Subscribed before enabling anything, so no event of the session is missed.
  std::weak_ptr<PageTracker> self = weak_from_this();
  // The callbacks hold a weak pointer because the tracker owns the subscription: a shared one
  // would form a cycle and keep both alive.
  auto subscription = connection_->subscribe(
      sessionId,
      [self](const Event& event) {
        if (auto tracker = self.lock()) tracker->handle(event);
      },
      [self](const Error& why) {
        // This can run once for each followed session; end() tells its notice only the first time.
        if (auto tracker = self.lock()) tracker->end(why);  // the connection is gone
      });
  {
    std::lock_guard lock(mu_);
    // The page may have ended while the subscription was being made. Returning releases the lock
    // first and destroys the local subscription after it, which keeps the subscription's end
    // outside mu_.
    if (closed_) return fail(*closed_);
    sessions_[sessionId] = std::move(subscription);
  }

  // Sent one after another under one shared deadline, and the first failure ends the setup.
  std::vector<std::pair<std::string_view, json::object>> commands;
  // Emulated focus keeps a background tab running like the front one: visible to its scripts,
  // with animation frames and unthrottled timers.
  if (isPage) commands.push_back({"Emulation.setFocusEmulationEnabled", {{"enabled", true}}});
  if (!isPage) commands.push_back({"Page.enable", {}});
  // Every new document of the session gets the daemon's world as it is made, so the first of
  // the daemon's scripts there finds it (and makes it only in a document already loaded).
  commands.push_back(
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", ""}, {"worldName", kDaemonWorldName}}});
  commands.push_back({"Page.setLifecycleEventsEnabled", {{"enabled", true}}});
  // On enabling, the browser also announces the contexts that already exist, which fills contexts_
  // for a document loaded before this point.
  commands.push_back({"Runtime.enable", {}});
  commands.push_back({"Network.enable", {}});
  // The iframe is not paused on attaching, so it can commit its document before follow() has
  // enabled anything in its session; onAttached() clears loadWatched for that reason. With
  // flatten, the child's messages travel over this same connection under their own session ID.
  commands.push_back({"Target.setAutoAttach",
                      {{"autoAttach", true},
                       {"waitForDebuggerOnStart", false},
                       {"flatten", true},
                       {"filter", json::array{json::object{{"type", "iframe"}}}}}});
  for (const auto& [method, params] : commands) {
    if (auto reply = connection_->call(sessionId, method, params, deadline); !reply)
      return fail(wrap(fmt::format("enabling {}", method), reply.error()));
    // Recorded only after the browser has confirmed it. A document that commits later in this
    // session is marked loadWatched, and waitLoadEvent() trusts only such documents to report
    // their load event.
    if (method == "Page.setLifecycleEventsEnabled") {
      std::lock_guard lock(mu_);
      lifecycleOn_.insert(sessionId);
    }
  }

  // Read last, with the events already flowing: a frame that changes during the call is reported
  // by an event, and seedFrames() leaves entries made by events alone.
  auto tree = connection_->call(sessionId, "Page.getFrameTree", {}, deadline);
  if (!tree) return fail(wrap("reading the frame tree", tree.error()));
  std::lock_guard lock(mu_);
  if (auto* root = tree->if_contains("frameTree")) seedFrames(sessionId, *root, "");
  // The target's own frame must be listed even if the tree did not name it, or liveFrame() would
  // report it as gone.
  if (!frames_.count(targetId)) frames_[targetId].session = sessionId;
  changed_.notify_all();
  return {};
}

// Walks the tree depth first and adds only unknown frames, since an existing entry came from an
// event and may be newer than this snapshot. A known frame is skipped but its children are still
// visited: the entry onAttached() made for an iframe stays as it is while its subframes are added.
void PageTracker::seedFrames(const std::string& session, const json::value& tree,
                             const std::string& parent) {
  const json::object* node = tree.if_object();
  if (!node) return;
  const json::object* frame = objectAt(*node, "frame");
  if (!frame) return;
  std::string id = stringAt(*frame, "id");
  if (!id.empty() && !frames_.count(id)) {
    Frame& entry = frames_[id];
    entry.session = session;
    entry.parent = parent.empty() ? stringAt(*frame, "parentId") : parent;
    entry.loaderId = stringAt(*frame, "loaderId");
  }
  if (auto* children = node->if_contains("childFrames"); children && children->is_array())
    for (const auto& child : children->get_array()) seedFrames(session, child, id);
}

// Climbs from each frame through its parents until it meets `frameId`, an empty parent or an
// unlisted one. The matches are collected before anything is erased, because the climb needs the
// links between: with A above B above C, forgetting A finds C by way of B, and erasing B first
// would cut that path.
void PageTracker::forgetDescendants(const std::string& frameId) {
  std::vector<std::string> doomed;
  for (const auto& [id, frame] : frames_) {
    for (std::string up = frame.parent; !up.empty();) {
      if (up == frameId) {
        doomed.push_back(id);
        break;
      }
      auto it = frames_.find(up);
      if (it == frames_.end()) break;
      up = it->second.parent;
    }
  }
  for (const auto& id : doomed) {
    frames_.erase(id);
    std::erase_if(contexts_, [&](const auto& entry) { return std::get<1>(entry.first) == id; });
  }
}

void PageTracker::dropRequests(const std::string& frameId, const std::string& session) {
  std::erase_if(requests_, [&](const auto& item) {
    return item.second.frameId == frameId && (session.empty() || item.second.session == session);
  });
}

void PageTracker::handle(const Event& event) {
  const std::string& session = event.sessionId;
  const json::object& params = event.params;
  const std::string& method = event.method;

  // These two handlers lock mu_ themselves, and std::mutex is not recursive, so they must be
  // called before the lock below is taken.
  if (method == "Target.attachedToTarget") return onAttached(session, params);
  if (method == "Target.detachedFromTarget") return onDetached(stringAt(params, "sessionId"));
  if (method == "Page.javascriptDialogOpening") return onDialogOpening(session, params);
  if (method == "Page.javascriptDialogClosed") return onDialogClosed(params);
  // The log only records the event. Control goes on to the branches below, which keep the count of
  // requests in flight.
  if (method.starts_with("Network."))
    if (auto ended = requestLog_.record(session, method, params))
      tell({.kind = Notice::Kind::requestEnded, .targetId = rootTarget_, .request = std::move(ended)});

  // Declared before the lock, so the observer is told after the lock is released.
  struct Tell {
    PageTracker& tracker;
    std::optional<Notice> notice;
    ~Tell() {
      if (notice) tracker.tell(*notice);
    }
  } tell{*this, std::nullopt};
  std::lock_guard lock(mu_);
  if (method == "Runtime.executionContextCreated") {
    const json::object* context = objectAt(params, "context");
    const json::object* aux = context ? objectAt(*context, "auxData") : nullptr;
    if (!aux) return;
    auto* isDefault = aux->if_contains("isDefault");
    auto* id = context->if_contains("id");
    std::string frameId = stringAt(*aux, "frameId");
    if (frameId.empty() || !id || !id->is_int64()) return;
    // Only the page's own world and the daemon's are kept; another isolated world in the frame is
    // ignored.
    World world;
    if (isDefault && isDefault->is_bool() && isDefault->get_bool())
      world = World::page;
    else if (stringAt(*aux, "type") == "isolated" && stringAt(*context, "name") == kDaemonWorldName)
      world = World::daemon;
    else
      return;
    // A newer context for the same session, frame and world replaces the older one.
    contexts_[{session, frameId, world}] =
        ScriptContext{id->get_int64(), stringAt(*context, "uniqueId")};
  } else if (method == "Runtime.executionContextDestroyed") {
    std::string unique = stringAt(params, "executionContextUniqueId");
    auto* id = params.if_contains("executionContextId");
    // Matching by the context's own ID instead of its frame means that a late report about an old
    // context leaves its successor in place. The numeric ID serves only when no unique ID was
    // sent, and the session check is needed because it can repeat between sessions.
    std::erase_if(contexts_, [&](const auto& entry) {
      if (std::get<0>(entry.first) != session) return false;
      if (!unique.empty()) return entry.second.uniqueId == unique;
      return id && id->is_int64() && entry.second.id == id->get_int64();
    });
  } else if (method == "Runtime.executionContextsCleared") {
    std::erase_if(contexts_,
                  [&](const auto& entry) { return std::get<0>(entry.first) == session; });
  } else if (method == "Page.frameAttached") {
    // A frame already listed keeps its session and parent, as another event may have set them
    // first.
    std::string id = stringAt(params, "frameId");
    if (!id.empty() && !frames_.count(id)) {
      frames_[id].session = session;
      frames_[id].parent = stringAt(params, "parentFrameId");
    }
  } else if (method == "Page.frameStartedNavigating") {
    std::string loader = stringAt(params, "loaderId");
    if (auto it = frames_.find(stringAt(params, "frameId")); it != frames_.end() && !loader.empty())
      it->second.startedLoader = std::move(loader);
  } else if (method == "Page.frameNavigated") {
    const json::object* frame = objectAt(params, "frame");
    if (!frame) return;
    std::string id = stringAt(*frame, "id");
    if (id.empty()) return;
    // A new document: the frames of the old one went with it.
    forgetDescendants(id);
    // The entry is reused if there is one, so its commits count keeps growing across documents and
    // marks taken earlier stay comparable.
    Frame& entry = frames_[id];
    entry.session = session;
    if (auto parent = stringAt(*frame, "parentId"); !parent.empty()) entry.parent = parent;
    // loadedLoader is left as it was. It still names the old document's loader, so the two differ
    // until the new document's own load event arrives.
    entry.loaderId = stringAt(*frame, "loaderId");
    // The protocol reports the fragment apart from the URL: "page" and "#top" are joined to
    // "page#top".
    entry.url = stringAt(*frame, "url") + stringAt(*frame, "urlFragment");
    if (std::string origin = stringAt(*frame, "securityOrigin");
        !origin.empty() && visitedOrigins_.size() < kOriginsKept &&
        std::find(visitedOrigins_.begin(), visitedOrigins_.end(), origin) == visitedOrigins_.end())
      visitedOrigins_.push_back(std::move(origin));
    tell.notice = Notice{Notice::Kind::navigated, rootTarget_, id, entry.url};
    // Decided at the commit: if lifecycle events were still off, the load event may have gone by
    // unseen.
    entry.loadWatched = lifecycleOn_.count(session) > 0;
    entry.state = FrameState::live;
    ++entry.commits;
    // The page's own frame has the target's ID. Requests that carry the new loader survive, among
    // them the one that fetched the new document; other sessions' requests are not touched.
    if (id == rootTarget_) {
      // Requests of the old document that never reported their end.
      std::erase_if(requests_, [&](const auto& item) {
        return item.second.session == session && item.second.loaderId != entry.loaderId;
      });
    }
  } else if (method == "Page.navigatedWithinDocument") {
    std::string id = stringAt(params, "frameId");
    auto it = frames_.find(id);
    if (it == frames_.end()) return;
    it->second.url = stringAt(params, "url");
    // The document stays, so loaderId, commits, contexts and requests are left as they are.
    ++it->second.withinDocument;
    changed_.notify_all();
    tell.notice = Notice{Notice::Kind::navigated, rootTarget_, id, it->second.url, true};
    return;
  } else if (method == "Page.frameDetached") {
    std::string id = stringAt(params, "frameId");
    auto it = frames_.find(id);
    if (it == frames_.end()) return;
    if (stringAt(params, "reason") == "swap") {
      // Moving to another process: its new session reports it there.
      if (it->second.session == session) {
        // Reached only while this session still owns the frame. If onAttached() ran first, the
        // frame is already live in its new session, and marking it as moving would make lookups
        // wait and then report it gone.
        it->second.state = FrameState::moving;
        it->second.movingSince = Clock::now();
      }
      dropRequests(id, session);
    } else {
      // Erasing the descendants leaves `it` valid, since a std::map erase invalidates only
      // iterators to the erased entries.
      forgetDescendants(id);
      dropRequests(id, "");
      frames_.erase(it);
      std::erase_if(contexts_, [&](const auto& entry) { return std::get<1>(entry.first) == id; });
    }
  } else if (method == "Page.lifecycleEvent") {
    std::string frameId = stringAt(params, "frameId");
    std::string name = stringAt(params, "name");
    if (name == "load")
      if (auto it = frames_.find(frameId); it != frames_.end()) {
        it->second.loadedLoader = stringAt(params, "loaderId");
        tell.notice = Notice{Notice::Kind::loaded, rootTarget_, frameId, it->second.url};
      }
    // Numbers start at 1, so a mark of 0 covers whatever is still kept.
    lifecycle_.push_back(Lifecycle{++lifecycleSeq_, std::move(frameId), std::move(name)});
    if (lifecycle_.size() > kLifecycleKept) lifecycle_.pop_front();
  } else if (method == "Network.requestWillBeSent") {
    if (!countedRequest(stringAt(params, "type"))) return;
    // The session is part of the key because request IDs are matched per session. A redirect
    // reuses its request's ID, so it overwrites the entry and is not counted twice.
    requests_[{session, stringAt(params, "requestId")}] =
        Request{session, stringAt(params, "loaderId"), stringAt(params, "frameId")};
    networkActivity_[session] = Clock::now();
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    // Nothing is erased for a type that was never counted, so the end of an image does not restart
    // the quiet span of waitNetworkIdle().
    if (requests_.erase({session, stringAt(params, "requestId")}))
      networkActivity_[session] = Clock::now();
  } else if (method == "Inspector.detached") {
    // Only the page's own session closes the page; an iframe's session ends through onDetached().
    if (session == rootSession_ && !closed_) closed_ = pageClosed();
  } else {
    // An event that changed nothing here wakes nobody.
    return;
  }
  changed_.notify_all();
}

// Also true for a frame that is between processes, as its entry stays listed.
bool PageTracker::hasFrame(const std::string& frameId) {
  std::lock_guard lock(mu_);
  return frames_.count(frameId) > 0;
}

void PageTracker::observe(Observer observer) {
  auto shared = std::make_shared<const Observer>(std::move(observer));
  std::lock_guard lock(observerMu_);
  observer_ = std::move(shared);
}

void PageTracker::tell(const Notice& notice) {
  // The shared pointer is copied under the lock and called without it, so the observer may itself
  // call observe(), and one being replaced lives until its call returns.
  std::shared_ptr<const Observer> observer;
  {
    std::lock_guard lock(observerMu_);
    observer = observer_;
  }
  if (observer && *observer) (*observer)(notice);
}

void PageTracker::onAttached(const std::string& parent, const json::object& params) {
  std::string child = stringAt(params, "sessionId");
  const json::object* info = objectAt(params, "targetInfo");
  if (child.empty() || !info || stringAt(*info, "type") != "iframe") return;
  std::string targetId = stringAt(*info, "targetId");
  {
    std::lock_guard lock(mu_);
    Frame& frame = frames_[targetId];  // an out-of-process frame's target ID is its frame ID
    // Its document request began in the parent's process and ends in the child's.
    dropRequests(targetId, frame.session);
    // Ownership passes at once, before the child's domains are enabled. Contexts are keyed by
    // session, so route() now waits for one from the child instead of returning the parent's old
    // one.
    frame.session = child;
    frame.state = FrameState::live;
    frame.loadWatched = false;  // its document commits in the new session, maybe unseen
    if (frame.parent.empty()) frame.parent = stringAt(*info, "parentId");
    changed_.notify_all();
  }
  // Enabling takes round trips, which the reader thread (running this) must be free to read.
  auto posted = WorkPool::shared().post([self = weak_from_this(), child, targetId] {
    // A queued setup must not keep a finished tracker alive, so it holds a weak pointer and does
    // nothing if the tracker has gone.
    if (auto tracker = self.lock())
      (void)tracker->follow(child, targetId, false, Deadline::in(kChildSetupLimit));
  });
  if (!posted) logf("not following iframe {}: {}", targetId, posted.error().message);
}

void PageTracker::onDetached(const std::string& session) {
  std::shared_ptr<Subscription> ended;  // dropped after the lock, see end()
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  // end() empties sessions_, so a detach reported after it stops here.
  if (it == sessions_.end()) return;
  ended = std::move(it->second);
  sessions_.erase(it);
  lifecycleOn_.erase(session);
  std::erase_if(contexts_, [&](const auto& entry) { return std::get<0>(entry.first) == session; });
  std::erase_if(requests_, [&](const auto& item) { return item.second.session == session; });
  networkActivity_.erase(session);
  // Its main frame may come back in its parent's process; its subframes are gone.
  std::vector<std::string> owned;
  // The IDs are gathered first because the next loop erases from the map.
  for (auto& [id, frame] : frames_)
    if (frame.session == session) owned.push_back(id);
  for (const auto& id : owned) {
    auto frame = frames_.find(id);
    if (frame == frames_.end()) continue;
    auto parent = frames_.find(frame->second.parent);
    // The parent's session tells the two cases apart. Say the lost session owned M, whose parent
    // belongs to another session, and C inside M: M is marked as moving, while C is erased because
    // M is still listed under the lost session.
    if (parent != frames_.end() && parent->second.session != session) {
      frame->second.state = FrameState::moving;
      frame->second.movingSince = Clock::now();
    } else {
      frames_.erase(frame);
    }
  }
  changed_.notify_all();
}

// Called with mu_ held through `lock`, which is released only while sleeping. The returned pointer
// is good only until the caller lets go of the lock, since events may then erase the frame.
Result<PageTracker::Frame*> PageTracker::liveFrame(std::unique_lock<std::mutex>& lock,
                                                   const std::string& frameId,
                                                   const Deadline& deadline) {
  for (;;) {
    if (auto why = stopped()) return fail(*why);
    // Looked up again on each pass, because the entry may have been erased or replaced during the
    // sleep.
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return fail(frameGone(frameId));
    Frame& frame = it->second;
    auto wakeAt = until(deadline);
    if (frame.state == FrameState::live) return &frame;
    // A frame that began moving at second 10 counts as gone from second 12. With a deadline at 11
    // the wait ends there, with the deadline's error.
    if (Clock::now() >= frame.movingSince + kMoveGrace) return fail(frameGone(frameId));
    wakeAt = std::min(wakeAt, frame.movingSince + kMoveGrace);
    if (deadline.passed()) return fail(deadlineExceeded());
    changed_.wait_until(lock, wakeAt);
  }
}

Result<FrameRoute> PageTracker::route(const std::string& frameId, World world,
                                      const Deadline& deadline, const std::string& stale) {
  std::unique_lock lock(mu_);
  for (;;) {
    auto frame = liveFrame(lock, frameId, deadline);
    if (!frame) return fail(frame.error());
    // Copied, because the frame pointer does not outlive the unlocking and waiting below.
    std::string session = (*frame)->session;
    auto it = contexts_.find({session, frameId, world});
    if (it != contexts_.end() && (stale.empty() || it->second.uniqueId != stale))
      return FrameRoute{session, it->second};
    // The daemon's world is made once the document's own context is there; one still listed
    // but stale is waited out like the page's, as its loss is about to be announced.
    auto document = contexts_.find({session, frameId, World::page});
    if (world == World::daemon && it == contexts_.end() && document != contexts_.end()) {
      // Kept by value: once the lock is released, the iterator may no longer be valid.
      std::string documentId = document->second.uniqueId;
      // The reader thread takes mu_ to handle events, so holding it during the call would block
      // the very thread that must deliver the answer.
      lock.unlock();
      auto made = Session(connection_, session)
                      .call("Page.createIsolatedWorld",
                            {{"frameId", frameId},
                             {"worldName", kDaemonWorldName},
                             {"grantUniveralAccess", true}},
                            deadline);
      lock.lock();
      // The browser announces the world's context before it answers, so it is listed now
      // unless its document has gone since; then the next document gets one in turn.
      auto now = contexts_.find({session, frameId, World::page});
      bool sameDocument = now != contexts_.end() && now->second.uniqueId == documentId;
      // The call's outcome matters only if the same document is still there without a daemon
      // world. If the document changed, even a failed call is ignored and the loop starts over.
      if (sameDocument && contexts_.count({session, frameId, World::daemon}) == 0) {
        if (!made && made.error().is(ErrorKind::deadline)) return fail(made.error());
        if (!made) return fail(wrap("making the daemon's script world", made.error()));
        return fail("the browser announced no context for the daemon's script world");
      }
      continue;
    }
    // Checked after the lookup, so a context that is already listed is returned even when the
    // deadline has passed.
    if (deadline.passed()) return fail(deadlineExceeded());
    // Between documents: the new context is announced shortly.
    changed_.wait_until(lock, until(deadline));
  }
}

Result<std::string> PageTracker::owner(const std::string& frameId, const Deadline& deadline) {
  std::unique_lock lock(mu_);
  auto frame = liveFrame(lock, frameId, deadline);
  if (!frame) return fail(frame.error());
  return (*frame)->session;
}

// Must be taken before the navigation is sent, or its commit could already be included. An unknown
// frame gives a mark of zeros, against which its first commit counts as new.
PageTracker::CommitMark PageTracker::commitMark(const std::string& frameId) {
  std::lock_guard lock(mu_);
  auto it = frames_.find(frameId);
  if (it == frames_.end()) return {};
  return CommitMark{it->second.commits, it->second.startedLoader, it->second.withinDocument};
}

Result<bool> PageTracker::waitNavigated(const std::string& frameId, const CommitMark& since,
                                        const Deadline& deadline) {
  std::unique_lock lock(mu_);
  bool newDocument = false;
  bool done = changed_.wait_until(lock, until(deadline), [&] {
    if (stopped()) return true;
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return false;
    const Frame& frame = it->second;
    // With a mark of 3 commits and started loader "B", the late commit of "B" makes 4 but is
    // passed over because its loader matches; a following commit of "C" makes 5 and ends the wait
    // with true.
    newDocument = frame.commits > since.commits &&
                  (since.startedLoader.empty() || frame.loaderId != since.startedLoader);
    return newDocument || frame.withinDocument > since.withinDocument;
  });
  // The predicate also returns true when the tracker is stopped, so the reason is asked for again
  // here, ahead of the deadline.
  if (auto why = stopped()) return fail(*why);
  if (!done) return fail(deadlineExceeded());
  return newDocument;
}

Status PageTracker::waitCommit(const std::string& frameId, const std::string& loaderId,
                               const CommitMark& since, const Deadline& deadline) {
  std::unique_lock lock(mu_);
  bool done = changed_.wait_until(lock, until(deadline), [&] {
    if (stopped()) return true;
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return false;
    const Frame& frame = it->second;
    // No look at the mark is needed here: the commit may have landed before this wait began, and
    // the loader ID alone identifies it.
    if (frame.loaderId == loaderId) return true;
    // Another document took the place of the one asked for, whose own commit may then never come.
    return frame.commits > since.commits &&
           (since.startedLoader.empty() || frame.loaderId != since.startedLoader);
  });
  if (auto why = stopped()) return fail(*why);
  if (!done) return fail(deadlineExceeded());
  return {};
}

Result<PageTracker::Load> PageTracker::waitLoadEvent(const std::string& frameId,
                                                     const Deadline& deadline,
                                                     Clock::time_point wakeAt) {
  std::unique_lock lock(mu_);
  // The earlier of the two times ends each sleep. The loop checks the deadline first, so when both
  // have passed the caller gets the deadline's error and not `pending`.
  wakeAt = std::min(wakeAt, until(deadline));
  for (;;) {
    if (auto why = stopped()) return fail(*why);
    auto it = frames_.find(frameId);
    if (it == frames_.end() || it->second.state != FrameState::live || !it->second.loadWatched)
      return Load::unknown;
    const Frame& frame = it->second;
    // Without the check for empty, a frame whose loaders are both still unknown would pass as
    // loaded.
    if (!frame.loaderId.empty() && frame.loadedLoader == frame.loaderId) return Load::fired;
    if (deadline.passed()) return fail(deadlineExceeded());
    if (Clock::now() >= wakeAt) return Load::pending;
    changed_.wait_until(lock, wakeAt);
  }
}

uint64_t PageTracker::lifecycleMark() {
  std::lock_guard lock(mu_);
  return lifecycleSeq_;
}

Status PageTracker::waitLifecycle(const std::string& frameId, const std::string& name,
                                  uint64_t mark, const Deadline& deadline) {
  std::unique_lock lock(mu_);
  bool seen = changed_.wait_until(lock, until(deadline), [&] {
    // Searches the kept events as well as waiting for new ones, so an event between the mark and
    // this call is not lost. With a mark of 40, number 41 is found at once and number 40 is
    // ignored.
    return stopped() || std::any_of(lifecycle_.begin(), lifecycle_.end(), [&](const Lifecycle& e) {
             return e.seq > mark && e.frameId == frameId && e.name == name;
           });
  });
  if (auto why = stopped()) return fail(*why);
  if (!seen) return fail(deadlineExceeded());
  return {};
}

Status PageTracker::waitNetworkIdle(Clock::duration span, const std::string& sessionId,
                                    const Deadline& deadline, Clock::time_point from) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (auto why = stopped()) return fail(*why);
    bool busy = std::any_of(requests_.begin(), requests_.end(), [&](const auto& item) {
      return sessionId.empty() || item.second.session == sessionId;
    });
    auto wakeAt = until(deadline);
    // While a request is in flight there is no idle time to compute, so the sleep lasts until a
    // change or the deadline.
    if (!busy) {
      // The span counts from the latest of `from` and the matching sessions' last activity. With
      // `from` at 10.0 s, activity at 10.4 s and a span of 0.5 s, the wait succeeds at 10.9 s
      // unless another counted request starts or ends before then.
      Clock::time_point quietFrom = from;
      for (const auto& [session, at] : networkActivity_)
        if (sessionId.empty() || session == sessionId) quietFrom = std::max(quietFrom, at);
      if (Clock::now() >= quietFrom + span) return {};
      wakeAt = std::min(wakeAt, quietFrom + span);
    }
    // Checked after the idle test, so a page found quiet at the deadline still succeeds.
    if (deadline.passed()) return fail(deadlineExceeded());
    changed_.wait_until(lock, wakeAt);
  }
}

std::vector<std::string> PageTracker::visitedOrigins() {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, which later navigations do not change.
  return visitedOrigins_;
}

}  // namespace brovik::cdp

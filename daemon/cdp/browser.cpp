#include "daemon/cdp/browser.h"

#include <algorithm>
#include <boost/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/cdp/session.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

TargetInfo targetInfoFrom(const json::object& info) {
  return TargetInfo{stringAt(info, "targetId"), stringAt(info, "type"), stringAt(info, "title"),
                    stringAt(info, "url")};
}

// The emulation every page gets once, before its handle is handed out: a 1280x800 desktop
// viewport at scale 1, no touch, and a fixed desktop user agent (Emulation{}, emulation.h).
Status applyDefaultEmulation(Connection& connection, const std::string& session,
                             const Deadline& deadline) {
  const std::pair<std::string_view, json::object> commands[] = {
      {"Emulation.setDeviceMetricsOverride", defaultViewport()},
      {"Emulation.setTouchEmulationEnabled", {{"enabled", false}, {"maxTouchPoints", 5}}},
      {"Network.setUserAgentOverride",
       {{"userAgent", kDefaultUserAgent}, {"acceptLanguage", kDefaultAcceptLanguage}}},
      {"Page.enable", {}},
  };
  for (const auto& [method, params] : commands) {
    if (auto reply = connection.call(session, method, params, deadline); !reply)
      return fail(reply.error());
  }
  return {};
}

}  // namespace

thread_local ConnectionPin* pinned = nullptr;

ConnectionPin::ConnectionPin(const Browser& browser)
    : browser_(&browser), connection_(browser.connection()), outer_(pinned) {
  pinned = this;
}

ConnectionPin::~ConnectionPin() { pinned = outer_; }

Result<std::unique_ptr<Browser>> Browser::connect(std::string_view url, const Deadline& deadline) {
  std::unique_ptr<Browser> browser(new Browser());
  if (auto wired = browser->wire(url, deadline); !wired) return fail(wired.error());
  return browser;
}

Status Browser::wire(std::string_view url, const Deadline& deadline) {
  auto connection = Connection::open(url, deadline);
  if (!connection) return fail(connection.error());
  // The subscription ends with the browser, or with the connection it replaces.
  auto events = (*connection)->subscribe("", [this](const Event& event) { onBrowserEvent(event); });
  if (auto reply =
          (*connection)
              ->call("", "Target.setDiscoverTargets", {{"discover", true}}, deadline.bounded());
      !reply)
    return fail(reply.error());
  {
    std::lock_guard lock(connMu_);
    connection_ = std::move(*connection);
  }
  targetEvents_ = std::move(events);
  return {};
}

Status Browser::reconnect(std::string_view url, const Deadline& deadline) {
  std::lock_guard lock(attachMu_);  // no attach is half done across the change
  if (auto wired = wire(url, deadline); !wired) return wired;
  std::map<std::string, Attached, std::less<>> gone;
  {
    std::lock_guard map(mapMu_);
    gone.swap(attached_);
  }
  for (auto& [id, entry] : gone)
    if (entry.state->tracker) entry.state->tracker->end(Error{"the browser was lost"});
  return {};
}

std::shared_ptr<Connection> Browser::connection() const {
  for (ConnectionPin* pin = pinned; pin; pin = pin->outer_)
    if (pin->browser_ == this) return pin->connection_;
  std::lock_guard lock(connMu_);
  return connection_;
}

Result<json::object> Browser::call(std::string_view method, const json::object& params,
                                   const Deadline& deadline) {
  return connection()->call("", method, params, deadline.bounded());
}

void Browser::onBrowserEvent(const Event& event) {
  bool destroyed = event.method == "Target.targetDestroyed";
  if (!destroyed && event.method != "Target.detachedFromTarget") return;
  std::string targetId = stringAt(event.params, "targetId");
  std::string sessionId = stringAt(event.params, "sessionId");
  std::shared_ptr<PageState> gone;
  {
    std::lock_guard lock(mapMu_);
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
      // A detach event may match by session as well as by target; a destroyed event counts by
      // target ID alone.
      if (it->first == targetId || (!destroyed && it->second.state->sessionId == sessionId)) {
        gone = std::move(it->second.state);
        attached_.erase(it);
        break;
      }
    }
  }
  // Ended after mapMu_ is released, so the tracker's clean-up runs without the map locked; the
  // local reference keeps the state alive until then.
  if (gone && gone->tracker) gone->tracker->end(Error{"the page was closed"});
}

Result<Page> Browser::attach(const std::string& targetId, const Deadline& deadline) {
  std::lock_guard lock(attachMu_);
  {
    std::lock_guard map(mapMu_);
    if (auto it = attached_.find(targetId); it != attached_.end()) return Page(it->second.state);
  }

  auto connection = this->connection();
  auto reply = connection->call("", "Target.attachToTarget",
                                {{"targetId", targetId}, {"flatten", true}}, deadline.bounded());
  if (!reply) return fail(reply.error());
  std::string session = stringAt(*reply, "sessionId");
  if (session.empty()) return fail("attaching to the page gave no session");

  // A page whose renderer does not answer leaves nothing attached behind it. The protocol does
  // not announce a dialog that opened before this attach, and the page answers nothing while
  // it shows: the failure says so, as the likely cause.
  auto abandon = [&](const Error& why) -> Error {
    connection->send("", "Target.detachFromTarget", {{"sessionId", session}});
    if (!why.is(ErrorKind::deadline)) return why;
    return Error{fmt::format("tab {} does not answer: it may show a dialog that opened before the "
                             "daemon attached (answer it in the browser), or its page is busy",
                             targetId),
                 ErrorKind::deadline};
  };
  if (auto status = applyDefaultEmulation(*connection, session, deadline.bounded()); !status)
    return fail(abandon(status.error()));
  // Then the page layer follows its frames, contexts and requests.
  auto state = followPage(connection, targetId, session, deadline.bounded());
  if (!state) return fail(abandon(state.error()));
  if (pageObserver_) (*state)->tracker->observe(pageObserver_);
  {
    std::lock_guard map(mapMu_);
    (*state)->tracker->setDialogAnswering(answering_);
    attached_.emplace(targetId, Attached{*state, ++generation_});
  }
  return Page(std::move(*state));
}

bool Browser::follows(const std::string& frameId) {
  std::vector<std::shared_ptr<PageTracker>> trackers;
  {
    std::lock_guard lock(mapMu_);
    if (attached_.count(frameId)) return true;
    for (const auto& [id, entry] : attached_)
      if (entry.state->tracker) trackers.push_back(entry.state->tracker);
  }
  return std::any_of(trackers.begin(), trackers.end(),
                     [&](const auto& tracker) { return tracker->hasFrame(frameId); });
}

void Browser::observePages(PageTracker::Observer observer) {
  std::lock_guard lock(attachMu_);
  pageObserver_ = std::move(observer);
}

Result<std::vector<std::string>> Browser::pageIds(const Deadline& deadline) {
  uint64_t before;
  {
    std::lock_guard lock(mapMu_);
    before = generation_;
  }
  auto reply = call("Target.getTargets", {}, deadline);
  if (!reply) return fail(reply.error());
  std::vector<std::string> listed;
  if (auto* infos = reply->if_contains("targetInfos"); infos && infos->is_array()) {
    for (const auto& item : infos->get_array()) {
      if (!item.is_object()) continue;
      TargetInfo info = targetInfoFrom(item.get_object());
      if (info.type == "page") listed.push_back(std::move(info.targetId));
    }
  }
  forgetGone(listed, before);
  return listed;
}

void Browser::forgetGone(const std::vector<std::string>& listed, uint64_t generation) {
  std::vector<std::shared_ptr<PageState>> gone;
  {
    std::lock_guard lock(mapMu_);
    std::erase_if(attached_, [&](auto& entry) {
      bool missing = entry.second.generation <= generation &&
                     std::find(listed.begin(), listed.end(), entry.first) == listed.end();
      // The state moves out of the entry first, since erase_if destroys the entry once the
      // predicate says true; trackers end below, without the lock.
      if (missing) gone.push_back(std::move(entry.second.state));
      return missing;
    });
  }
  for (auto& state : gone)
    if (state->tracker) state->tracker->end(Error{"the page was closed"});
}

Result<Page> Browser::createPage(const Deadline& deadline) { return createPage(deadline, ""); }

Result<Page> Browser::createPage(const Deadline& deadline, const std::string& browserContext) {
  boost::json::object params{{"url", "about:blank"}};
  if (!browserContext.empty()) params["browserContextId"] = browserContext;
  auto created = call("Target.createTarget", params, deadline);
  if (!created) return fail(created.error());
  std::string targetId = stringAt(*created, "targetId");
  if (targetId.empty()) return fail("the browser created no target");

  auto page = attach(targetId, deadline);
  if (page) {
    auto navigated =
        page->withDeadline(deadline.bounded()).call("Page.navigate", {{"url", "about:blank"}});
    if (navigated) return page;
    page = fail(navigated.error());
  }
  // Don't leave a half-made tab behind; this must not wait on the caller's spent deadline.
  call("Target.closeTarget", {{"targetId", targetId}}, Deadline::seconds(5));
  return fail(page.error());
}

void Browser::setDialogAnswering(const DialogAnswering& answering) {
  std::lock_guard lock(mapMu_);
  answering_ = answering;
  for (auto& [id, attached] : attached_)
    if (attached.state->tracker) attached.state->tracker->setDialogAnswering(answering);
}

Status Browser::closePage(const Page& page, const Deadline& deadline) {
  // A page's leave-page prompt can hold the close: looked at this often while it is waited for.
  constexpr auto kDialogCheck = std::chrono::milliseconds(20);
  Deadline limit = deadline.bounded();
  PageTracker* tracker = page.state()->tracker.get();
  uint64_t mark = tracker ? tracker->dialogMark() : 0;
  // Listen before asking, so the destruction event cannot slip past.
  // The page's own connection: one of a lost browser fails at once.
  auto connection = page.state()->connection;
  auto events = connection->listen("");
  for (;;) {
    auto closed = connection->call(page.sessionId(), "Page.close", {}, limit);
    if (closed) break;
    // Right after it was made, a tab may not take the call yet.
    if (!closed.error().is(ErrorKind::notAttached)) return fail(closed.error());
    if (auto slept = sleepWithin(std::chrono::milliseconds(100), limit); !slept)
      return fail(slept.error());
  }
  for (;;) {
    auto event = events->next(tracker ? Deadline::in(kDialogCheck).sooner(limit) : limit);
    if (!event && event.error().is(ErrorKind::deadline) && tracker && !limit.passed()) {
      if (auto left = tracker->leaveOutcome(mark); !left) return fail(left.error());
      continue;
    }
    if (!event) return fail(event.error());
    if (event->method == "Target.targetDestroyed" &&
        stringAt(event->params, "targetId") == page.targetId()) {
      std::shared_ptr<PageState> gone;
      {
        std::lock_guard lock(mapMu_);
        if (auto it = attached_.find(page.targetId()); it != attached_.end()) {
          gone = std::move(it->second.state);
          attached_.erase(it);
        }
      }
      if (page.state()->tracker) page.state()->tracker->end(Error{"the page was closed"});
      return {};
    }
  }
}

Result<TargetInfo> Browser::targetInfo(const std::string& targetId, const Deadline& deadline) {
  auto reply = call("Target.getTargetInfo", {{"targetId", targetId}}, deadline);
  if (!reply) return fail(reply.error());
  auto* info = reply->if_contains("targetInfo");
  if (!info || !info->is_object()) return fail("the browser sent no target info");
  return targetInfoFrom(info->get_object());
}

}  // namespace brovik::cdp

// One tab: the state its handles share, its default emulation, navigation (the tab's business,
// also for its frames) and its turn at the front of the window.
#include <boost/json.hpp>
#include <mutex>

#include "daemon/base/json_fields.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/outline.h"
#include "daemon/cdp/page.h"

namespace brovik::cdp {

namespace json = boost::json;

// ---- state ---------------------------------------------------------------------------------

json::object defaultViewport() { return viewportParams(Emulation{}); }

Result<std::shared_ptr<PageState>> followPage(std::shared_ptr<Connection> connection,
                                              const std::string& targetId,
                                              const std::string& sessionId,
                                              const Deadline& deadline) {
  auto tracker = PageTracker::start(connection, targetId, sessionId, deadline);
  if (!tracker) return fail(tracker.error());
  auto state = std::make_shared<PageState>(
      PageState{std::move(connection), targetId, sessionId, std::move(*tracker)});
  state->refs = std::make_shared<RefBook>();
  state->routes = std::make_shared<RequestRoutes>(state->connection, sessionId);
  return state;
}

// ---- navigation ----------------------------------------------------------------------------

Status Page::navigate(const std::string& url) const {
  // Navigation is the tab's business, also for a frame in another process: the tab's own
  // session navigates any of its frames by ID.
  if (auto owner = session(); !owner) return fail(owner.error());
  Session tab = tabSession();
  Deadline limit = bound();
  // Sent without waiting for its answer, which has nothing to report: the browser takes the
  // session's messages in order, so the stop still comes first, and a session that is gone
  // fails the navigation's own call.
  if (limit.passed()) return fail(deadlineExceeded());
  tab.connection().send(tab.id(), "Page.stopLoading", {});
  PageTracker::CommitMark before;
  uint64_t dialogs = 0;
  if (state_->tracker) {
    before = state_->tracker->commitMark(frameId());
    dialogs = state_->tracker->dialogMark();
  }
  auto reply = tab.call(
      "Page.navigate", {{"url", url.empty() ? "about:blank" : url}, {"frameId", frameId()}}, limit);
  if (!reply) return fail(reply.error());
  if (auto error = stringAt(*reply, "errorText"); !error.empty()) {
    // A leave-page prompt the policy dismissed aborts the navigation: say so.
    if (state_->tracker)
      if (auto left = state_->tracker->leaveOutcome(dialogs); !left) return fail(left.error());
    return fail(wrap("navigation failed", Error{error}));
  }
  // The answer comes before the commit; wait for it, so that what follows sees the new
  // document. A same-document navigation has no loader and commits nothing.
  std::string loaderId = stringAt(*reply, "loaderId");
  auto* download = reply->if_contains("isDownload");
  if (loaderId.empty() || !state_->tracker ||
      (download && download->is_bool() && download->get_bool()))
    return {};
  return state_->tracker->waitCommit(frameId(), loaderId, before, limit);
}

// ---- screenshots and input ----------------------------------------------------------------

Result<FrontTurns::Turn> Page::toFront() const {
  Deadline limit = bound();
  auto turn = frontTurns().take(limit);
  if (!turn) return fail(turn.error());
  auto front = tabSession().call("Page.bringToFront", {}, limit);
  if (!front) return fail(front.error());
  return turn;
}

}  // namespace brovik::cdp

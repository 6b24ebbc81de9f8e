// What a handle does in its frame (the tab's main frame or an iframe): routing to the frame's
// session and context, scripts, finding elements, waits and the document's markup.
#include <boost/json.hpp>
#include <mutex>

#include "daemon/base/json_fields.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"
#include "daemon/cdp/search.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

constexpr std::string_view kFindScript = "(selector) => document.querySelector(selector)";
constexpr std::string_view kLoadScript = R"(() => new Promise((resolve) => {
  if (document.readyState === 'complete') return resolve(true);
  window.addEventListener('load', () => resolve(true), { once: true });
}))";
constexpr std::string_view kCompleteScript = "() => document.readyState === 'complete'";
// How often a wait for the load event reported by the page's events checks the page itself.
constexpr auto kLoadRecheck = std::chrono::seconds(1);
// A fingerprint of the document's markup, so two snapshots compare without moving the markup.
constexpr std::string_view kSnapshotScript = R"(() => {
  const html = document.documentElement ? document.documentElement.outerHTML : '';
  let hash = 2166136261;
  for (let i = 0; i < html.length; i++) hash = Math.imul(hash ^ html.charCodeAt(i), 16777619);
  return html.length + ':' + (hash >>> 0);
})";

}  // namespace

// ---- deadlines and frames ------------------------------------------------------------------

Page Page::withDeadline(const Deadline& deadline) const {
  Page copy = *this;
  copy.deadline_ = deadline_.sooner(deadline);
  return copy;
}

Page Page::withoutDeadline() const {
  Page copy = *this;
  copy.deadline_ = Deadline::never();
  return copy;
}

Deadline Page::bound() const { return deadline_.bounded(); }

Page Page::inPageWorld() const {
  Page copy = *this;
  copy.world_ = World::page;
  return copy;
}

Page Page::frame(std::string frameId) const {
  Page copy = withoutDeadline();
  copy.frameId_ = std::move(frameId);
  copy.broken_ = false;
  return copy;
}

Page Page::brokenFrame(std::string why) const {
  Page copy = withoutDeadline();
  copy.broken_ = true;
  copy.brokenWhy_ = std::move(why);
  return copy;
}

Result<FrameRoute> Page::route(const std::string& stale) const {
  if (broken_) return fail(brokenWhy_);
  if (!state_->tracker) return fail("the page is not followed");
  return state_->tracker->route(frameId(), world_, bound(), stale);
}

Result<std::string> Page::session() const {
  if (broken_) return fail(brokenWhy_);
  if (frameId_.empty() || !state_->tracker) return state_->sessionId;
  return state_->tracker->owner(frameId_, bound());
}

// ---- raw protocol --------------------------------------------------------------------------

Result<json::object> Page::call(std::string_view method, const json::object& params) const {
  auto session = this->session();
  if (!session) return fail(session.error());
  return sessionOf(*session).call(method, params, bound());
}

Result<ResultText> Page::callForText(std::string_view method, const json::object& params) const {
  auto session = this->session();
  if (!session) return fail(session.error());
  return sessionOf(*session).callForText(method, params, bound());
}

Connection::TextAfterCall Page::callForTextAfter(std::string_view beforeMethod,
                                                 const json::object& beforeParams,
                                                 std::string_view method,
                                                 const json::object& params) const {
  auto session = this->session();
  if (!session) return {fail(session.error()), fail(session.error())};
  return sessionOf(*session).callForTextAfter(beforeMethod, beforeParams, method, params, bound());
}

// ---- scripts -------------------------------------------------------------------------------

Result<json::object> Page::run(const ScriptText& function, const std::vector<Arg>& args,
                               bool byValue, std::string* sessionOut) const {
  std::string stale;
  for (int attempt = 0;; ++attempt) {
    auto where = route(stale);
    if (!where) return fail(where.error());
    CallTarget target{where->sessionId, where->context.uniqueId, ""};
    auto result =
        sessionOf(where->sessionId).callFunctionOn(target, function, args, byValue, bound());
    // A navigation replaced the context under the call: once more, in the new one.
    if (!result && attempt == 0 && result.error().is(ErrorKind::contextLost)) {
      stale = where->context.uniqueId;
      continue;
    }
    if (result && sessionOut) *sessionOut = where->sessionId;
    return result;
  }
}

Result<json::value> Page::callFunction(std::string_view function,
                                       const std::vector<Arg>& args) const {
  auto result = run(function, args, true, nullptr);
  if (!result) return fail(result.error());
  return remoteValue(*result);
}

Result<json::value> Page::callScript(const ScriptText& function,
                                     const std::vector<Arg>& args) const {
  auto result = run(function, args, true, nullptr);
  if (!result) return fail(result.error());
  return remoteValue(*result);
}

Result<std::optional<Element>> Page::callForElement(std::string_view function,
                                                    const std::vector<Arg>& args) const {
  std::string session;
  auto result = run(function, args, false, &session);
  if (!result) return fail(result.error());
  return detail::elementFrom(*this, session, *result);
}

Result<json::value> Page::evaluate(std::string_view expression) const {
  for (std::string stale;;) {
    auto where = route(stale);
    if (!where) return fail(where.error());
    auto result =
        sessionOf(where->sessionId).evaluate(where->context.uniqueId, expression, bound());
    if (!result && stale.empty() && result.error().is(ErrorKind::contextLost)) {
      stale = where->context.uniqueId;
      continue;
    }
    if (!result) return fail(result.error());
    return remoteValue(*result);
  }
}

// ---- elements ------------------------------------------------------------------------------

Result<Element> Page::find(const std::string& selector) const {
  return detail::pollForElement(bound(), [&] { return callForElement(kFindScript, {selector}); });
}

Result<Element> Page::adopt(const Element& element) const {
  auto node = element.backendNodeId();
  if (!node) return fail(node.error());
  auto where = route();
  if (!where) return fail(where.error());
  if (where->sessionId != element.sessionId()) return fail("the element is not in this frame");
  auto remote =
      sessionOf(where->sessionId)
          .call("DOM.resolveNode",
                {{"backendNodeId", *node}, {"executionContextId", where->context.id}}, bound());
  if (!remote) return fail(remote.error());
  auto* object = remote->if_contains("object");
  if (!object || !object->is_object()) return fail("the browser resolved no node");
  auto adopted = detail::elementFrom(*this, where->sessionId, object->get_object());
  if (!adopted) return fail(adopted.error());
  if (!*adopted) return fail("the browser resolved no node");
  return std::move(**adopted);
}

// ---- navigation and waits ------------------------------------------------------------------

Status Page::waitLoad() const {
  // The load event, as the page's events report it, arrives as soon as it fires; a script
  // waiting for it in the page answers only once the page has turned to the browser again,
  // often many milliseconds later. The script serves where the events cannot tell.
  while (state_->tracker && !broken_) {
    Deadline limit = bound();
    auto load = state_->tracker->waitLoadEvent(frameId(), limit, Clock::now() + kLoadRecheck);
    if (!load) return fail(load.error());
    if (*load == PageTracker::Load::fired) return {};
    if (*load == PageTracker::Load::unknown) break;
    // Still loading after a while: in case the event went unseen, ask the page itself.
    auto complete = callFunction(kCompleteScript);
    if (!complete) return fail(complete.error());
    if (complete->is_bool() && complete->get_bool()) return {};
  }
  auto loaded = callFunction(kLoadScript);
  if (!loaded) return fail(loaded.error());
  return {};
}

LifecycleWait Page::expectLifecycle(std::string name) const {
  LifecycleWait wait;
  wait.state_ = state_;
  wait.frameId_ = frameId();
  wait.name_ = std::move(name);
  wait.mark_ = state_->tracker ? state_->tracker->lifecycleMark() : 0;
  wait.deadline_ = bound();
  return wait;
}

Status LifecycleWait::wait() const {
  if (!state_ || !state_->tracker) return fail("the page is not followed");
  return state_->tracker->waitLifecycle(frameId_, name_, mark_, deadline_);
}

Status Page::waitStable(Clock::duration span) const {
  auto start = Clock::now();
  Page bounded = withDeadline(bound());
  if (auto loaded = bounded.waitLoad(); !loaded) return loaded;

  // The DOM: two snapshots one span apart, until they agree.
  auto before = bounded.callFunction(kSnapshotScript);
  if (!before) return fail(before.error());
  for (;;) {
    if (auto slept = sleepWithin(span, bounded.deadline()); !slept) return slept;
    auto after = bounded.callFunction(kSnapshotScript);
    if (!after) return fail(after.error());
    if (*after == *before) break;
    before = std::move(after);
  }

  // The network, over the same time: the page's sessions, or an iframe's own.
  std::string scope;
  if (isFrame()) {
    auto owner = session();
    if (!owner) return fail(owner.error());
    scope = *owner;
  }
  if (!state_->tracker) return fail("the page is not followed");
  return state_->tracker->waitNetworkIdle(span, scope, bounded.deadline(), start);
}

Result<std::string> Page::html() const {
  for (int attempt = 0;; ++attempt) {
    auto root = find("html");
    if (!root) return fail(root.error());
    auto markup = root->outerHTML();
    // A navigation replaced the document between the search and the read: read the new one.
    if (!markup && attempt == 0 && markup.error().is(ErrorKind::contextLost)) continue;
    return markup;
  }
}

}  // namespace brovik::cdp

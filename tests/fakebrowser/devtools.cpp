// FakeBrowser's built-in browser side: targets, flatten sessions and plain answers for the rest.

#include <array>
#include <boost/json/array.hpp>
#include <chrono>

#include "fakebrowser/fake_browser_impl.h"

namespace brovik::fake {

namespace {

// After a close, the browser's detach and destroy events follow the reply by a moment.
constexpr std::chrono::milliseconds kEventLag{10};

// A missing key and a value that is not a string both come back as "", so callers cannot tell them
// from an empty string and treat all three alike.
std::string text(const boost::json::object& params, std::string_view key) {
  const auto* value = params.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Counts only a JSON `true`; a missing key, a number such as 1 or the string "true" gives false.
bool flag(const boost::json::object& params, std::string_view key) {
  const auto* value = params.if_contains(key);
  return value && value->is_bool() && value->as_bool();
}

// Domains a page target has and the browser target lacks.
bool pageOnly(std::string_view method) {
  // The trailing dot keeps the match to whole domain names: "Page.enable" matches, "Pages.enable"
  // would not.
  static constexpr std::array<std::string_view, 6> kDomains = {
      "Page.", "Runtime.", "DOM.", "Emulation.", "Input.", "Accessibility."};
  for (std::string_view domain : kDomains) {
    if (method.starts_with(domain)) return true;
  }
  return false;
}

Reply noTarget() { return Reply::error(-32602, "No target with given id found"); }

// Seconds as a fraction, so 2500 ms on the clock gives 2.5. The steady clock never runs backwards,
// which keeps successive event timestamps in order.
double timestamp() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

boost::json::object targetInfoJson(const TargetInfo& info) {
  return {{"targetId", info.targetId}, {"type", info.type},         {"title", info.title},
          {"url", info.url},           {"attached", info.attached}, {"canAccessOpener", false}};
}

std::string FakeBrowser::Impl::randomHex(std::size_t digits) {
  std::string out;
  while (out.size() < digits) out += fmt::format("{:016X}", rng());
  // Each draw adds 16 digits, so the string can overshoot: 20 digits take two draws, 32
  // characters, and are cut back here.
  out.resize(digits);
  return out;
}

std::string FakeBrowser::Impl::newTarget(std::string url, std::string type) {
  TargetInfo info{randomHex(32), std::move(type), url, url, false};
  targets.push_back(info);
  return info.targetId;
}

// Takes `mu` itself, and `mu` is not recursive, so code already holding it, such as simulate(),
// must go through later() instead of calling this directly.
void FakeBrowser::Impl::destroyTarget(const std::string& targetId) {
  std::lock_guard lock(mu);
  auto target = std::ranges::find(targets, targetId, &TargetInfo::targetId);
  // Two close calls within the event lag each queue a destroy; the second finds the target gone
  // and sends no events.
  if (target == targets.end()) return;
  // Each detach event goes out as its session is dropped, in attach order and ahead of the
  // targetDestroyed event.
  std::erase_if(sessions, [&](const auto& entry) {
    if (entry.second.targetId != targetId) return false;
    broadcast(eventText("Target.detachedFromTarget",
                        {{"sessionId", entry.first}, {"targetId", targetId}}, ""));
    return true;
  });
  broadcast(eventText("Target.targetDestroyed", {{"targetId", targetId}}, ""));
  targets.erase(target);
}

// Holds `mu` from start to end, so broadcast() must not lock it. Events broadcast directly here
// precede the reply, which is sent only after this returns; those passed to later() follow it.
Reply FakeBrowser::Impl::simulate(const Message& call) {
  std::lock_guard lock(mu);
  const std::string& method = call.method;
  const boost::json::object& params = call.params;
  // Points into the `sessions` vector, so it must not be used after a branch adds or erases a
  // session.
  Session* session = nullptr;
  for (auto& [id, entry] : sessions) {
    if (id == call.sessionId) session = &entry;
  }
  if (!call.sessionId.empty() && !session) {
    return Reply::error(-32001, "Session with given id not found.");
  }
  // Together with the check above, this lets the "Page." branches below use `session` without a
  // null test. Removing "Page." from the domain list would break that.
  if (!session && pageOnly(method)) {
    return Reply::error(-32601, fmt::format("'{}' wasn't found", method));
  }
  // The pointer is into `targets` and goes stale once newTarget() appends, so look the target up
  // again after adding one.
  auto findTarget = [&](const std::string& id) -> TargetInfo* {
    auto found = std::ranges::find(targets, id, &TargetInfo::targetId);
    return found == targets.end() ? nullptr : &*found;
  };
  auto created = [&](const TargetInfo& info) {
    broadcast(eventText("Target.targetCreated", {{"targetInfo", targetInfoJson(info)}}, ""));
  };

  if (method == "Target.setDiscoverTargets") {
    if (flag(params, "discover")) {
      for (const TargetInfo& info : targets) created(info);
    }
    return Reply::ok();
  }
  if (method == "Target.getTargets") {
    boost::json::array infos;
    for (const TargetInfo& info : targets) infos.push_back(targetInfoJson(info));
    return Reply::ok({{"targetInfos", std::move(infos)}});
  }
  if (method == "Target.createTarget") {
    std::string url = text(params, "url");
    std::string id = newTarget(url.empty() ? "about:blank" : url, "page");
    created(*findTarget(id));
    return Reply::ok({{"targetId", id}});
  }
  if (method == "Target.attachToTarget") {
    TargetInfo* target = findTarget(text(params, "targetId"));
    if (!target) return noTarget();
    if (!flag(params, "flatten"))
      return Reply::error(-32000, "fake browser: flatten sessions only");
    std::string sessionId = randomHex(32);
    sessions.push_back({sessionId, Session{target->targetId}});
    // Set before the event is built, so its targetInfo already shows the target as attached.
    target->attached = true;
    broadcast(eventText("Target.attachedToTarget",
                        {{"sessionId", sessionId},
                         {"targetInfo", targetInfoJson(*target)},
                         {"waitingForDebugger", false}},
                        ""));
    return Reply::ok({{"sessionId", sessionId}});
  }
  if (method == "Target.detachFromTarget") {
    std::string sessionId = text(params, "sessionId");
    auto found = std::ranges::find(sessions, sessionId, &decltype(sessions)::value_type::first);
    if (found == sessions.end()) return Reply::error(-32602, "No session with given id");
    // Copied out because erasing the session invalidates `found`.
    std::string targetId = found->second.targetId;
    sessions.erase(found);
    if (TargetInfo* target = findTarget(targetId)) {
      // With two sessions on one target, detaching the first leaves `attached` true; detaching the
      // second clears it.
      target->attached = std::ranges::any_of(
          sessions, [&](const auto& entry) { return entry.second.targetId == targetId; });
    }
    broadcast(eventText("Target.detachedFromTarget",
                        {{"sessionId", sessionId}, {"targetId", targetId}}, ""));
    return Reply::ok();
  }
  if (method == "Target.getTargetInfo") {
    std::string id = text(params, "targetId");
    // An explicit ID wins, then the calling session's own target; with neither, the answer
    // describes the browser itself, which is built on the spot and not looked up in `targets`.
    if (id.empty() && session) id = session->targetId;
    if (id.empty()) {
      return Reply::ok({{"targetInfo", targetInfoJson({browserId, "browser", "", "", true})}});
    }
    TargetInfo* target = findTarget(id);
    if (!target) return noTarget();
    return Reply::ok({{"targetInfo", targetInfoJson(*target)}});
  }
  if (method == "Target.closeTarget" || method == "Page.close") {
    // Page.close acts on the calling session's target, while Target.closeTarget goes by its
    // parameter even when sent on a session.
    std::string id =
        session && method == "Page.close" ? session->targetId : text(params, "targetId");
    if (!findTarget(id)) return noTarget();
    // `id` is captured by value because the task runs after this call has returned.
    later(kEventLag, [this, id] { destroyTarget(id); });
    return method == "Page.close" ? Reply::ok() : Reply::ok({{"success", true}});
  }
  if (method == "Page.enable") {
    session->pageEnabled = true;
    return Reply::ok();
  }
  if (method == "Page.navigate") {
    // The target ID doubles as the ID of its main frame.
    std::string frameId = session->targetId;
    if (TargetInfo* target = findTarget(frameId)) target->url = target->title = text(params, "url");
    if (session->pageEnabled) {
      // Whether to send these is settled at navigation time: enabling the page domain afterwards
      // does not bring them. One task sends all three, which fixes their order.
      later(kEventLag, [this, sessionId = call.sessionId, frameId] {
        broadcast(eventText("Page.domContentEventFired", {{"timestamp", timestamp()}}, sessionId));
        broadcast(eventText("Page.loadEventFired", {{"timestamp", timestamp()}}, sessionId));
        broadcast(eventText("Page.frameStoppedLoading", {{"frameId", frameId}}, sessionId));
      });
    }
    return Reply::ok({{"frameId", frameId}, {"loaderId", randomHex(32)}});
  }
  if (method == "Page.createIsolatedWorld") {
    // A new context each time, announced before the answer as the browser does.
    int id = 1000 + ++isolatedWorlds;
    // The counter is shared by all sessions, so IDs do not repeat: the first world gets 1001 and
    // "isolated-1", the second 1002 and "isolated-2".
    broadcast(eventText(
        "Runtime.executionContextCreated",
        {{"context",
          {{"id", id},
           {"name", text(params, "worldName")},
           {"uniqueId", fmt::format("isolated-{}", isolatedWorlds)},
           {"auxData",
            {{"frameId", text(params, "frameId")}, {"isDefault", false}, {"type", "isolated"}}}}}},
        call.sessionId));
    return Reply::ok({{"executionContextId", id}});
  }
  if (method == "Runtime.evaluate" || method == "Runtime.callFunctionOn") {
    // No script is run; a test that needs a value has to script these methods with its own
    // handler.
    return Reply::ok({{"result", {{"type", "undefined"}}}});
  }
  // Any other method, even an unknown one, succeeds with an empty result, so a misspelt name does
  // not show up as an error.
  return Reply::ok();
}

}  // namespace brovik::fake

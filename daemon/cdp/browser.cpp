#include "daemon/cdp/browser.h"

#include <algorithm>
#include <boost/json.hpp>
#include <thread>

namespace brovik::cdp {

namespace json = boost::json;

namespace {

Deadline bounded(const Deadline& deadline) {
  return deadline.isSet() ? deadline : Deadline::in(Browser::kDefaultCallLimit);
}

std::string stringField(const json::object& object, std::string_view key) {
  if (auto* value = object.if_contains(key); value && value->is_string())
    return std::string(value->get_string());
  return {};
}

TargetInfo targetInfoFrom(const json::object& info) {
  return TargetInfo{stringField(info, "targetId"), stringField(info, "type"),
                    stringField(info, "title"), stringField(info, "url")};
}

// The emulation every page gets once, before its handle is handed out: a 1280x800 desktop
// viewport at scale 1, no touch, and a fixed desktop user agent.
Status applyDefaultEmulation(Connection& connection, const std::string& session,
                             const Deadline& deadline) {
  const std::pair<std::string_view, json::object> commands[] = {
      {"Emulation.setDeviceMetricsOverride", defaultViewport()},
      {"Emulation.setTouchEmulationEnabled", {{"enabled", false}, {"maxTouchPoints", 5}}},
      {"Network.setUserAgentOverride",
       {{"userAgent",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
         "Gecko) Chrome/114.0.0.0 Safari/537.36"},
        {"acceptLanguage", "en"}}},
      {"Page.enable", {}},
  };
  for (const auto& [method, params] : commands) {
    if (auto reply = connection.call(session, method, params, deadline); !reply)
      return fail(reply.error());
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Browser>> Browser::connect(std::string_view url, const Deadline& deadline) {
  auto connection = Connection::open(url, deadline);
  if (!connection) return fail(connection.error());
  std::unique_ptr<Browser> browser(new Browser(std::move(*connection)));
  if (auto reply = browser->call("Target.setDiscoverTargets", {{"discover", true}}, deadline);
      !reply)
    return fail(reply.error());
  return browser;
}

Result<json::object> Browser::call(std::string_view method, const json::object& params,
                                   const Deadline& deadline) {
  return connection_->call("", method, params, bounded(deadline));
}

Result<Page> Browser::attach(const std::string& targetId, const Deadline& deadline) {
  std::lock_guard lock(attachMu_);
  if (auto it = attached_.find(targetId); it != attached_.end()) return Page(it->second.state);

  auto reply = call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, deadline);
  if (!reply) return fail(reply.error());
  std::string session = stringField(*reply, "sessionId");
  if (session.empty()) return fail("attaching to the page gave no session");

  if (auto status = applyDefaultEmulation(*connection_, session, bounded(deadline)); !status)
    return fail(status.error());
  // Then the page layer follows its frames, contexts and requests.
  auto state = followPage(connection_, targetId, session, bounded(deadline));
  if (!state) return fail(state.error());
  attached_.emplace(targetId, Attached{*state, ++generation_});
  return Page(std::move(*state));
}

Result<std::vector<Page>> Browser::pages(const Deadline& deadline) {
  uint64_t before;
  {
    std::lock_guard lock(attachMu_);
    before = generation_;
  }
  auto reply = call("Target.getTargets", {}, deadline);
  if (!reply) return fail(reply.error());
  std::vector<Page> pages;
  std::vector<std::string> listed;
  if (auto* infos = reply->if_contains("targetInfos"); infos && infos->is_array()) {
    for (const auto& item : infos->get_array()) {
      if (!item.is_object()) continue;
      TargetInfo info = targetInfoFrom(item.get_object());
      if (info.type != "page") continue;
      auto page = attach(info.targetId, deadline);
      if (!page) return fail(page.error());
      listed.push_back(info.targetId);
      pages.push_back(std::move(*page));
    }
  }
  forgetGone(listed, before);
  return pages;
}

void Browser::forgetGone(const std::vector<std::string>& listed, uint64_t generation) {
  std::lock_guard lock(attachMu_);
  std::erase_if(attached_, [&](const auto& entry) {
    return entry.second.generation <= generation &&
           std::find(listed.begin(), listed.end(), entry.first) == listed.end();
  });
}

Result<Page> Browser::createPage(const Deadline& deadline) {
  auto created = call("Target.createTarget", {{"url", "about:blank"}}, deadline);
  if (!created) return fail(created.error());
  std::string targetId = stringField(*created, "targetId");
  if (targetId.empty()) return fail("the browser created no target");

  auto page = attach(targetId, deadline);
  if (page) {
    auto navigated =
        page->withDeadline(bounded(deadline)).call("Page.navigate", {{"url", "about:blank"}});
    if (navigated) return page;
    page = fail(navigated.error());
  }
  // Don't leave a half-made tab behind; this must not wait on the caller's spent deadline.
  call("Target.closeTarget", {{"targetId", targetId}}, Deadline::seconds(5));
  return fail(page.error());
}

Status Browser::closePage(const Page& page, const Deadline& deadline) {
  Deadline limit = bounded(deadline);
  // Listen before asking, so the destruction event cannot slip past.
  auto events = connection_->listen("");
  for (;;) {
    auto closed = connection_->call(page.sessionId(), "Page.close", {}, limit);
    if (closed) break;
    if (closed.error().message.find("not attached to an active page") == std::string::npos)
      return fail(closed.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (;;) {
    auto event = events->next(limit);
    if (!event) return fail(event.error());
    if (event->method == "Target.targetDestroyed" &&
        stringField(event->params, "targetId") == page.targetId()) {
      std::lock_guard lock(attachMu_);
      attached_.erase(page.targetId());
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

/*
 * Keeps an ordered list of URL routes for one tab and turns it into commands of the browser's
 * Fetch domain. Adding or removing a route works out the new list on a copy and sends the browser
 * the patterns for it. The browser then reports a held request as an event, and the handler
 * answers it with a single command taken from the first matching route. One mutex serialises
 * changes across the browser round trip, while a second guards the list only for short moments, so
 * held requests are still answered while a change waits for its reply.
 */
#include "daemon/cdp/request_routes.h"

#include <strings.h>

#include <algorithm>
#include <boost/json.hpp>

#include "daemon/base/base64.h"
#include "daemon/base/glob.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/log.h"

namespace brovik::cdp {

namespace json = boost::json;

Status checkGlob(std::string_view pattern) {
  if (pattern.empty()) return fail(ErrorKind::invalidArgument, "the URL pattern is empty");
  size_t slashes = 0;
  // Counts the backslashes at the very end: two in a row are an escaped backslash and pass, while
  // one or three leave the last with nothing to escape. `i` stays one past the character read, so
  // the unsigned index never drops below zero.
  for (size_t i = pattern.size(); i > 0 && pattern[i - 1] == '\\'; --i) ++slashes;
  if (slashes % 2 == 1)
    return fail(ErrorKind::invalidArgument,
                fmt::format("URL pattern \"{}\" ends in a lone backslash", pattern));
  return {};
}

const std::vector<std::string>& errorReasons() {
  static const std::vector<std::string> reasons = {"Failed",
                                                   "Aborted",
                                                   "TimedOut",
                                                   "AccessDenied",
                                                   "ConnectionClosed",
                                                   "ConnectionReset",
                                                   "ConnectionRefused",
                                                   "ConnectionAborted",
                                                   "ConnectionFailed",
                                                   "NameNotResolved",
                                                   "InternetDisconnected",
                                                   "AddressUnreachable",
                                                   "BlockedByClient",
                                                   "BlockedByResponse"};
  return reasons;
}

Status checkErrorReason(std::string_view reason) {
  const auto& known = errorReasons();
  // The match is exact and case-sensitive, so "failed" is refused with the full list in the
  // message.
  if (std::find(known.begin(), known.end(), reason) != known.end()) return {};
  std::string list;
  for (const auto& name : known) list += (list.empty() ? "" : ", ") + name;
  return fail(ErrorKind::invalidArgument,
              fmt::format("unknown error reason \"{}\" (known: {})", reason, list));
}

std::string_view kindName(RequestRoute::Kind kind) {
  switch (kind) {
    case RequestRoute::Kind::abort:
      return "abort";
    case RequestRoute::Kind::fulfill:
      return "fulfill";
    case RequestRoute::Kind::resume:
      return "continue";
  }
  return "";
}

RequestRoutes::RequestRoutes(std::shared_ptr<Connection> connection, std::string sessionId)
    : connection_(std::move(connection)), session_(std::move(sessionId)) {}

RequestRoutes::~RequestRoutes() = default;

json::array RequestRoutes::fetchPatterns(const std::vector<Entry>& entries) {
  json::array patterns;
  // Fetch patterns know only wildcards and cannot express a regex, so a single regex route makes
  // the browser pause everything. The real choice is then made in onPaused, which also lets the
  // requests no route matches go on.
  bool anyRegex =
      std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.route.regex; });
  if (anyRegex) {
    patterns.push_back(json::object{{"urlPattern", "*"}, {"requestStage", "Request"}});
    return patterns;
  }
  for (const auto& entry : entries)
    patterns.push_back(
        json::object{{"urlPattern", entry.route.pattern}, {"requestStage", "Request"}});
  return patterns;
}

Status RequestRoutes::apply(const std::vector<Entry>& entries, const Deadline& deadline) {
  Result<json::object> reply;
  // The whole list is sent on each change, not a difference. The empty list has its own command
  // because Fetch.enable without patterns pauses every request.
  if (entries.empty())
    reply = connection_->call(session_, "Fetch.disable", {}, deadline);
  else
    reply = connection_->call(session_, "Fetch.enable", {{"patterns", fetchPatterns(entries)}},
                              deadline);
  if (!reply) return fail(wrap("setting the tab's request interception", reply.error()));
  return {};
}

Result<RequestRoute> RequestRoutes::add(RequestRoute route, const Deadline& deadline) {
  Entry entry;
  if (route.regex) {
    RE2::Options options;
    // RE2 would otherwise write parse errors to its own log; here the caller gets them in the
    // returned error.
    options.set_log_errors(false);
    auto expression = std::make_shared<const RE2>(route.pattern, options);
    if (!expression->ok())
      return failf(ErrorKind::invalidArgument, "URL regex \"{}\" does not parse: {}", route.pattern,
                   expression->error());
    // Entries are copied whenever the list is, and an RE2 object cannot be copied, so the copies
    // share one compiled expression.
    entry.expression = std::move(expression);
  } else if (auto valid = checkGlob(route.pattern); !valid) {
    return fail(valid.error());
  }

  // Held until the end, browser call included, so two changes cannot both start from the same list
  // and overwrite each other's patterns. `changeMu_` is taken before `mu_`, an order to keep.
  std::lock_guard change(changeMu_);
  std::vector<Entry> next;
  {
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxRoutes)
      return failf(ErrorKind::invalidArgument, "the tab has {} routes already, the most it keeps",
                   kMaxRoutes);
    next = entries_;
  }
  // Subscribed before the first pattern is on, so no paused request goes unanswered.
  if (!subscription_) {
    // A weak pointer, so the handler does not keep this object alive. It works only when the
    // object is owned by a shared_ptr; otherwise the lock yields nothing and events are dropped.
    std::weak_ptr<RequestRoutes> self = weak_from_this();
    subscription_ = connection_->subscribe(session_, [self](const Event& event) {
      if (event.method != "Fetch.requestPaused") return;
      if (auto routes = self.lock()) routes->onPaused(event.params);
    });
  }
  // The number is used up only once the browser accepts: if adding "route-3" fails, the next
  // attempt is "route-3" again. Numbers of removed routes do not come back.
  route.id = fmt::format("route-{}", nextId_);
  entry.route = route;
  next.push_back(entry);
  // `mu_` must be free here, since onPaused takes it on the reader thread while this call waits.
  if (auto applied = apply(next, deadline); !applied) return fail(applied.error());
  std::lock_guard lock(mu_);
  ++nextId_;
  // Appending, instead of assigning `next`, keeps the hits counted in `entries_` during the
  // browser call.
  entries_.push_back(std::move(entry));
  return route;
}

Result<size_t> RequestRoutes::remove(const std::string& id, const Deadline& deadline) {
  std::lock_guard change(changeMu_);
  std::vector<Entry> next;
  {
    std::lock_guard lock(mu_);
    next = entries_;
  }
  size_t before = next.size();
  std::erase_if(next, [&](const Entry& e) { return id.empty() || e.route.id == id; });
  size_t removed = before - next.size();
  if (!id.empty() && removed == 0)
    return failf(ErrorKind::invalidArgument, "no route {} on the tab", id);
  // Reached when every route was to go and there were none: a success that needs no browser call.
  if (removed == 0) return size_t{0};
  // Routes go first, so a request paused meanwhile under the old patterns is let go on.
  {
    std::lock_guard lock(mu_);
    entries_ = next;
  }
  if (auto applied = apply(next, deadline); !applied) return fail(applied.error());
  return removed;
}

std::vector<RequestRoute> RequestRoutes::list() const {
  std::lock_guard lock(mu_);
  std::vector<RequestRoute> out;
  for (const auto& entry : entries_) out.push_back(entry.route);
  return out;
}

namespace {

json::array headerList(const std::vector<std::pair<std::string, std::string>>& headers) {
  json::array out;
  for (const auto& [name, value] : headers)
    out.push_back(json::object{{"name", name}, {"value", value}});
  return out;
}

// The request's headers with `changes` applied: a changed one replaces the request's of the
// same name (in any case), an empty value drops it, a new one is added.
json::array changedHeaders(const json::object* original,
                           const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::string, std::string>> merged;
  // Without the original headers the result holds just the changes.
  if (original)
    for (const auto& [name, value] : *original)
      if (value.is_string())
        merged.emplace_back(std::string(name), std::string(value.get_string()));
  for (const auto& [name, value] : changes) {
    // Erasing before adding means that when `changes` repeats a name, its last entry wins. A
    // request with "Accept: a" and a change "accept: b" ends with the single header "accept: b",
    // placed last.
    std::erase_if(merged,
                  [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    if (!value.empty()) merged.emplace_back(name, value);
  }
  return headerList(merged);
}

}  // namespace

void RequestRoutes::onPaused(const json::object& params) {
  std::string requestId = stringAt(params, "requestId");
  // Every reply names the request by this ID, so without one there is nothing to answer.
  if (requestId.empty()) return;
  const json::object* request = objectAt(params, "request");
  std::string url = request ? stringAt(*request, "url") : "";
  std::optional<RequestRoute> chosen;
  {
    std::lock_guard lock(mu_);
    // Order decides: an earlier route hides later ones that match the same URL. The route is
    // copied out so that the reply is built and sent without the lock.
    for (auto& entry : entries_) {
      bool matches = entry.expression ? RE2::PartialMatch(url, *entry.expression)
                                      : globMatch(entry.route.pattern, url);
      if (!matches) continue;
      ++entry.route.hits;
      chosen = entry.route;
      break;
    }
  }
  // Anything the daemon cannot decide goes on unchanged.
  if (!chosen) {
    connection_->send(session_, "Fetch.continueRequest", {{"requestId", requestId}});
    return;
  }
  switch (chosen->kind) {
    case RequestRoute::Kind::abort:
      connection_->send(session_, "Fetch.failRequest",
                        {{"requestId", requestId}, {"errorReason", chosen->errorReason}});
      return;
    case RequestRoute::Kind::fulfill:
      connection_->send(session_, "Fetch.fulfillRequest",
                        {{"requestId", requestId},
                         {"responseCode", chosen->status},
                         {"responseHeaders", headerList(chosen->headers)},
                         {"body", chosen->bodyBase64}});
      return;
    case RequestRoute::Kind::resume: {
      json::object out{{"requestId", requestId}};
      // Only fields that are set are sent, and the browser keeps its own for the rest. An empty
      // `url` or `method` counts as unset, but an empty `postData` that is present is still sent.
      if (!chosen->url.empty()) out["url"] = chosen->url;
      if (!chosen->method.empty()) out["method"] = chosen->method;
      if (chosen->postData) out["postData"] = encodeBase64(*chosen->postData);
      // The headers given here replace the request's whole set in the browser, so the untouched
      // ones must be sent along with the changes.
      if (!chosen->headers.empty())
        out["headers"] =
            changedHeaders(request ? objectAt(*request, "headers") : nullptr, chosen->headers);
      connection_->send(session_, "Fetch.continueRequest", out);
      return;
    }
  }
}

}  // namespace brovik::cdp

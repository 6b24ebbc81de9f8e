#include "daemon/cdp/search.h"

#include <algorithm>
#include <boost/json.hpp>

#include "daemon/base/json_fields.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

constexpr std::chrono::milliseconds kBackoff[] = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

std::chrono::milliseconds backoff(size_t tries) {
  return kBackoff[std::min(tries, std::size(kBackoff) - 1)];
}

}  // namespace

namespace detail {

Status backoffPause(size_t tries, const Deadline& deadline) {
  return sleepWithin(backoff(tries), deadline);
}

Result<Element> pollForElement(const Deadline& deadline,
                               const std::function<Result<std::optional<Element>>()>& attempt) {
  for (size_t tries = 0;; ++tries) {
    auto found = attempt();
    if (!found) return fail(found.error());
    if (*found) return std::move(**found);
    // Searching until the deadline and finding nothing: the element is not there.
    if (auto slept = backoffPause(tries, deadline); !slept)
      return fail(ErrorKind::noSuchElement, slept.error().message);
  }
}

Result<std::optional<Element>> elementFrom(const Page& page, const std::string& sessionId,
                                           const json::object& remote) {
  std::string objectId = stringAt(remote, "objectId");
  if (stringAt(remote, "subtype") == "node" && !objectId.empty())
    return std::optional<Element>(Element(page, sessionId, objectId));
  page.sessionOf(sessionId).release(objectId);
  std::string type = stringAt(remote, "type");
  if (type == "undefined" || stringAt(remote, "subtype") == "null") return std::optional<Element>();
  return failf("the script gave a {}, not a DOM node", type);
}

Result<std::vector<Element>> elementsOfArray(const Page& page, const std::string& sessionId,
                                             const json::object& array) {
  std::string arrayId = stringAt(array, "objectId");
  if (arrayId.empty()) return fail("the script gave no array");
  RemoteRef hold(page.state()->connection, sessionId, arrayId);
  auto reply = page.sessionOf(sessionId).call(
      "Runtime.getProperties", {{"objectId", arrayId}, {"ownProperties", true}}, page.bound());
  if (!reply) return fail(reply.error());
  std::vector<std::pair<unsigned long, std::string>> items;
  if (auto* properties = reply->if_contains("result"); properties && properties->is_array()) {
    for (const auto& property : properties->get_array()) {
      if (!property.is_object()) continue;
      const json::object& entry = property.get_object();
      std::string name = stringAt(entry, "name");
      auto* value = entry.if_contains("value");
      if (name.empty() || name.size() > 9 ||
          !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          !value || !value->is_object())
        continue;
      std::string objectId = stringAt(value->get_object(), "objectId");
      if (!objectId.empty()) items.emplace_back(std::stoul(name), objectId);
    }
  }
  std::sort(items.begin(), items.end());
  std::vector<Element> elements;
  elements.reserve(items.size());
  for (auto& [index, objectId] : items) elements.emplace_back(page, sessionId, objectId);
  return elements;
}

}  // namespace detail

}  // namespace brovik::cdp

/*
 * Repeats a search until it yields an element, an error or the deadline, and sorts a script's
 * answer into element, nothing or error.
 */
#include "daemon/cdp/search.h"

#include <boost/json.hpp>

#include "daemon/base/json_fields.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace detail {

Result<Element> pollForElement(const Deadline& deadline,
                               const std::function<Result<std::optional<Element>>()>& attempt) {
  for (size_t tries = 0;; ++tries) {
    auto found = attempt();
    // Only an empty success is tried again; the first attempt runs before any deadline check.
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
  // No handle will own this object, an array for example, so it is given back here. For null and
  // undefined the ID is empty and release does nothing.
  page.sessionOf(sessionId).release(objectId);
  std::string type = stringAt(remote, "type");
  if (type == "undefined" || stringAt(remote, "subtype") == "null") return std::optional<Element>();
  return failf("the script gave a {}, not a DOM node", type);
}

}  // namespace detail

}  // namespace brovik::cdp

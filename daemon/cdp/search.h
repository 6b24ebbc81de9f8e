#pragma once

// The element searches of Page and Element share these: the retry until found (on
// backoffPause, deadline.h) and turning a script's answer into an element handle.

#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>

#include "daemon/cdp/element.h"

namespace brovik::cdp {

namespace detail {
// Tries `attempt` on the backoff until it finds an element or `deadline` passes; an
// error of the attempt itself (a rejected selector) ends the search at once.
Result<Element> pollForElement(const Deadline& deadline,
                               const std::function<Result<std::optional<Element>>()>& attempt);
// A function's RemoteObject as an element; nullopt for null or undefined.
Result<std::optional<Element>> elementFrom(const Page& page, const std::string& sessionId,
                                           const boost::json::object& remote);
}  // namespace detail

}  // namespace brovik::cdp

#pragma once

#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"

namespace brovik {

// The page handle an element search runs through: with a deadline of `selectionTimeout`
// seconds from now, or as it is below 1 (the handle's own deadline, if any).
cdp::Page searchHandle(const cdp::Page& page, int selectionTimeout);

// How an action words a failed search in its messages.
struct ElementNoun {
  std::string_view noun = "element";  // "form element", "file input element", ...
  bool namesTimeout = true;           // "(timeout after <n>s)" after the noun, when there is one
};

// The element search every element action starts with: the first match of `selector` through
// searchHandle(page, selectionTimeout). The element keeps that deadline for the steps after
// it. Fails with "failed to find <noun> (timeout after <n>s): <cause>", or "failed to find
// <noun>: <cause>" without a deadline or without `namesTimeout`.
Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout, ElementNoun wording = {});

}  // namespace brovik

#pragma once

#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"

namespace brovik {

// The element search every element action starts with: the first match of `selector` through
// a handle with a deadline of `selectionTimeout` seconds (no deadline below 1). The element
// keeps that deadline for the steps after it. Fails with "failed to find element (timeout
// after %ds): %w", or "failed to find element: %w" without a deadline.
Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout);

}  // namespace brovik

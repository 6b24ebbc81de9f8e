#pragma once

// The element centre, where the mouse and keyboard actions send their mouse input.

#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"

namespace brovik {

// An element and the point mouse input goes to: the mean of the four corners of its first
// content quad, fractions kept. Neither scrolled into view nor checked for being covered.
struct ElementCentre {
  cdp::Element element;
  cdp::Point centre;
};

// The first match of `selector` through `page` (searching until the page handle's deadline)
// and its centre. Fails with "failed to find element with selector '%s': %v", "failed to get
// element shape: %v" or "element has no quads".
Result<ElementCentre> findElementCentre(const cdp::Page& page, const std::string& selector);

}  // namespace brovik

#pragma once

// The element centre, where the mouse and keyboard actions send their mouse input.

#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

// An element and the point mouse input goes to: scrolled into view when needed, the centre of
// the part of its first box that shows in the viewport (cdp::Element::aimPoint), fractions
// kept. Not checked for being covered.
struct ElementCentre {
  cdp::Element element;
  cdp::Point centre;
};

// The first match of the target's selector through `page` (or the element of its ref) and its
// centre, both waited for until the page handle's deadline (an element the page has only just
// inserted gets its box a frame later). Fails with "failed to find element with selector '%s':
// %v", a ref's own error, or "failed to get element shape: %v".
Result<ElementCentre> findElementCentre(const cdp::Page& page, const ElementTarget& target);

}  // namespace brovik

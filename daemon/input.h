#pragma once

// What the mouse, drag and keyboard actions share: the element centre and the parsing of
// modifier names.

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

// A key combination: modifier names and a main key joined by "+" ("Ctrl+Shift+A").
struct KeyCombination {
  int modifiers = 0;  // the mask (Alt 1, Ctrl 2, Meta 4, Shift 8)
  std::string key;    // the main key, trimmed, its case kept; may be empty ("Ctrl+")
};
// Fails with "invalid key combination format: %s" without a "+", "unknown modifier key: %s"
// (the trimmed piece in its own case) for a piece before the last that is no modifier.
Result<KeyCombination> parseKeyCombination(std::string_view keys);

// Modifier names joined by "+" ("ctrl+shift") as a mask. Fails with "unknown modifier: %s"
// (the piece trimmed and lower-cased) for any other piece, an empty one included.
Result<int> parseModifiers(std::string_view modifiers);

}  // namespace brovik

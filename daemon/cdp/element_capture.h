#pragma once

// Element screenshots: the element's box as PNG, taken with a clipped capture of its tab.

#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"

namespace brovik::cdp {

// Scrolls the element into view unless its whole box is in view already: a scroll, even one
// that moves nothing, costs the browser a frame.
Status scrollIntoViewIfOutside(const Element& element);

// Waits until the element is visible, then until its content quads read the same twice in a
// row, `span` apart; bounded by the element's deadline.
Status waitVisibleAndStable(const Element& element, Clock::duration span);

// A PNG of the element's whole box (the union of its content quads), at the page's scale,
// captured clipped to the box with the tab in front: scrolled into view first when it is not
// wholly in view and would fit (a scroll costs a frame). A box that reaches beyond the viewport is
// captured beyond it, so a tall element comes out whole. An element inside an out-of-process iframe
// is placed by its iframe's content box.
Result<std::string> captureElement(const Element& element);

}  // namespace brovik::cdp

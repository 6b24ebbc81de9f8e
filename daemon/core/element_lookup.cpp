/*
 * Finds an element for the actions and words the failure to show whether a time limit applied.
 */
#include "daemon/core/element_lookup.h"

namespace brovik {

Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout) {
  // Zero and negative timeouts both land here, and the search runs under whatever deadline `page`
  // already carries.
  if (selectionTimeout < 1) {
    auto element = page.find(selector);
    if (!element) return fail(wrap("failed to find element", element.error()));
    return element;
  }
  auto element = page.withTimeout(selectionTimeout).find(selector);
  if (!element)
    return fail(wrap(fmt::format("failed to find element (timeout after {}s)", selectionTimeout),
                     element.error()));
  return element;
}

}  // namespace brovik

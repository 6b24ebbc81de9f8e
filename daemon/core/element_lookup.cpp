#include "daemon/core/element_lookup.h"

namespace brovik {

cdp::Page searchHandle(const cdp::Page& page, int selectionTimeout) {
  return selectionTimeout < 1 ? page : page.withTimeout(selectionTimeout);
}

Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout, ElementNoun wording) {
  auto element = searchHandle(page, selectionTimeout).find(selector);
  if (element) return element;
  if (selectionTimeout < 1 || !wording.namesTimeout)
    return fail(wrap(fmt::format("failed to find {}", wording.noun), element.error()));
  return fail(
      wrap(fmt::format("failed to find {} (timeout after {}s)", wording.noun, selectionTimeout),
           element.error()));
}

}  // namespace brovik

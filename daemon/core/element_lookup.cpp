/*
 * Turns the selector or ref a command gives into the element itself, or into an error worded for
 * the action. readTarget checks the parameters alone, without touching the page; the search comes
 * later, through lookUp or findElement. Both of those branch on byRef, so a selector is searched
 * for while a ref is resolved directly.
 */
#include "daemon/core/element_lookup.h"

#include <stdexcept>

#include "daemon/cdp/outline.h"
#include "daemon/core/command.h"

namespace brovik {

cdp::Page searchHandle(const cdp::Page& page, int selectionTimeout) {
  return selectionTimeout < 1 ? page : page.withTimeout(selectionTimeout);
}

ParamDecl refParam(std::string name, std::string description) {
  if (description.empty())
    description =
        "a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it was "
        "given to, without a search";
  return {.name = std::move(name), .description = std::move(description)};
}

Result<ElementTarget> readTarget(const Params& p, std::string_view selectorKey) {
  const ParamDecl* selector = p.decl(selectorKey);
  // An action that calls this without declaring an alternative is a programming mistake, not bad
  // input, so it throws instead of giving a Result. The check also guards the dereferences of
  // `selector` below.
  if (!selector || selector->alternative.empty())
    throw std::logic_error(fmt::format("{} declares no ref for {}",
                                       p.action() ? p.action()->name : "the action", selectorKey));
  ElementTarget target{p.str(selectorKey), p.str(selector->alternative)};
  if (!target.selector.empty() && !target.ref.empty())
    return fail(ErrorKind::invalidArgument, notBothText(*selector));
  // Only the form of the ref is checked here; whether its element still exists shows in lookUp.
  if (target.byRef()) {
    if (auto number = cdp::refNumber(target.ref); !number) return fail(number.error());
  } else if (selector->required && !selector->missing.empty()) {
    // Without a `missing` text an empty selector goes on to fail in the search, as it always has.
    auto missing = p.required(selectorKey);
    if (!missing) return fail(missing.error());
  }
  return target;
}

Result<cdp::Element> lookUp(const cdp::Page& handle, const ElementTarget& target) {
  return target.byRef() ? cdp::elementForRef(handle, target.ref) : handle.find(target.selector);
}

Error searchFailure(const ElementTarget& target, std::string_view prefix, const Error& cause) {
  return target.byRef() ? cause : wrap(prefix, cause);
}

Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout, ElementNoun wording) {
  auto element = searchHandle(page, selectionTimeout).find(selector);
  if (element) return element;
  // With a timeout of 5 and the default wording the message starts "failed to find element
  // (timeout after 5s)"; at 0 this search set no deadline of its own to name.
  if (selectionTimeout < 1 || !wording.namesTimeout)
    return fail(wrap(fmt::format("failed to find {}", wording.noun), element.error()));
  return fail(
      wrap(fmt::format("failed to find {} (timeout after {}s)", wording.noun, selectionTimeout),
           element.error()));
}

Result<cdp::Element> findElement(const cdp::Page& page, const ElementTarget& target,
                                 int selectionTimeout, ElementNoun wording) {
  if (!target.byRef()) return findElement(page, target.selector, selectionTimeout, wording);
  // `wording` plays no part for a ref: its error goes back unwrapped.
  return lookUp(searchHandle(page, selectionTimeout), target);
}

}  // namespace brovik

#pragma once

#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"
#include "daemon/cdp/page.h"
#include "daemon/core/action_decl.h"

namespace brovik {

class Params;

// The page handle an element search runs through: with a deadline of `selectionTimeout`
// seconds from now, or as it is below 1 (the handle's own deadline, if any).
cdp::Page searchHandle(const cdp::Page& page, int selectionTimeout);

// How an action words a failed search in its messages.
struct ElementNoun {
  std::string_view noun = "element";  // "form element", "file input element", ...
  bool namesTimeout = true;           // "(timeout after <n>s)" after the noun, when there is one
};

// How a command names the element it acts on: a CSS selector, or a ref a snapshot gave. At
// most one of the two is set; neither, where the action's element may be left out.
struct ElementTarget {
  std::string selector;
  std::string ref;

  bool byRef() const { return !ref.empty(); }
  bool empty() const { return selector.empty() && ref.empty(); }
  // As debug lines name it: the selector, or the ref.
  const std::string& shown() const { return byRef() ? ref : selector; }
};

// The declaration of the ref that stands in for `selectorKey` ("ref" for "selector",
// "source-ref" for "source", ...).
ParamDecl refParam(std::string name = "ref", std::string description = {});

// The element a command names through `selectorKey` or its alternative (declared on the
// selector's ParamDecl, e.g. "ref"). Both given fails with "give <selectorKey> or <ref>, not
// both", and text that is no ref as cdp::refNumber says (both invalid-argument). Neither fails
// as a missing selector always has: with its declared `missing` text when it has one; otherwise
// the empty target goes on to the search, which fails on it as on an empty selector.
Result<ElementTarget> readTarget(const Params& p, std::string_view selectorKey = "selector");

// The element of `target` through `handle`, with the handle's deadline and no wording of its
// own: the first match of the selector (cdp::Page::find), or the element of the ref.
Result<cdp::Element> lookUp(const cdp::Page& handle, const ElementTarget& target);

// A failed lookUp as an action that words its searches itself reports it: "<prefix>: <cause>"
// for a selector, and a ref's own error (stale-ref) as it is.
Error searchFailure(const ElementTarget& target, std::string_view prefix, const Error& cause);

// The element search every element action starts with: the first match of `selector` through
// searchHandle(page, selectionTimeout). The element keeps that deadline for the steps after
// it. Fails with "failed to find <noun> (timeout after <n>s): <cause>", or "failed to find
// <noun>: <cause>" without a deadline or without `namesTimeout`.
Result<cdp::Element> findElement(const cdp::Page& page, const std::string& selector,
                                 int selectionTimeout, ElementNoun wording = {});

// The same for a target: by selector as above, or by ref without a search (the element the
// ref was given to, in its own frame, whichever frame `page` is in), with the same deadline.
// A ref whose element is gone fails at once with kind stale-ref (cdp::elementForRef).
Result<cdp::Element> findElement(const cdp::Page& page, const ElementTarget& target,
                                 int selectionTimeout, ElementNoun wording = {});

}  // namespace brovik

#pragma once

// The prose of docs/actions.md that is about no one action, route or record: the generator
// (reference.cpp) places it around what it writes from the action table.

#include <span>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik::reference_text {

// The page's first paragraph, a format text with the arguments {actions} (their number) and
// {endpoints} ("five endpoints of its own: `/status`, ..."), and the paragraph after it.
extern const std::string_view kIntro;
// "## Calling an action" with its subsections.
extern const std::string_view kCalling;
// The start of "## Error kinds", before the table of kinds.
extern const std::string_view kErrorKindsIntro;
// Between the table of kinds and the generated table of the actions that declare each.
extern const std::string_view kErrorKindsByAction;
// After that table.
extern const std::string_view kErrorKindsEnd;

// A value of X-Brovik-Error-Kind: `kind` is one of the ErrorKinds that errorKindName() turns
// into it; `what` says what produces it.
struct KindText {
  ErrorKind kind;
  std::string_view what;
};
// Every value a failed /command reply can carry, in the order of the reference.
extern const std::span<const KindText> kErrorKinds;

// The start of "## Endpoints", before the first route.
extern const std::string_view kEndpointsIntro;
// "### Refused requests", after the routes.
extern const std::string_view kRefusedRequests;
// "## Rules users trip over" and "## Bounds and safeguards", the page's end.
extern const std::string_view kRules;
extern const std::string_view kBounds;

}  // namespace brovik::reference_text

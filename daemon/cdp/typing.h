#pragma once

// Typing into form fields, the way a user's keyboard would reach them: focus first, text
// inserted at the caret (replacing any selection), then the events scripts listen for.
//
//   if (auto selected = selectAllText(field); !selected) ...  // fails without a select()
//   typeText(field, "");        // deletes the selection
//   typeText(field, "new text");
//
// Every step stops at the element handle's deadline ("context deadline exceeded").

#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"

namespace brovik::cdp {

// Focuses the element and selects all of its text with its own `select` method; fails when
// the element has none (anything but an input or a textarea).
Status selectAllText(const Element& element);

// Scrolls the element into view and focuses it, waits (until the deadline) while it is
// disabled, inserts `text` at the caret with Input.insertText and then fires a bubbling
// "input" and a bubbling "change" event on it.
Status typeText(const Element& element, const std::string& text);

}  // namespace brovik::cdp

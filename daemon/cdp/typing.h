#pragma once

// Typing into form fields, the way a user's keyboard would reach them: focus first, text
// inserted at the caret (replacing any selection), then the events scripts listen for.
//
//   auto turn = TypingTurn::take(field);  // nobody else's typing moves the focus meanwhile
//   if (auto selected = selectAllText(field); !selected) ...  // fails without a select()
//   typeText(field, "");        // deletes the selection
//   typeText(field, "new text");
//   fieldText(field);           // what the field holds now
//
// Inputs whose value is picked rather than typed (dates, times, sliders, colours) get their
// value set with `setInputValue` instead.
//
// Every step stops at the element handle's deadline ("context deadline exceeded").

#include <memory>
#include <mutex>
#include <string>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"

namespace brovik::cdp {

// A tab's keyboard, held for one focus-and-type sequence. Inserted text goes to whatever has
// focus at that moment, so two sequences on one tab must not interleave: the second would
// take the focus away and the first one's text would land in the second one's field.
class TypingTurn {
 public:
  // Waits for the turn of the element's tab until the element's deadline.
  static Result<TypingTurn> take(const Element& element);

 private:
  explicit TypingTurn(std::shared_ptr<std::timed_mutex> mutex)
      : mutex_(std::move(mutex)), lock_(*mutex_, std::defer_lock) {}
  std::shared_ptr<std::timed_mutex> mutex_;  // outlives the lock: declared first
  std::unique_lock<std::timed_mutex> lock_;
};

// Focuses the element and selects all of its text with its own `select` method; fails when
// the element has none (anything but an input or a textarea).
Status selectAllText(const Element& element);

// Focuses an editable element (contenteditable) and selects all of its content, so that typing
// replaces it. False, and nothing done, for an element that is not editable.
Result<bool> selectEditableContent(const Element& element);

// Scrolls the element into view and focuses it, waits (until the deadline) while it is
// disabled, inserts `text` at the caret with Input.insertText and then fires a bubbling
// "input" and a bubbling "change" event on it.
Status typeText(const Element& element, const std::string& text);

// What the field holds: its value, or for an editable element its rendered text; line breaks
// as "\n" and no-break spaces as blanks, the way the browser may store typed text. And whether
// the field has the focus, so typed text went to it.
struct FieldText {
  std::string text;
  bool focused = false;
};
Result<FieldText> fieldText(const Element& element);
// `text` in the same form as `fieldText` gives it.
std::string asFieldText(std::string text);

// The outcome of `setInputValue`.
struct ValueSetting {
  bool took = false;  // the input keeps the value (or spells it its own way)
  std::string holds;  // what the browser made of the value
};

// Waits (until the deadline) while the input is disabled, then sets its value with the input
// prototype's own setter, so a page's override of `value` does not get in the way. When the
// input keeps the value fires a bubbling "input" and a bubbling "change" event; when it
// rejects or alters it (a malformed date, a number outside a slider's range) puts the old
// value back and fires nothing.
Result<ValueSetting> setInputValue(const Element& element, const std::string& value);

}  // namespace brovik::cdp

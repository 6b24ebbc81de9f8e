/*
 * Drives a form field through scripts run on the element and one browser input command. typeText
 * polls its focus script with growing sleeps until the field is enabled, then inserts the text and
 * fires the events; a failed step ends the sequence. Selecting first is left to the caller, and
 * makes the insertion replace the old text.
 */
#include "daemon/cdp/typing.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace brovik::cdp {

namespace {

constexpr std::string_view kSelectAllScript = "() => { this.focus(); this.select(); }";
// Focus is given on every try: a disabled field refuses it, so it is taken once enabled.
constexpr std::string_view kFocusScript = R"(() => {
  const element = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!element) return true;
  element.scrollIntoViewIfNeeded();
  element.focus();
  return !element.matches(':disabled');
})";
constexpr std::string_view kInputEventsScript = R"(() => {
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
})";

constexpr std::chrono::milliseconds kBackoff[] = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

// Sleeps before try number `tries` + 1, or fails when the deadline comes first.
Status pause(size_t tries, const Deadline& deadline) {
  // Tries 0, 1 and 2 wait 20, 50 and 100 ms; later ones stay at 100.
  auto span = kBackoff[std::min(tries, std::size(kBackoff) - 1)];
  if (deadline.remaining() < span) {
    std::this_thread::sleep_for(deadline.remaining());
    return fail(deadlineExceeded());
  }
  std::this_thread::sleep_for(span);
  return {};
}

}  // namespace

Status selectAllText(const Element& element) {
  auto done = element.callFunction(kSelectAllScript);
  if (!done) return fail(done.error());
  return {};
}

Status typeText(const Element& element, const std::string& text) {
  Deadline limit = element.page().bound();
  // The browser calls and the pauses between them share this one deadline.
  Element bounded = element.withDeadline(limit);
  for (size_t tries = 0;; ++tries) {
    auto enabled = bounded.callFunction(kFocusScript);
    if (!enabled) return fail(enabled.error());
    if (enabled->is_bool() && enabled->get_bool()) break;
    if (auto slept = pause(tries, limit); !slept) return slept;
  }
  // The command names no element: the text goes wherever the focus is, so the focus script has to
  // succeed first.
  if (auto inserted = bounded.call("Input.insertText", {{"text", text}}); !inserted)
    return fail(inserted.error());
  if (auto fired = bounded.callFunction(kInputEventsScript); !fired) return fail(fired.error());
  return {};
}

}  // namespace brovik::cdp

#include "daemon/cdp/typing.h"

namespace brovik::cdp {

namespace {

constexpr std::string_view kSelectAllScript = "() => { this.focus(); this.select(); }";
constexpr std::string_view kSelectEditableScript = R"(() => {
  if (!this.isContentEditable) return false;
  this.focus();
  this.ownerDocument.getSelection().selectAllChildren(this);
  return true;
})";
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

// What the field holds, and whether it still has the focus (through shadow roots).
constexpr std::string_view kFieldTextScript = R"(() => {
  const element = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!element) return { text: '', focused: false };
  let active = element.ownerDocument.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement)
    active = active.shadowRoot.activeElement;
  const text = element.isContentEditable ? element.innerText
      : 'value' in element ? String(element.value) : element.textContent;
  return { text, focused: active === element };
})";
// Null while the input is disabled. The browser cleans a value up as it is set: a malformed
// date or time becomes "" and one spelled another way is rewritten in its normal form (taken);
// a slider's number is clamped to its range and step (taken while it is the same number); a
// colour ends up as six hexadecimal digits in lower case (taken when that is what was given).
constexpr std::string_view kSetValueScript = R"((value) => {
  if (this.matches(':disabled')) return null;
  const { get, set } = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  const before = get.call(this);
  set.call(this, value);
  const holds = get.call(this);
  let took;
  switch (this.type) {
    case 'date': case 'time': case 'month': case 'week': case 'datetime-local':
      took = value === '' ? holds === '' : holds !== '';
      break;
    case 'range':
      took = value.trim() !== '' && Number(holds) === Number(value);
      break;
    case 'color':
      took = holds === value.toLowerCase();
      break;
    default:
      took = holds === value;
  }
  if (!took) {
    set.call(this, before);
    return { took, holds };
  }
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return { took, holds };
})";

}  // namespace

Result<TypingTurn> TypingTurn::take(const Element& element) {
  TypingTurn turn(element.page().state()->typing);
  if (!turn.lock_.try_lock_until(element.page().bound().until())) return fail(deadlineExceeded());
  return turn;
}

Status selectAllText(const Element& element) {
  auto done = element.callFunction(kSelectAllScript);
  if (!done) return fail(done.error());
  return {};
}

Status typeText(const Element& element, const std::string& text) {
  Deadline limit = element.page().bound();
  Element bounded = element.withDeadline(limit);
  for (size_t tries = 0;; ++tries) {
    auto enabled = bounded.callFunction(kFocusScript);
    if (!enabled) return fail(enabled.error());
    if (enabled->is_bool() && enabled->get_bool()) break;
    if (auto slept = backoffPause(tries, limit); !slept) return slept;
  }
  if (auto inserted = bounded.call("Input.insertText", {{"text", text}}); !inserted)
    return fail(inserted.error());
  if (auto fired = bounded.callFunction(kInputEventsScript); !fired) return fail(fired.error());
  return {};
}

Result<bool> selectEditableContent(const Element& element) {
  auto selected = element.callFunction(kSelectEditableScript);
  if (!selected) return fail(selected.error());
  return selected->is_bool() && selected->get_bool();
}

std::string asFieldText(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<FieldText> fieldText(const Element& element) {
  auto read = element.callFunction(kFieldTextScript);
  if (!read) return fail(read.error());
  FieldText field;
  if (auto* object = read->if_object()) {
    if (auto* text = object->if_contains("text"); text && text->is_string())
      field.text = asFieldText(std::string(text->get_string()));
    if (auto* focused = object->if_contains("focused"))
      field.focused = focused->is_bool() && focused->get_bool();
  }
  return field;
}

Result<ValueSetting> setInputValue(const Element& element, const std::string& value) {
  Deadline limit = element.page().bound();
  Element bounded = element.withDeadline(limit);
  for (size_t tries = 0;; ++tries) {
    auto outcome = bounded.callFunction(kSetValueScript, {value});
    if (!outcome) return fail(outcome.error());
    if (auto* result = outcome->if_object()) {
      ValueSetting setting;
      if (auto* took = result->if_contains("took"))
        setting.took = took->is_bool() && took->get_bool();
      if (auto* holds = result->if_contains("holds"); holds && holds->is_string())
        setting.holds = std::string(holds->get_string());
      return setting;
    }
    if (auto slept = backoffPause(tries, limit); !slept) return fail(slept.error());
  }
}

}  // namespace brovik::cdp

// "fill-form", "select-element", "upload-file" and "submit-form": one field, select element,
// file input or form at a time.
#include "daemon/actions/forms.h"

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "daemon/base/json_writer.h"
#include "daemon/base/log.h"
#include "daemon/cdp/form_controls.h"
#include "daemon/cdp/typing.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTagNameScript = "() => this.tagName.toLowerCase()";
constexpr std::string_view kTypeScript = "() => this.type ? this.type.toLowerCase() : ''";
constexpr std::string_view kCheckScript = "() => { this.checked = true; return true; }";
constexpr std::string_view kUncheckScript = "() => { this.checked = false; return true; }";
constexpr std::string_view kChangeEventScript =
    "() => {\n\t\t\t\t\tconst event = new Event('change', { bubbles: true });\n"
    "\t\t\t\t\tthis.dispatchEvent(event);\n\t\t\t\t\treturn true;\n\t\t\t\t}";
constexpr std::string_view kSetValueScript = R"((selector, value) => {
  const element = document.querySelector(selector);
  if (element) element.value = value;
})";
constexpr std::string_view kDispatchChangeScript = R"((selector) => {
  const element = document.querySelector(selector);
  if (element) element.dispatchEvent(new Event('change', { bubbles: true }));
})";
constexpr std::string_view kSubmitScript =
    "() => { try { this.submit(); return true; } catch(e) { return false; } }";

constexpr auto kNavigationPoll = 100ms;
constexpr int kNavigationWaitWithoutTimeout = 10;

bool wantsChecked(const std::string& value) {
  return value == "true" || value == "1" || value == "yes" || value == "on" || value == "checked";
}

std::string stringField(const json::value& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto* item = value.get_object().if_contains(key);
  return item && item->is_string() ? std::string(item->get_string()) : std::string();
}

// A property's value as text: strings as they are, null and undefined as "", others as JSON.
std::string valueText(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_null()) return {};
  return writeJson(value);
}

// The element search with the wording of one kind of element ("file input element", ...).
Result<cdp::Element> findNamed(const cdp::Page& page, const std::string& selector, int timeout,
                               std::string_view what) {
  if (timeout < 1) {
    auto element = page.find(selector);
    if (!element) return fail(wrap(fmt::format("failed to find {}", what), element.error()));
    return element;
  }
  auto element = page.withTimeout(timeout).find(selector);
  if (!element)
    return fail(
        wrap(fmt::format("failed to find {} (timeout after {}s)", what, timeout), element.error()));
  return element;
}

using Step = std::function<Status(const cdp::Deadline&)>;

// Two steps under one action deadline: the time the first takes is gone for the second. A
// deadline that passes during a step fails with that step's own message.
Status runSteps(int seconds, const std::string& firstTimedOut, const std::string& secondTimedOut,
                Step first, Step second) {
  bool reached = false;  // runAction runs the steps on this thread
  Status done = runActionWithTimeoutText(seconds, firstTimedOut, "",
                                         [&](const cdp::Deadline& deadline) -> Status {
                                           if (auto ok = first(deadline); !ok) return ok;
                                           reached = true;
                                           return second(deadline);
                                         });
  if (!done && reached && done.error().is(ErrorKind::timedOut))
    return fail(ErrorKind::timedOut, secondTimedOut);
  return done;
}

// Input types whose value is picked (from a calendar, a clock, a slider, a colour well) rather
// than typed: typed text leaves them as they were.
bool isPickedValue(std::string_view inputType) {
  for (std::string_view picked :
       {"date", "time", "month", "week", "datetime-local", "range", "color"})
    if (inputType == picked) return true;
  return false;
}

// The input's type when the element is an input, else "".
constexpr std::string_view kInputTypeScript = "() => this.localName === 'input' ? this.type : ''";

Status setPickedValue(const cdp::Element& element, std::string_view inputType,
                      const std::string& selector, const std::string& value) {
  auto set = cdp::setInputValue(element, value);
  if (!set) return fail(set.error());
  if (set->took) return {};
  if (set->holds.empty())
    return failf("the {} input '{}' rejects the value '{}'", inputType, selector, value);
  return failf("the {} input '{}' turns the value '{}' into '{}'", inputType, selector, value,
               set->holds);
}

// Typed text that went to another field is no success: the field must hold `value`, or still
// have the focus, so the text reached it (a field may cut it to its maxlength, or the page may
// reformat it as it is typed, as before).
Status expectFieldHolds(const cdp::Element& element, const std::string& selector,
                        const std::string& value) {
  auto holds = cdp::fieldText(element);
  if (!holds) return fail(holds.error());
  if (holds->focused || holds->text == cdp::asFieldText(value)) return {};
  return failf("the field '{}' holds '{}' instead of '{}'", selector, holds->text, value);
}

Result<std::string> pageURL(const cdp::Page& page, const cdp::Deadline& deadline) {
  auto reply =
      page.connection().call("", "Target.getTargetInfo", {{"targetId", page.targetId()}}, deadline);
  if (!reply) return fail(reply.error());
  auto* info = reply->if_contains("targetInfo");
  if (!info) return fail("the browser gave no target information");
  return stringField(*info, "url");
}

}  // namespace

// ---- steps shared with the batch actions ---------------------------------------------------

Status chooseOption(const cdp::Element& element, const std::string& selector,
                    const std::string& value, bool inElement) {
  if (cdp::chooseOptionByText(element, value)) return {};
  // Through the element's page handle, so these scripts keep the element's deadline; their
  // outcome shows in the value read below.
  const cdp::Page& page = element.page();
  (void)page.callFunction(kSetValueScript, {selector, value});
  (void)page.callFunction(kDispatchChangeScript, {selector});
  auto current = element.property("value");
  if (!current) return fail(wrap("failed to verify selection", current.error()));
  std::string text = valueText(*current);
  if (text == value) return {};
  if (inElement)
    return failf("failed to select option '{}' in element (current value: {})", value, text);
  return failf("failed to select option '{}' (current value: {})", value, text);
}

Status fillText(const cdp::Element& element, const std::string& selector,
                const std::string& value) {
  auto type = element.callFunction(kInputTypeScript);
  if (!type) return fail(type.error());
  if (std::string inputType = valueText(*type); isPickedValue(inputType))
    return setPickedValue(element, inputType, selector, value);
  auto turn = cdp::TypingTurn::take(element);
  if (!turn) return fail(turn.error());
  if (auto selected = cdp::selectAllText(element); !selected) return selected;
  if (auto cleared = cdp::typeText(element, ""); !cleared) return cleared;
  if (auto typed = cdp::typeText(element, value); !typed) return typed;
  return expectFieldHolds(element, selector, value);
}

// ---- operations ----------------------------------------------------------------------------

Status Daemon::fillFormField(const std::string& tabID, const std::string& selector,
                             const std::string& value, int selectionTimeout, int actionTimeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto element = findElement(*page, selector, selectionTimeout);
  if (!element) return fail(element.error());

  auto tag = element->callFunction(kTagNameScript);
  if (!tag) return fail(wrap("failed to get element type", tag.error()));
  auto type = element->callFunction(kTypeScript);
  if (!type) return fail(wrap("failed to get element type attribute", type.error()));
  std::string tagName = valueText(*tag), inputType = valueText(*type);
  bool toggle = tagName == "input" && (inputType == "checkbox" || inputType == "radio");

  cdp::Element field = *element;
  if (toggle) {
    std::string_view setScript = wantsChecked(value) ? kCheckScript : kUncheckScript;
    return runSteps(
        actionTimeout,
        fmt::format("setting checkbox state timed out after {} seconds", actionTimeout),
        fmt::format("triggering change event timed out after {} seconds", actionTimeout),
        [field, setScript](const cdp::Deadline& deadline) -> Status {
          auto set = field.withDeadline(deadline).callFunction(setScript);
          if (!set) return fail(wrap("failed to set checkbox state", set.error()));
          return {};
        },
        [field](const cdp::Deadline& deadline) -> Status {
          auto fired = field.withDeadline(deadline).callFunction(kChangeEventScript);
          if (!fired) return fail(wrap("failed to trigger change event", fired.error()));
          return {};
        });
  }

  std::string inputTimedOut =
      fmt::format("inputting value timed out after {} seconds", actionTimeout);
  if (tagName == "input" && isPickedValue(inputType)) {
    return runActionWithTimeoutText(actionTimeout, inputTimedOut, "", [&](const cdp::Deadline& deadline) -> Status {
      if (auto set = setPickedValue(field.withDeadline(deadline), inputType, selector, value); !set)
        return fail(wrap("failed to input value", set.error()));
      return {};
    });
  }

  std::optional<cdp::TypingTurn> turn;  // from the focus for clearing to the end of typing
  return runSteps(
      actionTimeout, fmt::format("clearing field timed out after {} seconds", actionTimeout),
      inputTimedOut,
      [field, &turn](const cdp::Deadline& deadline) -> Status {
        cdp::Element bounded = field.withDeadline(deadline);
        auto taken = cdp::TypingTurn::take(bounded);
        if (!taken) return fail(wrap("failed to clear field", taken.error()));
        turn.emplace(std::move(*taken));
        // An editable element has no select(); other elements without one keep their text.
        if (!cdp::selectAllText(bounded)) (void)cdp::selectEditableContent(bounded);
        if (auto cleared = cdp::typeText(bounded, ""); !cleared)
          return fail(wrap("failed to clear field", cleared.error()));
        return {};
      },
      [field, &selector, &value](const cdp::Deadline& deadline) -> Status {
        cdp::Element bounded = field.withDeadline(deadline);
        if (auto typed = cdp::typeText(bounded, value); !typed)
          return fail(wrap("failed to input value", typed.error()));
        if (auto holds = expectFieldHolds(bounded, selector, value); !holds)
          return fail(wrap("failed to input value", holds.error()));
        return {};
      });
}

Status Daemon::selectElement(const std::string& tabID, const std::string& selector,
                             const std::string& value, int selectionTimeout, int actionTimeout) {
  (void)actionTimeout;  // every step is bounded by the selection deadline the element carries
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto element = findElement(*page, selector, selectionTimeout);
  if (!element) return fail(element.error());
  if (auto scrolled = element->scrollIntoView(); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));
  return chooseOption(*element, selector, value, true);
}

Status Daemon::uploadFile(const std::string& tabID, const std::string& selector,
                          const std::string& filePath, int selectionTimeout, int actionTimeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto element = findNamed(*page, selector, selectionTimeout, "file input element");
  if (!element) return fail(element.error());
  return runAction(actionTimeout, "setting file",
      [input = *element, filePath](const cdp::Deadline& deadline) -> Status {
        if (auto set = cdp::setInputFiles(input.withDeadline(deadline), {filePath}); !set)
          return fail(wrap("failed to set file", set.error()));
        return {};
      });
}

Status Daemon::submitForm(const std::string& tabID, const std::string& selector,
                          int selectionTimeout, int actionTimeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto form = findNamed(*page, selector, selectionTimeout, "form element");
  if (!form) return fail(form.error());

  auto before = pageURL(*page, form->page().bound());
  if (!before) return fail(wrap("failed to read the page's URL before submitting", before.error()));

  std::string timedOut = fmt::format("form submission timed out after {} seconds", actionTimeout);
  auto submitted =
      runActionWithTimeoutText(actionTimeout, timedOut, "", [form = *form](const cdp::Deadline& deadline) -> Status {
        auto result = form.withDeadline(deadline).callFunction(kSubmitScript);
        if (!result) return fail(result.error());
        return {};
      });
  if (!submitted) {
    if (submitted.error().is(ErrorKind::timedOut)) return submitted;
    if (submitted.error().is(ErrorKind::connectionClosed))
      return fail(wrap("error during form submission", submitted.error()));
    // The script's own failure does not stop the wait for the page to move on.
    printLine(fmt::format("Warning: error during form submission: {}", submitted.error().message));
  }

  auto wait =
      cdp::Deadline::seconds(actionTimeout < 1 ? kNavigationWaitWithoutTimeout : actionTimeout);
  for (;;) {
    if (wait.remaining() < kNavigationPoll) {
      std::this_thread::sleep_for(wait.remaining());
      printLine(fmt::format("Warning: navigation after form submission may not have completed: {}",
                            cdp::kDeadlineExceeded));
      return {};
    }
    std::this_thread::sleep_for(kNavigationPoll);
    auto now = pageURL(*page, wait);
    if (now && *now != *before) return {};
    // A read that failed is tried again, unless there is no browser left to ask.
    if (!now && now.error().is(ErrorKind::connectionClosed))
      return fail(wrap("navigation after form submission failed", now.error()));
  }
}

void registerFormActions(ActionTable& table) {
  table.add(
      "fill-form", {"tab", "selector", "value", "selection-timeout", "action-timeout"},
      [](Daemon& d, const Params& p) {
        return reply(d.fillFormField(p.str("tab"), p.str("selector"), p.str("value"),
                                     p.integer("selection-timeout"), p.integer("action-timeout")));
      });
  table.add(
      "select-element", {"tab", "selector", "value", "selection-timeout", "action-timeout"},
      [](Daemon& d, const Params& p) {
        return reply(d.selectElement(p.str("tab"), p.str("selector"), p.str("value"),
                                     p.integer("selection-timeout"), p.integer("action-timeout")));
      });
  table.add(
      "upload-file", {"tab", "selector", "file", "selection-timeout", "action-timeout"},
      [](Daemon& d, const Params& p) {
        return reply(d.uploadFile(p.str("tab"), p.str("selector"), p.str("file"),
                                  p.integer("selection-timeout"), p.integer("action-timeout")));
      });
  table.add(
      "submit-form", {"tab", "selector", "selection-timeout", "action-timeout"},
      [](Daemon& d, const Params& p) {
        return reply(d.submitForm(p.str("tab"), p.str("selector"), p.integer("selection-timeout"),
                                  p.integer("action-timeout")));
      });
}

}  // namespace brovik

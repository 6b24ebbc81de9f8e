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

// Scripts that use this run as functions on the element. tagName is upper case for HTML elements,
// so it is lowered to compare with names such as "input".
constexpr std::string_view kTagNameScript = "() => this.tagName.toLowerCase()";
constexpr std::string_view kTypeScript = "() => this.type ? this.type.toLowerCase() : ''";
// Assigning checked from a script fires no event, so kChangeEventScript has to follow for the page
// to notice the new state.
constexpr std::string_view kCheckScript = "() => { this.checked = true; return true; }";
constexpr std::string_view kUncheckScript = "() => { this.checked = false; return true; }";
// The event bubbles so that a listener on the form or another ancestor gets it too.
constexpr std::string_view kChangeEventScript =
    "() => {\n\t\t\t\t\tconst event = new Event('change', { bubbles: true });\n"
    "\t\t\t\t\tthis.dispatchEvent(event);\n\t\t\t\t\treturn true;\n\t\t\t\t}";
// On the first match of `selector`, or without one on `given`.
constexpr std::string_view kSetValueScript = R"((selector, value, given) => {
  const element = selector ? document.querySelector(selector) : given;
  if (element) element.value = value;
})";
// Assigning value fires no change event either, so this runs after kSetValueScript. It finds its
// element by the same rule, so that both scripts act on the same one.
constexpr std::string_view kDispatchChangeScript = R"((selector, given) => {
  const element = selector ? document.querySelector(selector) : given;
  if (element) element.dispatchEvent(new Event('change', { bubbles: true }));
})";
constexpr std::string_view kSubmitScript =
    "() => { try { this.submit(); return true; } catch(e) { return false; } }";

// Serves both as the pause before each URL read and as the least time that must remain for
// awaitNavigation to start another round.
constexpr auto kNavigationPoll = 100ms;

// The two timeouts of the single-element actions: the search, then the action on the element.
ParamDecl selectionTimeoutParam() {
  return {.name = "selection-timeout",
          .kind = ParamKind::integer,
          .defaultValue = "5",
          .unit = Unit::seconds,
          .description =
              "seconds allowed for finding the element; the found element keeps this "
              "deadline for every later step"};
}

// The text is a parameter because select-element declares this timeout too but has to describe it
// differently.
ParamDecl actionTimeoutParam(std::string description) {
  return {.name = "action-timeout",
          .kind = ParamKind::integer,
          .defaultValue = "5",
          .unit = Unit::seconds,
          .description = std::move(description)};
}

// The match is exact and case-sensitive: "on" gives true, while "True", "ON", "0" and an empty
// text give false and so uncheck the box.
bool wantsChecked(const std::string& value) {
  return value == "true" || value == "1" || value == "yes" || value == "on" || value == "checked";
}

std::string stringField(const json::value& value, std::string_view key) {
  // A value that is no object, a missing key and an entry that is no string all give an empty
  // text, so a caller cannot tell these cases apart.
  if (!value.is_object()) return {};
  auto* item = value.get_object().if_contains(key);
  return item && item->is_string() ? std::string(item->get_string()) : std::string();
}

// A property's value as text: strings as they are, null and undefined as "", others as JSON.
std::string valueText(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_null()) return {};
  // For example 5 becomes "5" and true becomes "true", which lets the result be compared with a
  // client's text.
  return writeJson(value);
}

using Step = std::function<Status(const cdp::Deadline&)>;

// Two steps under one action deadline: the time the first takes is gone for the second. A
// deadline that passes during a step fails with that step's own activity.
Status runSteps(int seconds, std::string_view firstActivity, std::string_view secondActivity,
                Step first, Step second) {
  bool reached = false;  // runAction runs the steps on this thread
  // Both steps get the same deadline object. With 5 seconds and a first step that takes 4, the
  // second has 1 left. An error of the first step ends the run before the second starts.
  Status done = runAction(seconds, firstActivity, [&](const cdp::Deadline& deadline) -> Status {
    if (auto ok = first(deadline); !ok) return ok;
    reached = true;
    return second(deadline);
  });
  // runAction was given the first activity alone, so a time-out after the second step began would
  // name the wrong one. The error is replaced here by the text for the second activity; other
  // errors of the second step pass as they are.
  if (!done && reached && done.error().is(ErrorKind::timedOut))
    return fail(ErrorKind::timedOut, timedOutText(secondActivity, seconds));
  return done;
}

// Input types whose value is picked (from a calendar, a clock, a slider, a colour well) rather
// than typed: typed text leaves them as they were.
bool isPickedValue(std::string_view inputType) {
  // The names are compared exactly and in lower case, as the DOM's type property gives them. Types
  // such as "text", and the empty text that kInputTypeScript gives for an element that is no
  // input, return false and go on to typing.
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
  // With an empty holds the error says the value was rejected; otherwise holds is shown as what
  // the value became. A slider that makes 100 of 150 gives "the range input '#s' turns the value
  // '150' into '100'".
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
  // The comparison is with asFieldText(value), not with value itself. When 'abcdef' was typed and
  // the field holds 'abc', this passes while the field has the focus and fails once the focus is
  // elsewhere.
  if (holds->focused || holds->text == cdp::asFieldText(value)) return {};
  return failf("the field '{}' holds '{}' instead of '{}'", selector, holds->text, value);
}

// Asks the browser about the tab instead of running a script in the page, so the answer does not
// depend on a document that may be in the middle of being replaced. A reply without targetInfo is
// an error, but one without a url string gives an empty URL.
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
  // A match by the option's text ends the work here, without the read-back below. Any failure of
  // this call, not just a missing match, leads on to the attempt by value.
  if (cdp::chooseOptionByText(element, value)) return {};
  // Through the element's page handle, so these scripts keep the element's deadline; their
  // outcome shows in the value read below.
  const cdp::Page& page = element.page();
  (void)page.callFunction(kSetValueScript, {selector, value, element.arg()});
  (void)page.callFunction(kDispatchChangeScript, {selector, element.arg()});
  // Assigning a value that no option has leaves a select without a choice and raises no error, so
  // the value is read back. With the options "no" and "se", asking for "xx" reads back an empty
  // text, which differs from "xx", and the call fails.
  auto current = element.property("value");
  if (!current) return fail(wrap("failed to verify selection", current.error()));
  std::string text = valueText(*current);
  if (text == value) return {};
  // inElement changes the wording of the error and nothing about how the option is chosen.
  if (inElement)
    return failf("failed to select option '{}' in element (current value: {})", value, text);
  return failf("failed to select option '{}' (current value: {})", value, text);
}

// Sets no deadline of its own, so the steps run under the one that element came with. Unlike
// fillField it has no branch for checkboxes and radio buttons, adds no prefix to its errors, and
// gives up when selectAllText fails instead of trying selectEditableContent.
Status fillText(const cdp::Element& element, const std::string& selector,
                const std::string& value) {
  auto type = element.callFunction(kInputTypeScript);
  if (!type) return fail(type.error());
  // A text area or an editable element gives an empty type here and so is typed into.
  if (std::string inputType = valueText(*type); isPickedValue(inputType))
    return setPickedValue(element, inputType, selector, value);
  // The turn is a local that lives until the function returns, so it covers the final check as
  // well. Without it, another fill could take the focus between two steps and receive this field's
  // text.
  auto turn = cdp::TypingTurn::take(element);
  if (!turn) return fail(turn.error());
  // Selecting comes first because typing replaces the selection, so typing an empty text then
  // clears the field. Without the selection the new value would be added to the old text.
  if (auto selected = cdp::selectAllText(element); !selected) return selected;
  if (auto cleared = cdp::typeText(element, ""); !cleared) return cleared;
  if (auto typed = cdp::typeText(element, value); !typed) return typed;
  return expectFieldHolds(element, selector, value);
}

// ---- the actions ---------------------------------------------------------------------------

namespace {

// A checkbox or radio button gets its state set, a picked input its value, any other field is
// cleared and typed into; all under `actionTimeout`.
Status fillField(const cdp::Element& field, const std::string& selector, const std::string& value,
                 int actionTimeout) {
  // These two reads use the deadline that field came with, the one of the search. actionTimeout
  // starts to count in the runSteps or runAction call further down.
  auto tag = field.callFunction(kTagNameScript);
  if (!tag) return fail(wrap("failed to get element type", tag.error()));
  auto type = field.callFunction(kTypeScript);
  if (!type) return fail(wrap("failed to get element type attribute", type.error()));
  std::string tagName = valueText(*tag), inputType = valueText(*type);

  // The tag is tested as well as the type because elements other than inputs, such as button and
  // select, have a type property too.
  if (tagName == "input" && (inputType == "checkbox" || inputType == "radio")) {
    // The state is assigned, not toggled, so repeating a fill with the same value leaves the same
    // state. The change event follows either way, even when the state was already right.
    std::string_view setScript = wantsChecked(value) ? kCheckScript : kUncheckScript;
    // The state is set before the event fires, so that a listener reads the new one. When the
    // event step fails or times out, the box has already changed although the action reports an
    // error.
    return runSteps(
        actionTimeout, "setting checkbox state", "triggering change event",
        [&field, setScript](const cdp::Deadline& deadline) -> Status {
          // withDeadline gives a handle bound to the action's deadline; field itself would still
          // count against the deadline of the search.
          auto set = field.withDeadline(deadline).callFunction(setScript);
          if (!set) return fail(wrap("failed to set checkbox state", set.error()));
          return {};
        },
        [&field](const cdp::Deadline& deadline) -> Status {
          auto fired = field.withDeadline(deadline).callFunction(kChangeEventScript);
          if (!fired) return fail(wrap("failed to trigger change event", fired.error()));
          return {};
        });
  }

  // Setting the value is a single step, so runAction is enough. The reason from setPickedValue
  // follows the prefix, as in "failed to input value: the date input '#d' rejects the value 'x'".
  if (tagName == "input" && isPickedValue(inputType)) {
    auto pick = [&](const cdp::Deadline& deadline) -> Status {
      cdp::Element bounded = field.withDeadline(deadline);
      if (auto set = setPickedValue(bounded, inputType, selector, value); !set)
        return fail(wrap("failed to input value", set.error()));
      return {};
    };
    return runAction(actionTimeout, "inputting value", pick);
  }

  // The turn is taken inside the first step, under its deadline, but must outlast that step's
  // lambda. The empty optional out here gives it that life: it is released when fillField returns,
  // after a failed step too.
  std::optional<cdp::TypingTurn> turn;  // from the focus for clearing to the end of typing
  return runSteps(
      actionTimeout, "clearing field", "inputting value",
      [&field, &turn](const cdp::Deadline& deadline) -> Status {
        cdp::Element bounded = field.withDeadline(deadline);
        auto taken = cdp::TypingTurn::take(bounded);
        if (!taken) return fail(wrap("failed to clear field", taken.error()));
        // The turn is moved out before anything is selected. Left in the local taken, it would end
        // with this lambda, before the value is typed.
        turn.emplace(std::move(*taken));
        // An editable element has no select(); other elements without one keep their text.
        if (!cdp::selectAllText(bounded)) (void)cdp::selectEditableContent(bounded);
        // Typing an empty text over the selection deletes it. As this happens in the first step, a
        // time-out here is reported as "clearing field" and not as "inputting value".
        if (auto cleared = cdp::typeText(bounded, ""); !cleared)
          return fail(wrap("failed to clear field", cleared.error()));
        return {};
      },
      [&field, &selector, &value](const cdp::Deadline& deadline) -> Status {
        // The first step's handle ended with its lambda, so a new one is made. The deadline is the
        // same, with whatever the clearing left of it.
        cdp::Element bounded = field.withDeadline(deadline);
        if (auto typed = cdp::typeText(bounded, value); !typed)
          return fail(wrap("failed to input value", typed.error()));
        // The check runs while the turn is still held, so another fill that waits for its turn
        // cannot move the focus between the typing and this look at the field.
        if (auto holds = expectFieldHolds(bounded, selector, value); !holds)
          return fail(wrap("failed to input value", holds.error()));
        return {};
      });
}

// The four actions begin alike: read the target, resolve the tab, find the element, and stop at
// the first error. The target comes first, so a request without a usable one fails before a tab is
// resolved.
Result<Data> fillForm(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto field = findElement(*page, *target, p.integer("selection-timeout"));
  if (!field) return fail(field.error());
  // The element has been found by now, so shown() merely names the field in error texts. reply
  // turns the Status into the action's result.
  return reply(fillField(*field, target->shown(), p.str("value"), p.integer("action-timeout")));
}

// Every step is bounded by the selection deadline the element carries; `action-timeout` is
// declared but plays no part.
Result<Data> selectElement(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto element = findElement(*page, *target, p.integer("selection-timeout"));
  if (!element) return fail(element.error());
  // A failed scroll ends the action before an option is touched.
  if (auto scrolled = element->scrollIntoView(); !scrolled)
    return fail(wrap("failed to scroll element into view", scrolled.error()));
  // chooseOption hands this text to document.querySelector, so it gets the selector itself and not
  // shown(), which is for messages. The true selects the error wording with "in element".
  return reply(chooseOption(*element, target->selector, p.str("value"), true));
}

Result<Data> uploadFile(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  // The noun ends up in the error for a failed search: "failed to find file input element".
  auto input =
      findElement(*page, *target, p.integer("selection-timeout"), {.noun = "file input element"});
  if (!input) return fail(input.error());
  // A reference into p is enough, because the lambda that uses it has run by the time runAction
  // returns, and p outlives that call.
  const std::string& file = p.str("file");
  return reply(runAction(
      p.integer("action-timeout"), "setting file", [&](const cdp::Deadline& deadline) -> Status {
        if (auto set = cdp::setInputFiles(input->withDeadline(deadline), {file}); !set)
          return fail(wrap("failed to set file", set.error()));
        return {};
      }));
}

// Polls the tab's URL until it differs from `before`, for `seconds`. A URL that never changes
// is no failure; a browser that is gone is.
Status awaitNavigation(const cdp::Page& page, const std::string& before, int seconds) {
  // The clock starts here, after the submission. With an action-timeout of 5, the submission may
  // take up to 5 seconds and this wait another 5.
  auto wait = cdp::Deadline::seconds(seconds);
  for (;;) {
    // When less than one poll is left, the rest is slept out and the wait ends with a warning and
    // success. With 1 second and quick reads this happens after about nine rounds.
    if (wait.remaining() < kNavigationPoll) {
      std::this_thread::sleep_for(wait.remaining());
      printLine(fmt::format("Warning: navigation after form submission may not have completed: {}",
                            cdp::kDeadlineExceeded));
      return {};
    }
    // The pause comes before the read because submit() merely starts a navigation, and a read
    // straight after it would likely still show the old URL.
    std::this_thread::sleep_for(kNavigationPoll);
    // The read shares the wait's deadline, so a slow reply cannot stretch the wait far past its
    // limit. Whole texts are compared, so a change in the query or fragment alone counts as a new
    // URL.
    auto now = pageURL(page, wait);
    if (now && *now != before) return {};
    // A read that failed is tried again, unless there is no browser left to ask.
    if (!now && now.error().is(ErrorKind::connectionClosed))
      return fail(wrap("navigation after form submission failed", now.error()));
  }
}

Result<Data> submitForm(Daemon& d, const Params& p) {
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto form = findElement(*page, *target, p.integer("selection-timeout"), {.noun = "form element"});
  if (!form) return fail(form.error());

  // This has to be read before the submission. Read afterwards, it could already be the new URL,
  // and awaitNavigation would wait for a change that had happened. The read is bound by the
  // deadline of the form's page handle, not by action-timeout.
  auto before = pageURL(*page, form->page().bound());
  if (!before) return fail(wrap("failed to read the page's URL before submitting", before.error()));

  const int actionTimeout = p.integer("action-timeout");
  auto submitted =
      runAction(actionTimeout, "form submission", [&](const cdp::Deadline& deadline) -> Status {
        // A navigation can tear down the page's script context before the reply arrives, so a
        // failed call does not prove that the form was not sent. That is why errors other than a
        // time-out or a lost connection become a warning below.
        auto result = form->withDeadline(deadline).callFunction(kSubmitScript);
        if (!result) return fail(result.error());
        return {};
      });
  if (!submitted) {
    // A time-out already carries its full text, "form submission timed out after <n> seconds", so
    // it is passed on without a prefix and without a wait for the navigation.
    if (submitted.error().is(ErrorKind::timedOut)) return fail(submitted.error());
    if (submitted.error().is(ErrorKind::connectionClosed))
      return fail(wrap("error during form submission", submitted.error()));
    // The script's own failure does not stop the wait for the page to move on.
    printLine(fmt::format("Warning: error during form submission: {}", submitted.error().message));
  }
  // This is reached after the warning too, so the action can succeed although the script call
  // failed. The wait gets the full actionTimeout, whatever the submission has used.
  return reply(awaitNavigation(*page, *before, actionTimeout));
}

}  // namespace

// Ties each action's name and declaration to its handler. The handlers read parameters by the
// names declared here, such as p.integer("selection-timeout"), so a rename has to be made in both
// places. The error lists repeat texts that the code above builds and have to change with them.
void registerFormActions(ActionTable& table) {
  // The words that check a box repeat wantsChecked, and the input types that are set rather than
  // typed repeat isPickedValue, so a change there needs one in this description. The time-out
  // errors are built from the activities that fillField passes to runSteps and runAction.
  table.add(
      {.name = "fill-form",
       .area = "forms",
       .summary = "Puts `value` into the field matching `selector`.",
       .description =
           R"md(Puts `value` into the field matching `selector`. A checkbox or radio button is set checked when `value` is exactly "true", "1", "yes", "on" or "checked" and unchecked for anything else (its `checked` property is set and a `change` event fires; no click). Inputs of type `date`, `time`, `month`, `week`, `datetime-local`, `range` and `color`, whose value cannot be typed, get `value` set the way picking it would leave it, with `input` and `change` events; a value the input rejects or alters (a malformed date, a number outside the slider's range or step, a colour not written as `#rrggbb`) fails and leaves the field as it was. Any other field is cleared and then typed into, which fires `input` and `change` events; an editable element (`contenteditable`) has all its content replaced. Clearing and typing share one `action-timeout`, and typing succeeds only when the field then holds `value` or still has the focus: text that went elsewhere (the page moved the focus away) fails, while a field that cuts the text to its `maxlength` or a page that reformats it as it is typed keeps it as before. Fills on one tab take turns, so fills of different fields at the same time each land in their own field. A disabled field is waited for until the selection deadline.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the field",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "value", .description = "the text to enter, or the checkbox state"},
                  selectionTimeoutParam(),
                  actionTimeoutParam("seconds allowed for the action itself")},
       .reply = {.type = "none", .note = "None."},
       .errors =
           {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
            {"tab not found: <tab>", ErrorKind::noSuchTab},
            {"failed to find element (timeout after <n>s): <cause>", ErrorKind::noSuchElement},
            {"failed to get element type: <cause>"},
            {"failed to get element type attribute: <cause>"},
            {"clearing field timed out after <n> seconds", ErrorKind::timedOut},
            {"inputting value timed out after <n> seconds", ErrorKind::timedOut},
            {"failed to clear field: <cause>"},
            {"failed to input value: <cause>"},
            {"failed to input value: the field '<selector>' holds '<text>' instead of '<value>'"},
            {"failed to input value: the <type> input '<selector>' rejects the value '<value>'"},
            {"failed to input value: the <type> input '<selector>' turns the value '<value>' into "
             "'<what the browser made of it>'"},
            {"setting checkbox state timed out after <n> seconds", ErrorKind::timedOut},
            {"failed to set checkbox state: <cause>"},
            {"triggering change event timed out after <n> seconds", ErrorKind::timedOut},
            {"failed to trigger change event: <cause>"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"fill-form","params":{"selector":"#email","value":"ada@example.org"}}'
# {"success":true})md"},
      fillForm);
  // The selection error is listed in its "in element" form because selectElement passes true to
  // chooseOption. The verification error comes from the read-back there, the scroll error from
  // selectElement itself.
  table.add(
      {.name = "select-element",
       .area = "forms",
       .summary = "Chooses an option of the select element matching `selector`.",
       .description = "Chooses an option of the select element matching `selector`: the first "
                      "option whose visible text contains `value` (case-sensitive; an empty "
                      "`value` picks the first option), else the option whose value attribute "
                      "equals `value`. Fires `input` and `change` events. The whole action is "
                      "bounded by `selection-timeout`; `action-timeout` is read but plays no part.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the select element",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "value", .description = "part of the option's text, or its value"},
                  selectionTimeoutParam(),
                  actionTimeoutParam(
                      "read but plays no part: the selection deadline bounds every step")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find element (timeout after <n>s): <cause>",
                   ErrorKind::noSuchElement},
                  {"failed to scroll element into view: <cause>"},
                  {"failed to verify selection: <cause>"},
                  {"failed to select option '<value>' in element (current value: <current>)"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"select-element","params":{"selector":"#country","value":"Norway"}}'
# {"success":true})md"},
      selectElement);
  // The words "file input element" in the not-found error are the noun that uploadFile gives to
  // findElement, and "setting file" is the activity it gives to runAction.
  table.add(
      {.name = "upload-file",
       .area = "forms",
       .summary = "Attaches a file of the daemon's host to the file input matching `selector`.",
       .description =
           "Attaches a file of the daemon's host to the file input matching `selector`. A relative "
           "`file` is taken relative to the daemon's working directory. The daemon does not check "
           "that the file exists; send it first with `POST /upload` when it lives on the client.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the file input",
                   .alternative = "ref"},
                  refParam(),
                  {.name = "file",
                   .required = true,
                   .description = "path of the file on the daemon's host"},
                  selectionTimeoutParam(),
                  actionTimeoutParam("seconds allowed for the action itself")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find file input element (timeout after <n>s): <cause>",
                   ErrorKind::noSuchElement},
                  {"setting file timed out after <n> seconds", ErrorKind::timedOut},
                  {"failed to set file: <cause>"}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"upload-file","params":{"selector":"input[type=file]","file":"/tmp/report.pdf"}}'
# {"success":true})md"},
      uploadFile);
  // The 100 ms in the description is kNavigationPoll, so the two change together. A lost
  // connection is listed twice because submitForm and awaitNavigation each put their own prefix
  // before it. The two warnings are printed by the daemon and are not errors of the action, so
  // they do not appear in this list.
  table.add(
      {.name = "submit-form",
       .area = "forms",
       .summary = "Submits the form matching `selector` and waits for the tab's URL to change.",
       .description =
           "Calls the `submit()` method of the form matching `selector` (no submit event, no "
           "constraint validation), then polls every 100 ms for up to `action-timeout` seconds "
           "until the tab's URL changes, and returns at once when it does, without waiting for the "
           "new page's load. A submission that leaves the URL unchanged costs the whole wait and "
           "still succeeds. When the connection to the browser is lost during the submission or "
           "the wait, the action fails at once.",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the form",
                   .alternative = "ref"},
                  refParam(),
                  selectionTimeoutParam(),
                  actionTimeoutParam("seconds allowed for the action itself")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find form element (timeout after <n>s): <cause>",
                   ErrorKind::noSuchElement},
                  {"failed to read the page's URL before submitting: <cause>", ErrorKind::protocol},
                  {"form submission timed out after <n> seconds", ErrorKind::timedOut},
                  {"error during form submission: browser connection closed: <cause>",
                   ErrorKind::connectionClosed},
                  {"navigation after form submission failed: browser connection closed: <cause>",
                   ErrorKind::connectionClosed}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"submit-form","params":{"selector":"form#login"}}'
# {"success":true})md"},
      submitForm);
}

}  // namespace brovik

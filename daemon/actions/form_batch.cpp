// "analyze-form", "interact-multiple" and "fill-form-bulk": whole forms and lists of elements
// in one request, each item reported on its own.
#include <boost/json.hpp>

#include "daemon/actions/forms.h"
#include "daemon/cdp/client_watch.h"
#include "daemon/cdp/form_controls.h"
#include "daemon/cdp/typing.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace json = boost::json;

namespace {

// What the analysis needs of a form, gathered in one call: every attribute read, label lookup
// and option of every field would otherwise cost a round trip of its own. Fields come in the
// order of the groups, each group in document order; a submit input is in two groups.
constexpr std::string_view kAnalyzeScript = R"(() => {
  const form = this;
  const text = (el) => {
    switch (el.tagName.toLowerCase()) {
      case 'input':
      case 'textarea':
        return el.value || el.placeholder || '';
      case 'select':
        return Array.from(el.selectedOptions, (option) => option.innerText).join(',');
    }
    return typeof el.innerText === 'string' ? el.innerText : el.textContent;
  };
  const labelFor = (name) => {
    for (const label of form.querySelectorAll('label'))
      if (label.getAttribute('for') === name) return text(label);
    return '';
  };
  const result = { action: form.getAttribute('action'), method: form.getAttribute('method'),
                   fields: [], canSubmit: false, submitText: '' };
  const groups = ['input', 'textarea', 'select', "button[type='submit']", "input[type='submit']"];
  for (const group of groups) {
    for (const el of form.querySelectorAll(group)) {
      const attr = (name) => el.getAttribute(name);
      const name = attr('name') || attr('id') || '';
      const type = el.hasAttribute('type') ? attr('type') : el.tagName.toLowerCase();
      if (type === 'submit') {
        result.canSubmit = true;
        result.submitText = el.hasAttribute('value') ? attr('value') : text(el);
        continue;
      }
      result.fields.push({
        name, type,
        nameAttribute: attr('name') || '',
        idAttribute: attr('id') || '',
        value: attr('value') || '',
        placeholder: attr('placeholder') || '',
        required: el.hasAttribute('required'),
        disabled: el.hasAttribute('disabled'),
        readonly: el.hasAttribute('readonly'),
        label: name ? labelFor(name) : '',
        options: type !== 'select' ? [] : Array.from(el.querySelectorAll('option'), (option) => ({
          value: option.getAttribute('value') || '',
          text: text(option),
          selected: option.hasAttribute('selected'),
        })),
      });
    }
  }
  if (!result.canSubmit) {
    const button = Array.from(form.querySelectorAll('button')).find((b) =>
        b.hasAttribute('type') && (b.getAttribute('type') === 'submit' || b.getAttribute('type') === ''));
    if (button) {
      result.canSubmit = true;
      result.submitText = text(button);
    }
  }
  return result;
})";

// Both scripts give null when nothing matches, which is not an error and leaves queryOnce with an
// empty optional. A text that is not a valid selector makes querySelector throw instead.
constexpr std::string_view kQueryInPageScript = "(selector) => document.querySelector(selector)";
// `this` is the element the call is made on. querySelector on an element returns a descendant of
// it, yet matches the selector against the whole document, so one that starts above the form, such
// as `body input`, can still find a field inside it.
constexpr std::string_view kQueryInElementScript = "(selector) => this.querySelector(selector)";

// The script passes on null for a missing attribute, such as a form without `action`. Null, a
// missing key and a value of another type all come out as "", so analysisOf needs no test of its
// own for each text.
std::string str(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Only a JSON true counts. A missing key or a value of another type reads as false, so a gap in
// the facts describes a field as not required, not disabled and not read-only.
bool flag(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_bool() && value->get_bool();
}

// Turns the object kAnalyzeScript returns into the reply's record; the keys read here have to
// match the ones the script writes. The reads tolerate gaps, so an empty object is a valid
// argument and gives method "GET", no fields and no submit control. analyzeForm relies on that
// when its call fails.
FormAnalysisResult analysisOf(const json::object& facts) {
  FormAnalysisResult result;
  result.action = str(facts, "action");
  // Not read through str, which could not tell a missing attribute from an empty one. Without the
  // attribute the script sends null and the method becomes "GET"; an empty attribute stays "", and
  // "post" stays in lower case.
  auto* method = facts.if_contains("method");
  result.method = method && method->is_string() ? std::string(method->get_string()) : "GET";
  if (auto* fields = facts.if_contains("fields"); fields && fields->is_array()) {
    for (const auto& item : fields->get_array()) {
      if (!item.is_object()) continue;
      const json::object& f = item.get_object();
      // Filled by position, so the order has to follow FormField. The "" after the three flags is
      // the selector and the final {} the options; both are set below when there is something to
      // put there.
      FormField field{str(f, "name"),      str(f, "type"),
                      str(f, "value"),     str(f, "placeholder"),
                      flag(f, "required"), flag(f, "disabled"),
                      flag(f, "readonly"), "",
                      str(f, "label"),     {}};
      // Built from the raw attributes and not from `name`, which the script fills with the id when
      // there is no name attribute. An input with id "mail" and no name has the name "mail" here,
      // but `[name='mail']` would not match it; nameAttribute is empty, so the second branch gives
      // `#mail`. With neither attribute the selector stays empty.
      if (auto name = str(f, "nameAttribute"); !name.empty())
        field.selector = "[name='" + cssEscape(name) + "']";
      else if (auto id = str(f, "idAttribute"); !id.empty())
        field.selector = "#" + cssEscape(id);
      // The script sends an empty list for a field whose type is not "select". `selected` repeats
      // the option's attribute, so it tells the default choice of the page and not what has been
      // chosen since.
      if (auto* options = f.if_contains("options"); options && options->is_array())
        for (const auto& option : options->get_array())
          if (option.is_object())
            field.options.push_back({str(option.get_object(), "value"),
                                     str(option.get_object(), "text"),
                                     flag(option.get_object(), "selected")});
      result.fields.push_back(std::move(field));
    }
  }
  // Counted from what was kept, so an entry skipped above because it was not an object does not
  // count.
  result.fieldCount = static_cast<int>(result.fields.size());
  result.canSubmit = flag(facts, "canSubmit");
  result.submitText = str(facts, "submitText");
  return result;
}

// A batch as a whole: at most kMaxBatchItems items, all of them within kBatchTimeouts times
// the per-item `timeout`. Items whose turn comes after that are reported as not run, so a long
// list of items that never match cannot hold the request for hours.
constexpr size_t kMaxBatchItems = 1000;
// Used by BatchTime and repeated as words in the descriptions below ("ten times", and 50 seconds
// for the default timeout), so a new value needs those texts changed too.
constexpr int64_t kBatchTimeouts = 10;

// `what` names the items in the message, "interactions" or "fields". The limit is inclusive: 1000
// items pass and 1001 are refused. Both callers ask before they look for any element, so a refused
// batch has filled and clicked nothing.
Status checkBatchSize(size_t count, std::string_view what) {
  if (count <= kMaxBatchItems) return {};
  return failf(ErrorKind::invalidArgument, "too many {}: {} given, at most {} in one batch", what,
               count, kMaxBatchItems);
}

// The time limit of one batch, running from construction. The timeout is widened to 64 bits before
// the multiplication, which could overflow an int, and the product is capped at INT32_MAX: a
// timeout of 5 gives 50 seconds, one of 300,000,000 gives 2,147,483,647 instead of 3,000,000,000.
// Both actions build it after parsing their list, so parsing takes nothing from it.
struct BatchTime {
  explicit BatchTime(int timeout)
      : seconds(std::min<int64_t>(int64_t{timeout} * kBatchTimeouts, INT32_MAX)),
        deadline(cdp::Deadline::in(std::chrono::seconds(seconds))) {}

  // The error of an item whose turn came too late; nothing while the batch has time.
  std::optional<std::string> notRun() const {
    // Asked between items. An item that has already started is not stopped by this test but by the
    // deadline of the page or form handle it works through.
    if (!deadline.passed()) return std::nullopt;
    return fmt::format("not run: the batch's time limit of {} seconds was reached", seconds);
  }

  // Has to stay above `deadline`: members are initialised in the order of their declaration, and
  // the deadline is computed from this value. It is also kept for the text of notRun.
  int64_t seconds;
  cdp::Deadline deadline;
};

// One item's action on its element.
Status perform(const InteractionItem& item, const cdp::Element& element) {
  // Has three outcomes: true, false, or nothing when the property could not be read. A value that
  // is not a boolean, as for an element without a `checked` property, counts as false; "check"
  // then clicks such an element and "uncheck" leaves it alone.
  auto isChecked = [&]() {
    auto checked = element.property("checked");
    return checked ? std::optional<bool>(checked->is_bool() && checked->get_bool()) : std::nullopt;
  };

  // The action's name is first looked at here, after the element was found. An item with an
  // unknown action therefore spends its search first, and if the element is missing, that is the
  // error reported.
  if (item.action == "click") {
    if (auto done = element.click(); !done) return fail(wrap("failed to click", done.error()));
    return {};
  }
  if (item.action == "fill") {
    if (auto done = fillText(element, item.selector, item.value); !done)
      return fail(wrap("failed to fill", done.error()));
    return {};
  }
  // The result goes back as it is, without a prefix like those of the other actions, so the
  // messages of chooseOption reach the client unchanged.
  if (item.action == "select") return chooseOption(element, item.selector, item.value, false);
  if (item.action == "check") {
    // A click toggles a checkbox, so it is made only when the box is not known to be in the wanted
    // state; clicking a ticked one would untick it. A state that could not be read is an empty
    // optional, which equals neither true nor false, so "check" and "uncheck" both go on to click.
    if (isChecked() == true) return {};
    if (auto done = element.click(); !done) return fail(wrap("failed to check", done.error()));
    return {};
  }
  if (item.action == "uncheck") {
    // The mirror of "check": a known false leaves nothing to undo, and the item succeeds without a
    // click.
    if (isChecked() == false) return {};
    if (auto done = element.click(); !done) return fail(wrap("failed to uncheck", done.error()));
    return {};
  }
  return failf(ErrorKind::invalidArgument, "unknown action: {}", item.action);
}

// The first match of `selector` in `scope` (a form, or the whole page), asked once.
Result<std::optional<cdp::Element>> queryOnce(const cdp::Page& page,
                                              const std::optional<cdp::Element>& scope,
                                              const std::string& selector) {
  // Asking without waiting suits fillFormBulk, which tries up to four selectors for a name.
  // Waiting for the first to appear could use up the whole timeout before the second got its turn.
  if (scope) return scope->callForElement(kQueryInElementScript, {selector});
  return page.callForElement(kQueryInPageScript, {selector});
}

// The whole analysis runs under the form's search deadline.
Result<Data> analyzeForm(Daemon& d, const Params& p) {
  // Read before the tab is resolved, so a request with a bad target is refused without involving a
  // tab.
  auto target = readTarget(p);
  if (!target) return fail(target.error());
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto form =
      findElement(*page, *target, p.integer("timeout"), {.noun = "form", .namesTimeout = false});
  if (!form) return fail(form.error());
  // The form is `this` in the script. All facts come back in one answer, so a failed call leaves
  // none of them, not a part: the client then gets a successful reply that holds no fields.
  auto facts = form->callFunction(kAnalyzeScript);
  // A read that failed (the deadline passed) leaves its values empty.
  if (!facts || !facts->is_object()) return reply(Result<FormAnalysisResult>(analysisOf({})));
  return reply(Result<FormAnalysisResult>(analysisOf(facts->get_object())));
}

// Problems with the tab, the JSON or the number of items fail the request before the first item.
// Inside the loop an item's failure becomes an entry with success false, and the one error that
// still ends the request is that of checkClient.
Result<Data> interactMultiple(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto items = parseInteractions(p.str("interactions"));
  if (!items) return fail(wrap("failed to parse interactions JSON", items.error()));
  if (auto fits = checkBatchSize(items->size(), "interactions"); !fits) return fail(fits.error());

  const int timeout = p.integer("timeout");
  MultipleInteractionResult result;
  result.totalCount = static_cast<int>(items->size());
  // The batch's clock starts here. With a timeout of 5 seconds the batch has 50: of twelve items
  // whose selectors match nothing, the first ten use about 5 seconds each, and the last two are
  // reported as not run.
  const BatchTime batch(timeout);
  for (const auto& item : *items) {
    // Asked before each item, so a long batch does not go on once the check fails. The return
    // drops the results gathered so far, but what the earlier items did on the page remains done.
    if (auto here = cdp::checkClient(); !here) return fail(here.error());
    // Late items are walked through one by one and not cut off with a break. That keeps one entry
    // per item, and successCount plus errorCount equal to totalCount.
    if (auto late = batch.notRun()) {
      result.results.push_back({item.selector, item.action, false, *late});
      ++result.errorCount;
      continue;
    }
    // Each item gets `timeout` for its search and its action, so one that never matches or
    // never becomes actionable fails on its own and the batch goes on.
    auto element = findElement(page->withDeadline(batch.deadline), item.selector, timeout,
                               {.namesTimeout = false});
    // perform runs only when the search gave an element, so `done` holds either the search's error
    // or the outcome of the action. Both kinds of failure then take the same path below.
    Status done = element ? perform(item, *element) : Status(fail(element.error()));
    // Selector and action are copied as given, so an entry can be matched with its item in the
    // request even when the action is unknown.
    InteractionResult entry{item.selector, item.action, done.has_value(),
                            done ? "" : done.error().message};
    // The conditional yields the counter itself and not a copy of its value, so the increment
    // reaches the field of `result`.
    ++(done ? result.successCount : result.errorCount);
    result.results.push_back(std::move(entry));
  }
  return reply(Result<MultipleInteractionResult>(std::move(result)));
}

// Finds the form if one is named, then finds each field and fills it or chooses an option,
// depending on its tag. A named form that is not found fails the request, as there is nowhere to
// look for the fields; a field that is not found fails alone.
Result<Data> fillFormBulk(Daemon& d, const Params& p) {
  auto page = d.resolveTab(p);
  if (!page) return fail(page.error());
  auto fields = parseFields(p.str("fields"));
  if (!fields) return fail(wrap("failed to parse fields JSON", fields.error()));
  if (auto fits = checkBatchSize(fields->size(), "fields"); !fits) return fail(fits.error());

  const int timeout = p.integer("timeout");
  FormBulkFillResult result;
  result.totalCount = static_cast<int>(fields->size());
  // Stays empty when no form is named. queryOnce takes it as the scope, so the same variable also
  // says whether to search the whole page.
  std::optional<cdp::Element> form;
  if (const std::string& formSelector = p.str("form-selector"); !formSelector.empty()) {
    // The timeout given here covers the wait for the form and, through form->page() below, what is
    // left for the fields. With 5 seconds and a form that appears after 2, all fields together
    // have about 3.
    auto found = findElement(*page, formSelector, timeout, {.noun = "form", .namesTimeout = false});
    if (!found) return fail(found.error());
    form = std::move(*found);
  }

  // Without a form each field may take the full timeout, so this limit bounds their sum. Inside a
  // form the form's own deadline comes first, as it is one timeout long and began earlier; fields
  // reached after it fail through their own calls and not as "not run".
  const BatchTime batch(timeout);
  for (const auto& [name, value] : *fields) {
    // As in interactMultiple, a failed check ends the whole request; fields filled before it stay
    // filled, although the client gets no entry for them.
    if (auto here = cdp::checkClient(); !here) return fail(here.error());
    if (auto late = batch.notRun()) {
      // Reported under the name as given, since no selector has been tried, and as "fill", since
      // the element's tag is not known.
      result.filledFields.push_back({name, "fill", false, *late});
      ++result.errorCount;
      continue;
    }
    // Inside a form the form's deadline bounds every field; without one each field gets its own.
    cdp::Page scope =
        form ? form->page() : searchHandle(page->withDeadline(batch.deadline), timeout);
    // Starts with the values for a field that is not found: its name in place of a selector, and
    // "fill". The selector is replaced by the candidate that matched, and the action by "select"
    // once the tag shows it.
    InteractionResult entry{name, "fill", false, ""};
    std::optional<cdp::Element> element;
    // Escaped for the first three candidates, where the name stands inside a quoted text or an
    // identifier and a quote or backslash would change the selector. The fourth uses the raw name,
    // so a caller may also give a whole selector such as `#billing input` as the key.
    std::string escaped = cssEscape(name);
    // The first match wins, so a name attribute goes before an id. For "email" the candidates are
    // `[name='email']`, `#email`, `[id='email']` and `email`, which as a selector means an element
    // with that tag.
    for (const std::string& candidate :
         {"[name='" + escaped + "']", "#" + escaped, "[id='" + escaped + "']", name}) {
      // A query that fails counts like one without a match, and the next candidate is tried. This
      // matters for the raw name, which need not be a valid selector: the field is then reported
      // as not found and not with a selector error.
      auto found = queryOnce(scope, form, candidate);
      if (found && *found) {
        // Two stars for two layers, the Result and the optional inside it; the condition above has
        // tested both.
        element = std::move(**found);
        entry.selector = candidate;
        break;
      }
    }

    // A default Status means success. The branches below assign it, except for a fill that works,
    // which leaves it as it is.
    Status done;
    if (!element) {
      done = failf(ErrorKind::noSuchElement, "failed to find field: {}", name);
    } else if (auto tag = element->property("tagName"); !tag) {
      done = fail(wrap("failed to get element tag name", tag.error()));
    } else {
      // The DOM gives the tag names of HTML elements in upper case ("SELECT"), hence the lowering
      // before the comparison. A value that is not a string becomes "" and the element is treated
      // as an ordinary field to fill.
      std::string tagName = tag->is_string() ? std::string(tag->get_string()) : "";
      // tolower is defined for the values of unsigned char and EOF. A plain char may be negative,
      // so it has to be converted first.
      for (char& c : tagName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tagName == "select") {
        // Set before the choice is tried, so a selection that fails is reported as "select" too.
        entry.action = "select";
        done = chooseOption(*element, entry.selector, value, false);
      } else if (auto filled = fillText(*element, entry.selector, value); !filled) {
        done = fail(wrap("failed to fill field", filled.error()));
      }
    }
    entry.success = done.has_value();
    // Only the message goes into the entry; the kind of the error, such as noSuchElement, is not
    // passed on for a single field.
    if (!done) entry.error = done.error().message;
    ++(done ? result.successCount : result.errorCount);
    result.filledFields.push_back(std::move(entry));
  }
  return reply(Result<FormBulkFillResult>(std::move(result)));
}

}  // namespace

// The records come first, then the three actions, which refer to them by name in `reply.records`
// and in their types. A renamed record has to be renamed in those places as well.
void registerFormBatchActions(ActionTable& table) {
  table.addRecord(
      {.name = "FormAnalysisResult",
       .description = "The `data` of `analyze-form`.",
       .fields = {
           {"action", "string", true, "the form's `action` attribute"},
           {"method", "string", true, R"md(the `method` attribute as written, else "GET")md"},
           {"fields", "list<FormField>", false, "the fields in discovery order; [] when none"},
           {"field_count", "integer", false, "number of fields"},
           {"can_submit", "boolean", false, "a submit control was found"},
           {"submit_text", "string", true, "text of the last submit control seen"}}});
  // The values are those of the attributes, because the script reads them with getAttribute and
  // hasAttribute; text typed since the page loaded does not show in `value`. An input of type
  // submit is met twice by the script, but both times it sets the submit data and is skipped, so
  // it gives no entry here.
  table.addRecord(
      {.name = "FormField",
       .description = "One field of an analysed form.",
       .fields = {
           {"name", "string", false, "the `name` attribute, else the `id`"},
           {"type", "string", false, "the `type` attribute, else the tag name in lower case"},
           {"value", "string", false, "the `value` attribute (not the live value)"},
           {"placeholder", "string", true, "the `placeholder` attribute"},
           {"required", "boolean", false, "has a `required` attribute"},
           {"disabled", "boolean", false, "has a `disabled` attribute"},
           {"readonly", "boolean", false, "has a `readonly` attribute"},
           {"selector", "string", false,
            R"md(a ready-made selector: `[name='...']`, else `#id`, else "")md"},
           {"label", "string", true, "text of the form's `label[for=...]` for this field"},
           {"options", "list<FormFieldOption>", true, "the options of a select field"}}});
  table.addRecord(
      {.name = "FormFieldOption",
       .description = "One option of a select field.",
       .fields = {{"value", "string", false, R"md(the option's `value` attribute, or "")md"},
                  {"text", "string", false, "the option's text"},
                  {"selected", "boolean", false, "the option has a `selected` attribute"}}});
  table.addRecord({.name = "MultipleInteractionResult",
                   .description = "The `data` of `interact-multiple`.",
                   .fields = {{"results", "list<InteractionResult>", false,
                               "one entry per item, in order; [] when none"},
                              {"success_count", "integer", false, "entries that succeeded"},
                              {"error_count", "integer", false, "entries that failed"},
                              {"total_count", "integer", false, "number of items given"}}});
  // Shared by both batch actions. For `fill-form-bulk` the selector is one of the four candidates,
  // or the plain name when none of them matched or the field was not run.
  table.addRecord({.name = "InteractionResult",
                   .description = "The outcome of one item or field.",
                   .fields = {{"selector", "string", false,
                               "the item's selector, or the selector that found the field"},
                              {"action", "string", false, "the action performed"},
                              {"success", "boolean", false, "whether it worked"},
                              {"error", "string", true, "why it failed"}}});
  // perform reads `value` for "fill" and "select"; the other three actions ignore it.
  table.addRecord(
      {.name = "InteractionItem",
       .description = "One item of the `interactions` parameter of `interact-multiple` (input; "
                      "keys match without regard to case).",
       .fields = {{"selector", "string", false, "CSS selector of the element"},
                  {"action", "string", false,
                   R"md("click", "fill", "select", "check" or "uncheck" (exact))md"},
                  {"value", "string", true,
                   R"md(the text to type ("fill") or the option to choose ("select"))md"}}});
  // The list holds the failed fields as well as the filled ones, whatever its key suggests;
  // `success` tells them apart.
  table.addRecord({.name = "FormBulkFillResult",
                   .description = "The `data` of `fill-form-bulk`.",
                   .fields = {{"filled_fields", "list<InteractionResult>", false,
                               "one entry per field, in the order given; [] when none"},
                              {"success_count", "integer", false, "entries that succeeded"},
                              {"error_count", "integer", false, "entries that failed"},
                              {"total_count", "integer", false, "number of fields given"}}});

  // `ref` may stand in for `selector`, and readTarget deals with both. A deadline that passes
  // after the form was found is not among the errors, since analyzeForm answers it with an empty
  // analysis.
  table.add(
      {.name = "analyze-form",
       .area = "form analysis and batches",
       .summary = "Describes the form matching `selector`: its fields, their labels and options.",
       .description =
           R"md(Describes the form matching `selector`: its action and method, every `input`, `textarea` and `select` (hidden inputs and inputs of type button, reset and image included) with a ready-made selector, its label and its options, and whether it can be submitted. Submit controls are not listed as fields; they set `can_submit` and `submit_text`. A `button` without a `type` attribute does not count as a submit control. The whole analysis is bounded by `timeout`; reads after it are left empty. Names containing `'` or `\` are escaped in the built selectors, so they can be used as they are.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "selector",
                   .required = true,
                   .description = "CSS selector of the form",
                   .alternative = "ref"},
                  refParam(),
                  timeoutParam("seconds allowed for the whole analysis")},
       .reply = {.type = "FormAnalysisResult",
                 .note = "A [`FormAnalysisResult`](#record-formanalysisresult).",
                 .records = {"FormAnalysisResult", "FormField", "FormFieldOption"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to find form: <cause>", ErrorKind::noSuchElement}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"analyze-form","params":{"selector":"#signup"}}'
# {"success":true,"data":{"action":"/join","method":"post","fields":[{"name":"email","type":"email","value":"","placeholder":"you@example.org","required":true,"disabled":false,"readonly":false,"selector":"[name='email']","label":"E-mail"}],"field_count":1,"can_submit":true,"submit_text":"Join"}})md"},
      analyzeForm);
  // The numbers in these texts belong to constants above: 1,000 to kMaxBatchItems, ten times to
  // kBatchTimeouts, and 50 seconds to a default timeout of 5. As literals they do not follow a
  // change. Errors ending in true appear in an entry of `results`; the others fail the request.
  table.add(
      {.name = "interact-multiple",
       .area = "form analysis and batches",
       .summary = "Runs a list of clicks, fills and selections in order and reports each.",
       .description =
           R"md(Runs a list of interactions in order and reports each; a failing item never stops the batch. `interactions` is a JSON list (sent as a string) of `InteractionItem`. Actions: "click" (left click), "fill" (select the text, clear, type `value`, then check that the text reached the field, as with [`fill-form`](#fill-form); dates, times, sliders and colours get `value` set, as with [`fill-form`](#fill-form)), "select" (choose the option whose text contains `value`, else whose value equals it), "check" (click unless already checked), "uncheck" (click when checked). Each item, its search and its action, is bounded by `timeout` seconds, so a selector that never matches fails that item and the batch goes on.

A batch holds at most 1,000 items; a longer list is refused before any item runs. The whole batch has ten times `timeout` (50 seconds by default): an item whose turn comes after that is not run and is reported with `success` false and the error `not run: the batch's time limit of <seconds> seconds was reached`, so `results` still has one entry per item.)md",
       .tab = TabUse::makesCurrent,
       .params =
           {tabParam(),
            {.name = "interactions",
             .kind = ParamKind::jsonList,
             .required = true,
             .description = "JSON list of `InteractionItem`, as a string; at most 1,000 items",
             .shape = "list<InteractionItem>"},
            timeoutParam("seconds allowed per item; the batch as a whole gets ten times as much")},
       .reply = {.type = "MultipleInteractionResult",
                 .note = "A [`MultipleInteractionResult`](#record-multipleinteractionresult); "
                         "[`InteractionItem`](#record-interactionitem) is its input.",
                 .records = {"MultipleInteractionResult", "InteractionResult", "InteractionItem"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to parse interactions JSON: <parser's message>",
                   ErrorKind::invalidArgument, "(also when `interactions` is missing)"},
                  {"too many interactions: <count> given, at most 1000 in one batch",
                   ErrorKind::invalidArgument},
                  {"failed to find element: <cause>", ErrorKind::noSuchElement, "", true},
                  {"failed to click: <cause>", ErrorKind::other, "", true},
                  {"failed to fill: <cause>", ErrorKind::other, "", true},
                  {"failed to check: <cause>", ErrorKind::other, "", true},
                  {"failed to uncheck: <cause>", ErrorKind::other, "", true},
                  {"failed to verify selection: <cause>", ErrorKind::other, "", true},
                  {"failed to select option '<value>' (current value: <current>)", ErrorKind::other,
                   "", true},
                  {"unknown action: <action>", ErrorKind::invalidArgument,
                   "(actions are case-sensitive)", true},
                  {"not run: the batch's time limit of <seconds> seconds was reached",
                   ErrorKind::other, "", true}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"interact-multiple","params":{"interactions":"[{\"selector\":\"#email\",\"action\":\"fill\",\"value\":\"ada@example.org\"},{\"selector\":\"#agree\",\"action\":\"check\"},{\"selector\":\"#nope\",\"action\":\"click\"}]"}}'
# {"success":true,"data":{"results":[{"selector":"#email","action":"fill","success":true},{"selector":"#agree","action":"check","success":true},{"selector":"#nope","action":"click","success":false,"error":"failed to find element: context deadline exceeded"}],"success_count":2,"error_count":1,"total_count":3}})md"},
      interactMultiple);
  // A missing form is listed without the final true because it ends the request, while a missing
  // field is an error of its own entry. A value that is not a string fails the parsing, and with
  // it the whole request, before any field is filled.
  table.add(
      {.name = "fill-form-bulk",
       .area = "form analysis and batches",
       .summary = "Fills many fields named by field name.",
       .description =
           R"md(Fills many fields named by field name. `fields` is a JSON object (sent as a string) of names to string values. Each field is found, without waiting, by the first of `[name='<name>']`, `#<name>`, `[id='<name>']` and the name itself as a selector that matches, inside the form when `form-selector` is given, else in the whole page; names with `'` or `\` are escaped. Select elements get their option chosen, other fields are filled as by the "fill" of [`interact-multiple`](#interact-multiple). Fields are handled in the order the object lists them. Inside a named form the form's `timeout` bounds all fields together; without one each field gets `timeout` seconds, so a field that never becomes enabled fails alone. As for `interact-multiple`, at most 1,000 fields are taken, and the whole request gets ten times `timeout`: fields whose turn comes later are reported as not run.)md",
       .tab = TabUse::makesCurrent,
       .params = {tabParam(),
                  {.name = "form-selector",
                   .description = "CSS selector of the form; empty searches the whole page"},
                  {.name = "fields",
                   .kind = ParamKind::jsonObject,
                   .required = true,
                   .description = "JSON object of field names to string values, as a string",
                   .shape = "map<string,string>"},
                  timeoutParam("seconds allowed for finding the form and filling (see above)")},
       .reply = {.type = "FormBulkFillResult",
                 .note = "A [`FormBulkFillResult`](#record-formbulkfillresult).",
                 .records = {"FormBulkFillResult", "InteractionResult"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"failed to parse fields JSON: <parser's message>", ErrorKind::invalidArgument,
                   "(also for a value that is not a string)"},
                  {"too many fields: <count> given, at most 1000 in one batch",
                   ErrorKind::invalidArgument},
                  {"failed to find form: <cause>", ErrorKind::noSuchElement},
                  {"failed to find field: <name>", ErrorKind::noSuchElement, "", true},
                  {"failed to fill field: <cause>", ErrorKind::other, "", true},
                  {"failed to get element tag name: <cause>", ErrorKind::other, "", true},
                  {"failed to select option '<value>' (current value: <current>)", ErrorKind::other,
                   "", true},
                  {"not run: the batch's time limit of <seconds> seconds was reached",
                   ErrorKind::other, "", true}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"fill-form-bulk","params":{"form-selector":"#signup","fields":"{\"email\":\"ada@example.org\",\"country\":\"Norway\"}"}}'
# {"success":true,"data":{"filled_fields":[{"selector":"[name='email']","action":"fill","success":true},{"selector":"[name='country']","action":"select","success":true}],"success_count":2,"error_count":0,"total_count":2}})md"},
      fillFormBulk);
}

}  // namespace brovik

// "analyze-form", "interact-multiple" and "fill-form-bulk": whole forms and lists of elements
// in one request, each item reported on its own.
#include <boost/json.hpp>

#include "daemon/actions/forms.h"
#include "daemon/cdp/client_watch.h"
#include "daemon/cdp/form_controls.h"
#include "daemon/cdp/typing.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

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

constexpr std::string_view kQueryInPageScript = "(selector) => document.querySelector(selector)";
constexpr std::string_view kQueryInElementScript = "(selector) => this.querySelector(selector)";

std::string str(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

bool flag(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_bool() && value->get_bool();
}

FormAnalysisResult analysisOf(const json::object& facts) {
  FormAnalysisResult result;
  result.action = str(facts, "action");
  auto* method = facts.if_contains("method");
  result.method = method && method->is_string() ? std::string(method->get_string()) : "GET";
  if (auto* fields = facts.if_contains("fields"); fields && fields->is_array()) {
    for (const auto& item : fields->get_array()) {
      if (!item.is_object()) continue;
      const json::object& f = item.get_object();
      FormField field{str(f, "name"),      str(f, "type"),
                      str(f, "value"),     str(f, "placeholder"),
                      flag(f, "required"), flag(f, "disabled"),
                      flag(f, "readonly"), "",
                      str(f, "label"),     {}};
      if (auto name = str(f, "nameAttribute"); !name.empty())
        field.selector = "[name='" + cssEscape(name) + "']";
      else if (auto id = str(f, "idAttribute"); !id.empty())
        field.selector = "#" + cssEscape(id);
      if (auto* options = f.if_contains("options"); options && options->is_array())
        for (const auto& option : options->get_array())
          if (option.is_object())
            field.options.push_back({str(option.get_object(), "value"),
                                     str(option.get_object(), "text"),
                                     flag(option.get_object(), "selected")});
      result.fields.push_back(std::move(field));
    }
  }
  result.fieldCount = static_cast<int>(result.fields.size());
  result.canSubmit = flag(facts, "canSubmit");
  result.submitText = str(facts, "submitText");
  return result;
}

// A batch as a whole: at most kMaxBatchItems items, all of them within kBatchTimeouts times
// the per-item `timeout`. Items whose turn comes after that are reported as not run, so a long
// list of items that never match cannot hold the request for hours.
constexpr size_t kMaxBatchItems = 1000;
constexpr int64_t kBatchTimeouts = 10;

Status checkBatchSize(size_t count, std::string_view what) {
  if (count <= kMaxBatchItems) return {};
  return failf(ErrorKind::invalidArgument, "too many {}: {} given, at most {} in one batch", what,
               count, kMaxBatchItems);
}

struct BatchTime {
  explicit BatchTime(int timeout)
      : seconds(std::min<int64_t>(int64_t{timeout} * kBatchTimeouts, INT32_MAX)),
        deadline(cdp::Deadline::in(std::chrono::seconds(seconds))) {}

  // The error of an item whose turn came too late; nothing while the batch has time.
  std::optional<std::string> notRun() const {
    if (!deadline.passed()) return std::nullopt;
    return fmt::format("not run: the batch's time limit of {} seconds was reached", seconds);
  }

  int64_t seconds;
  cdp::Deadline deadline;
};

bool canceled(const Status& status) {
  return !status && status.error().message.find("context canceled") != std::string::npos;
}

// One item's action on its element; `refind` looks the element up again for a retry.
Status perform(const InteractionItem& item, const cdp::Element& element,
               const std::function<Result<cdp::Element>()>& refind) {
  // An action the browser canceled under it gets one more try on a fresh lookup.
  auto withRetry = [&](const std::function<Status(const cdp::Element&)>& act) -> Status {
    Status done = act(element);
    if (!canceled(done)) return done;
    auto again = refind();
    if (!again) return fail(again.error());
    return act(*again);
  };
  auto click = [](const cdp::Element& el) { return el.click(); };
  auto isChecked = [&]() {
    auto checked = element.property("checked");
    return checked ? std::optional<bool>(checked->is_bool() && checked->get_bool()) : std::nullopt;
  };

  if (item.action == "click") {
    if (auto done = withRetry(click); !done) return fail(wrap("failed to click", done.error()));
    return {};
  }
  if (item.action == "fill") {
    auto fill = [&](const cdp::Element& el) { return fillText(el, item.selector, item.value); };
    if (auto done = withRetry(fill); !done) return fail(wrap("failed to fill", done.error()));
    return {};
  }
  if (item.action == "select") return chooseOption(element, item.selector, item.value, false);
  if (item.action == "check") {
    if (isChecked() == true) return {};
    if (auto done = withRetry(click); !done) return fail(wrap("failed to check", done.error()));
    return {};
  }
  if (item.action == "uncheck") {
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
  if (scope) return scope->callForElement(kQueryInElementScript, {selector});
  return page.callForElement(kQueryInPageScript, {selector});
}

}  // namespace

Result<FormAnalysisResult> Daemon::analyzeForm(const std::string& tabID,
                                               const std::string& selector, int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto form = page->withTimeout(timeout).find(selector);
  if (!form) return fail(wrap("failed to find form", form.error()));
  auto facts = form->callFunction(kAnalyzeScript);
  // A read that failed (the deadline passed) leaves its values empty.
  if (!facts || !facts->is_object()) return analysisOf({});
  return analysisOf(facts->get_object());
}

Result<MultipleInteractionResult> Daemon::interactMultiple(const std::string& tabID,
                                                           const std::string& interactionsJSON,
                                                           int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto items = parseInteractions(interactionsJSON);
  if (!items) return fail(wrap("failed to parse interactions JSON", items.error()));
  if (auto fits = checkBatchSize(items->size(), "interactions"); !fits) return fail(fits.error());

  MultipleInteractionResult result;
  result.totalCount = static_cast<int>(items->size());
  const BatchTime batch(timeout);
  for (const auto& item : *items) {
    if (auto here = cdp::checkClient(); !here) return fail(here.error());
    if (auto late = batch.notRun()) {
      result.results.push_back({item.selector, item.action, false, *late});
      ++result.errorCount;
      continue;
    }
    // Each item gets `timeout` for its search and its action, so one that never matches or
    // never becomes actionable fails on its own and the batch goes on.
    cdp::Page bounded = page->withDeadline(batch.deadline).withTimeout(timeout);
    auto find = [&]() -> Result<cdp::Element> {
      auto element = bounded.find(item.selector);
      if (!element) return fail(wrap("failed to find element", element.error()));
      return element;
    };
    auto element = find();
    Status done = element ? perform(item, *element, find) : Status(fail(element.error()));
    InteractionResult entry{item.selector, item.action, done.has_value(),
                            done ? "" : done.error().message};
    ++(done ? result.successCount : result.errorCount);
    result.results.push_back(std::move(entry));
  }
  return result;
}

Result<FormBulkFillResult> Daemon::fillFormBulk(const std::string& tabID,
                                                const std::string& formSelector,
                                                const std::string& fieldsJSON, int timeout) {
  auto page = getTab(tabID);
  if (!page) return fail(page.error());
  auto fields = parseFields(fieldsJSON);
  if (!fields) return fail(wrap("failed to parse fields JSON", fields.error()));
  if (auto fits = checkBatchSize(fields->size(), "fields"); !fits) return fail(fits.error());

  FormBulkFillResult result;
  result.totalCount = static_cast<int>(fields->size());
  std::optional<cdp::Element> form;
  if (!formSelector.empty()) {
    auto found = page->withTimeout(timeout).find(formSelector);
    if (!found) return fail(wrap("failed to find form", found.error()));
    form = std::move(*found);
  }

  const BatchTime batch(timeout);
  for (const auto& [name, value] : *fields) {
    if (auto here = cdp::checkClient(); !here) return fail(here.error());
    if (auto late = batch.notRun()) {
      result.filledFields.push_back({name, "fill", false, *late});
      ++result.errorCount;
      continue;
    }
    // Inside a form the form's deadline bounds every field; without one each field gets its own.
    cdp::Page scope = form ? form->page() : page->withDeadline(batch.deadline).withTimeout(timeout);
    InteractionResult entry{name, "fill", false, ""};
    std::optional<cdp::Element> element;
    std::string escaped = cssEscape(name);
    for (const std::string& candidate :
         {"[name='" + escaped + "']", "#" + escaped, "[id='" + escaped + "']", name}) {
      auto found = queryOnce(scope, form, candidate);
      if (found && *found) {
        element = std::move(**found);
        entry.selector = candidate;
        break;
      }
    }

    Status done;
    if (!element) {
      done = failf("failed to find field: {}", name);
    } else if (auto tag = element->property("tagName"); !tag) {
      done = fail(wrap("failed to get element tag name", tag.error()));
    } else {
      std::string tagName = tag->is_string() ? std::string(tag->get_string()) : "";
      for (char& c : tagName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tagName == "select") {
        entry.action = "select";
        done = chooseOption(*element, entry.selector, value, false);
      } else if (auto filled = fillText(*element, entry.selector, value); !filled) {
        done = fail(wrap("failed to fill field", filled.error()));
      }
    }
    entry.success = done.has_value();
    if (!done) entry.error = done.error().message;
    ++(done ? result.successCount : result.errorCount);
    result.filledFields.push_back(std::move(entry));
  }
  return result;
}

void registerFormBatchActions(ActionTable& table) {
  table.add("analyze-form", {"tab", "selector", "timeout"}, [](Daemon& d, const Params& p) {
    return reply(d.analyzeForm(p.str("tab"), p.str("selector"), p.integer("timeout")));
  });
  table.add(
      "interact-multiple", {"tab", "interactions", "timeout"}, [](Daemon& d, const Params& p) {
        return reply(d.interactMultiple(p.str("tab"), p.str("interactions"), p.integer("timeout")));
      });
  table.add("fill-form-bulk", {"tab", "form-selector", "fields", "timeout"},
            [](Daemon& d, const Params& p) {
              return reply(d.fillFormBulk(p.str("tab"), p.str("form-selector"), p.str("fields"),
                                          p.integer("timeout")));
            });
}

}  // namespace brovik

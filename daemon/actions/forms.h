#pragma once

// Records of the form actions ("analyze-form", "interact-multiple", "fill-form-bulk") and the
// steps the single-field and the batch actions share.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"

namespace brovik {

struct FormFieldOption {
  std::string value;
  std::string text;
  bool selected = false;

  boost::json::value toJson() const;
};

struct FormField {
  std::string name;
  std::string type;
  std::string value;
  std::string placeholder;  // omitted when empty
  bool required = false;
  bool disabled = false;
  bool readOnly = false;
  std::string selector;
  std::string label;                     // omitted when empty
  std::vector<FormFieldOption> options;  // omitted when empty

  boost::json::value toJson() const;
};

struct FormAnalysisResult {
  std::string action;  // omitted when empty
  std::string method;  // omitted when empty
  std::vector<FormField> fields;
  int fieldCount = 0;
  bool canSubmit = false;
  std::string submitText;  // omitted when empty

  boost::json::value toJson() const;
};

struct InteractionItem {
  std::string selector;
  std::string action;
  std::string value;
};

// The outcome of one item of "interact-multiple" or one field of "fill-form-bulk".
struct InteractionResult {
  std::string selector;
  std::string action;
  bool success = false;
  std::string error;  // omitted when empty

  boost::json::value toJson() const;
};

struct MultipleInteractionResult {
  std::vector<InteractionResult> results;
  int successCount = 0;
  int errorCount = 0;
  int totalCount = 0;

  boost::json::value toJson() const;
};

struct FormBulkFillResult {
  std::vector<InteractionResult> filledFields;
  int successCount = 0;
  int errorCount = 0;
  int totalCount = 0;

  boost::json::value toJson() const;
};

// The "interactions" text: a JSON list of objects whose keys match "selector", "action" and
// "value" without regard to case (an exact match wins); other keys are ignored, null reads
// as "" (an item) or as no items (the list). Values must be strings.
Result<std::vector<InteractionItem>> parseInteractions(std::string_view text);
// The "fields" text: a JSON object of names to string values (null reads as ""), in the
// order the client wrote them; null reads as no fields.
Result<std::vector<std::pair<std::string, std::string>>> parseFields(std::string_view text);

// `text` escaped for a quoted CSS string or an identifier ("[name='%s']", "#%s"): a quote
// and a backslash get a backslash, line breaks their hex escape. Other text is unchanged.
std::string cssEscape(std::string_view text);

// Chooses the option of `element` whose visible text contains `value`; failing that, sets the
// value property of the first match of `selector` in the element's document (of `element`
// itself for an empty selector: one a ref named) to `value`, dispatches a change event there
// and checks that the element's value is `value`. Every step stops at the element's deadline.
// `inElement` picks the wording of the mismatch message.
Status chooseOption(const cdp::Element& element, const std::string& selector,
                    const std::string& value, bool inElement);

// The batch fill: select all of the field's text (which must work), type the empty text, then
// type `value`, and check that the field holds it; inputs whose value is picked (dates, times,
// sliders, colours) get `value` set instead. `selector` names the field in failures.
Status fillText(const cdp::Element& element, const std::string& selector, const std::string& value);

}  // namespace brovik

// The records of the form actions, their JSON, and the readers of the clients' JSON texts.
#include <boost/json.hpp>
#include <cctype>
#include <cstdio>

#include "daemon/actions/forms.h"
#include "daemon/base/json_fields.h"

namespace brovik {

namespace json = boost::json;

namespace {

// A parse failure becomes invalidArgument with the parser's own message, so a client sees it as a
// bad parameter. The text null is valid JSON and comes back as a null value, not as an error.
Result<json::value> parseText(std::string_view text) {
  boost::system::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec) return fail(ErrorKind::invalidArgument, ec.message());
  return root;
}

// Works for a list of any item type with a const toJson(). An empty list becomes [], so leaving
// the key out is up to the caller, as FormField does for its options.
json::array listJson(const auto& items) {
  json::array list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(item.toJson());
  return list;
}

}  // namespace

json::value FormFieldOption::toJson() const {
  return json::object{{"value", value}, {"text", text}, {"selected", selected}};
}

// The name, type, value and selector are written even when empty, while placeholder, label and
// options are left out. A reader must take a missing key as empty.
json::value FormField::toJson() const {
  json::object out;
  out["name"] = name;
  out["type"] = type;
  out["value"] = value;
  if (!placeholder.empty()) out["placeholder"] = placeholder;
  out["required"] = required;
  out["disabled"] = disabled;
  out["readonly"] = readOnly;
  out["selector"] = selector;
  if (!label.empty()) out["label"] = label;
  if (!options.empty()) out["options"] = listJson(options);
  return out;
}

// field_count is the stored fieldCount, not the size of fields, so whoever fills the record has to
// keep the two in step.
json::value FormAnalysisResult::toJson() const {
  json::object out;
  if (!action.empty()) out["action"] = action;
  if (!method.empty()) out["method"] = method;
  out["fields"] = listJson(fields);
  out["field_count"] = fieldCount;
  out["can_submit"] = canSubmit;
  if (!submitText.empty()) out["submit_text"] = submitText;
  return out;
}

json::value InteractionResult::toJson() const {
  json::object out{{"selector", selector}, {"action", action}, {"success", success}};
  if (!error.empty()) out["error"] = error;
  return out;
}

json::value MultipleInteractionResult::toJson() const {
  return json::object{{"results", listJson(results)},
                      {"success_count", successCount},
                      {"error_count", errorCount},
                      {"total_count", totalCount}};
}

json::value FormBulkFillResult::toJson() const {
  return json::object{{"filled_fields", listJson(filledFields)},
                      {"success_count", successCount},
                      {"error_count", errorCount},
                      {"total_count", totalCount}};
}

Result<std::vector<InteractionItem>> parseInteractions(std::string_view text) {
  auto rows = parseStringItems(text, "the interactions are not a JSON list",
                               {"selector", "action", "value"});
  // A client's text that does not read as the list is a bad parameter, whatever went wrong.
  if (!rows) return fail(ErrorKind::invalidArgument, rows.error().message);
  std::vector<InteractionItem> items;
  // Each row holds its strings in the order of the key list above, and the braces fill
  // InteractionItem by position. A change to one order needs the same change in the other.
  for (auto& row : *rows)
    items.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
  return items;
}

Result<std::vector<std::pair<std::string, std::string>>> parseFields(std::string_view text) {
  auto root = parseText(text);
  if (!root) return fail(root.error());
  std::vector<std::pair<std::string, std::string>> fields;
  // The text null stands for no fields and gives an empty list, as {} does.
  if (root->is_null()) return fields;
  if (!root->is_object())
    return fail(ErrorKind::invalidArgument, "the fields are not a JSON object");
  for (const auto& [name, value] : root->get_object()) {
    // A null value counts as empty text, but one value of another type fails the whole list:
    // {"a":null,"b":"x"} gives ("a","") and ("b","x"), while {"a":5} is an error.
    if (!value.is_string() && !value.is_null())
      return failf(ErrorKind::invalidArgument, "the value of \"{}\" is not a string",
                   std::string_view(name));
    fields.emplace_back(std::string(name),
                        value.is_string() ? std::string(value.get_string()) : std::string());
  }
  return fields;
}

// The result fits between single quotes in a CSS selector: it's becomes it\'s. A double quote
// passes unchanged.
std::string cssEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r' || c == '\f') {
      // A raw line break would end a CSS string, so it becomes a hex escape: '\n' is 10, written
      // as \a and a space. The space closes the escape; without it a following b would be read as
      // part of the number, as \ab.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\%x ", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace brovik

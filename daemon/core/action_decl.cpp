/*
 * Builds the parts of action declarations that several actions share: the list of errors an action
 * can give, the `tab` and `timeout` parameters, and the unit names. declaredErrors walks the
 * parameters once for each sort of text, so its list is grouped by check and not by parameter. No
 * state is kept; each result is built from the arguments alone.
 */
#include "daemon/core/action_decl.h"

#include <algorithm>

namespace brovik {

namespace {

// How cdp::refNumber and cdp::elementForRef word a ref they cannot use.
constexpr std::string_view kInvalidRef =
    "invalid ref '<ref>': a ref is e and a number, as a snapshot gives it (e14)";
constexpr std::string_view kStaleRef = "ref <ref> is stale: <why>";

}  // namespace

std::string_view unitName(Unit unit) {
  switch (unit) {
    case Unit::seconds:
      return "seconds";
    case Unit::milliseconds:
      return "milliseconds";
    case Unit::pixels:
      return "pixels";
    // Leaves the switch for the empty name below; with no default case, a compiler that checks
    // enum switches can point here when a Unit is added.
    case Unit::none:
      break;
  }
  return "";
}

std::vector<ErrorDecl> declaredErrors(const ActionDecl& action) {
  std::vector<ErrorDecl> errors;
  auto add = [&](const std::string& text, ErrorKind kind = ErrorKind::invalidArgument) {
    // An empty text means the parameter declares no such error. The first entry with a text stays,
    // so two parameters sharing one `missing` text give one entry.
    if (!text.empty() &&
        std::ranges::none_of(errors, [&](const ErrorDecl& e) { return e.text == text; }))
      errors.push_back({text, kind});
  };
  for (const auto& param : action.params) add(param.missing);
  for (const auto& param : action.params) add(param.invalid);
  bool refs = false;
  for (const auto& param : action.params)
    if (!param.alternative.empty()) {
      add(notBothText(param));
      refs = true;
    }
  if (refs) {
    add(std::string(kInvalidRef));
    add(std::string(kStaleRef), ErrorKind::staleRef);
  }
  // Copied whole, with its note and perItem, unless the text is listed already; then the earlier
  // entry stands and this one's kind and note are not used.
  for (const auto& error : action.errors)
    if (std::ranges::none_of(errors, [&](const ErrorDecl& e) { return e.text == error.text; }))
      errors.push_back(error);
  return errors;
}

std::string notBothText(const ParamDecl& param) {
  return fmt::format("give {} or {}, not both", param.name, param.alternative);
}

ParamDecl tabParam(std::string description) {
  return {.name = "tab", .description = std::move(description)};
}

ParamDecl timeoutParam(std::string description) {
  return {.name = "timeout",
          .kind = ParamKind::integer,
          .defaultValue = "5",
          .unit = Unit::seconds,
          .description = std::move(description)};
}

}  // namespace brovik

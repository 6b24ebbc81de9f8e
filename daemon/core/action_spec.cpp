/*
 * Lists the errors an action can give and builds the shared `tab` and `timeout` parameters. The
 * list takes every `missing` text first, then every `invalid` one, then the action's own errors,
 * and holds each text once, at its first place.
 */
#include "daemon/core/action_spec.h"

#include <algorithm>

namespace brovik {

std::vector<ErrorSpec> declaredErrors(const ActionSpec& action) {
  std::vector<ErrorSpec> errors;
  auto add = [&](const std::string& text) {
    if (!text.empty() &&
        std::ranges::none_of(errors, [&](const ErrorSpec& e) { return e.text == text; }))
      errors.push_back({text, ErrorKind::invalidArgument});
  };
  for (const auto& param : action.params) add(param.missing);
  for (const auto& param : action.params) add(param.invalid);
  // Copied whole to keep the action's own kind, but a text that a parameter check has listed
  // already stays invalidArgument.
  for (const auto& error : action.errors)
    if (std::ranges::none_of(errors, [&](const ErrorSpec& e) { return e.text == error.text; }))
      errors.push_back(error);
  return errors;
}

ParamSpec tabParam(std::string description) {
  return {.name = "tab", .description = std::move(description)};
}

ParamSpec timeoutParam(std::string description) {
  return {.name = "timeout",
          .kind = ParamKind::integer,
          .defaultValue = "5",
          .unit = Unit::seconds,
          .description = std::move(description)};
}

}  // namespace brovik

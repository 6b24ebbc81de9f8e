#include "daemon/core/action_decl.h"

#include <algorithm>

namespace brovik {

std::vector<ErrorDecl> declaredErrors(const ActionDecl& action) {
  std::vector<ErrorDecl> errors;
  auto add = [&](const std::string& text) {
    if (!text.empty() &&
        std::ranges::none_of(errors, [&](const ErrorDecl& e) { return e.text == text; }))
      errors.push_back({text, ErrorKind::invalidArgument});
  };
  for (const auto& param : action.params) add(param.missing);
  for (const auto& param : action.params) add(param.invalid);
  for (const auto& error : action.errors)
    if (std::ranges::none_of(errors, [&](const ErrorDecl& e) { return e.text == error.text; }))
      errors.push_back(error);
  return errors;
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

#include "daemon/core/action_spec.h"

namespace brovik {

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

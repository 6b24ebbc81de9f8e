#pragma once

// The kind an action declares for one of its error texts, so that a test that sees a failure
// can check the reference tells users the kind the reply really carries.
#include <string>
#include <string_view>
#include <vector>

#include "daemon/actions/catalog.h"
#include "daemon/core/command.h"

namespace brovik::test_support {

// Whether `message` has the form of a declared error text, each <...> (which may nest, as in
// "<cause, such as open <output>: ...>") standing for any text.
inline bool matchesErrorText(std::string_view text, std::string_view message) {
  // The literal pieces between the placeholders, in order.
  std::vector<std::string> pieces(1);
  int depth = 0;
  for (char c : text) {
    if (c == '<') {
      if (depth++ == 0) pieces.emplace_back();
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      pieces.back() += c;
    }
  }
  // The first piece starts the message, the last ends it, the others follow in order.
  if (pieces.size() == 1) return message == pieces.front();
  if (!message.starts_with(pieces.front())) return false;
  size_t at = pieces.front().size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    at = message.find(pieces[i], at);
    if (at == std::string_view::npos) return false;
    at += pieces[i].size();
  }
  return message.size() >= at + pieces.back().size() && message.ends_with(pieces.back());
}

// The header name of the kind `action` declares for the first of its errors `message` has the
// form of; "<undeclared>" when none.
inline std::string declaredKind(std::string_view action, std::string_view message) {
  const Action* found = actionCatalog().find(action);
  if (!found) return "<unknown action>";
  for (const auto& error : declaredErrors(found->decl))
    if (matchesErrorText(error.text, message)) return std::string(errorKindName(error.kind));
  return "<undeclared>";
}

}  // namespace brovik::test_support

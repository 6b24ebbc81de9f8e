#include "daemon/http/query.h"

#include <algorithm>
#include <optional>

namespace brovik {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX is a byte, and in a form's key or value (`form`) '+' is a blank; nullopt for a broken
// escape.
std::optional<std::string> unescape(std::string_view text, bool form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (form && text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return {};
}

std::optional<std::string> percentDecoded(std::string_view text) { return unescape(text, false); }

}  // namespace brovik

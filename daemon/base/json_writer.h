#pragma once

#include <boost/json/value.hpp>
#include <span>
#include <string>
#include <string_view>

namespace brovik {

// Writes `value` as compact JSON: object keys in stored order, integers in decimal, doubles in
// the shortest form that reads back the same (plain decimal unless the magnitude is below 1e-6
// or at least 1e21, then "1e-07" / "1e+21"), strings with `"` `\` and control characters
// escaped, `<` `>` `&` as \u003c \u003e \u0026, U+2028/U+2029 escaped, and invalid UTF-8
// replaced by U+FFFD. Every byte the daemon writes as JSON, to clients or to the browser, goes
// through here.
std::string writeJson(const boost::json::value& value);
void appendJson(std::string& out, const boost::json::value& value);

// Writes a JSON string literal (with quotes) by the rules above.
void appendJsonString(std::string& out, std::string_view text);
// One literal of the concatenated `parts`, written without joining them first. A part must not
// end inside a UTF-8 sequence.
void appendJsonString(std::string& out, std::span<const std::string_view> parts);

}  // namespace brovik

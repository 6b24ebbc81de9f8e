#include "json_text.h"

#include <fmt/format.h>

#include <boost/json/parser.hpp>

namespace brovik::client::detail {
namespace {

namespace json = boost::json;

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when the byte there starts
// none (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && byte(k) >= lo && byte(k) <= hi;
  };
  const unsigned b = byte(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (std::size_t n = utf8SequenceLength(s, i); n == 0) {
          out += "\uFFFD";
        } else {
          out.append(s.substr(i, n));
          i += n;
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string encodeCommand(std::string_view action, const Params& params) {
  std::string out = "{\"action\":";
  appendString(out, action);
  out += ",\"params\":{";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ':';
    appendString(out, value);
  }
  out += "}}";
  return out;
}

Result<json::value> parseFirstValue(std::string_view text) {
  json::parse_options options;
  options.max_depth = 1000;  // browser values may nest deeper than the default 32
  json::parser parser(json::storage_ptr(), options);
  boost::system::error_code ec;
  parser.write_some(text, ec);  // stops after the first complete value
  if (ec) return std::unexpected(Error{fmt::format("invalid JSON: {}", ec.message())});
  return parser.release();
}

Result<Response> decodeResponse(std::string_view body) {
  auto parsed = parseFirstValue(body);
  if (!parsed) return std::unexpected(parsed.error());
  const auto* object = parsed->if_object();
  if (!object) {
    return std::unexpected(Error{fmt::format("invalid response: expected a JSON object, got {}",
                                             json::to_string(parsed->kind()))});
  }
  Response response;
  if (const auto* v = object->if_contains("success"); v && !v->is_null()) {
    if (!v->is_bool()) return std::unexpected(Error{"invalid response: success is not a boolean"});
    response.success = v->get_bool();
  }
  if (const auto* v = object->if_contains("error"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected(Error{"invalid response: error is not a string"});
    response.error = v->get_string();
  }
  if (const auto* v = object->if_contains("data"); v && !v->is_null()) response.data = *v;
  return response;
}

}  // namespace brovik::client::detail

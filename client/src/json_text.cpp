#include "json_text.h"

#include <fmt/format.h>

#include <boost/json/parser.hpp>
#include <charconv>
#include <cmath>

namespace brovik::client::detail {
namespace {

namespace json = boost::json;

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when the byte there starts
// none (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Checks the end of the text before the byte itself, so a sequence cut short is refused without
  // reading past the end. The bounds can be narrowed for the second byte, where the special cases
  // are decided.
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && byte(k) >= lo && byte(k) <= hi;
  };
  const unsigned b = byte(i);
  if (b < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate, as ED A0 80 would spell U+D800.
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // The same narrowing for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 at
    // most 8F to stay within U+10FFFF.
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  // The step is left out of the loop header on purpose: escapes and bad bytes advance by one at
  // the bottom, while a whole sequence advances by its length and skips that.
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
          // Replaces one byte at a time, so a cut-off E2 82 at the end yields two replacement
          // characters. Scanning resumes at the very next byte and loses no valid text after a bad
          // one.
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

void appendJson(std::string& out, const Json& value) {
  // One overload for each kind that Json can hold, picked by std::visit. Arrays and objects call
  // appendJson again for their items.
  struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) { out += std::to_string(i); }
    void operator()(std::uint64_t u) { out += std::to_string(u); }
    void operator()(double d) {
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no infinities or NaN
        return;
      }
      // The shortest form of a double takes at most 24 characters, so 32 suffice and no error
      // check is needed. 3.0 is written as "3" and reads back as an integer.
      char text[32];
      out.append(text, std::to_chars(text, text + sizeof text, d).ptr);
    }
    void operator()(const std::string& s) { appendString(out, s); }
    void operator()(const Json::Array& items) {
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        appendJson(out, items[i]);
      }
      out += ']';
    }
    void operator()(const Json::Object& members) {
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        appendString(out, members[i].first);
        out += ':';
        appendJson(out, members[i].second);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, value.value());
}

}  // namespace

// Boost.JSON stays inside the library: replies are read with it and handed on as Json.
Json fromBoost(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return nullptr;
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64:
      return value.get_uint64();
    case boost::json::kind::double_:
      return value.get_double();
    case boost::json::kind::string:
      return std::string_view(value.get_string());
    case boost::json::kind::array: {
      Json::Array items;
      items.reserve(value.get_array().size());
      for (const auto& item : value.get_array()) items.push_back(fromBoost(item));
      return items;
    }
    case boost::json::kind::object: {
      Json::Object members;
      members.reserve(value.get_object().size());
      for (const auto& member : value.get_object())
        members.emplace_back(std::string(member.key()), fromBoost(member.value()));
      return members;
    }
  }
  return nullptr;
}

// Every parameter value is written as a JSON string, numbers and flags included. With no
// parameters the result is {"action":"close-tab","params":{}}, so the object is present even when
// empty.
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
  // Text after the first value is ignored, so "{} x" parses as {}. Empty or cut-off text sets ec,
  // because this parser expects its input in one piece, and so release is reached only with a
  // complete value.
  parser.write_some(text, ec);  // stops after the first complete value
  if (ec) return decodingError(fmt::format("invalid JSON: {}", ec.message()));
  return parser.release();
}

Result<Response> decodeResponse(std::string_view body) {
  auto parsed = parseFirstValue(body);
  if (!parsed) return std::unexpected(parsed.error());
  const auto* object = parsed->if_object();
  // The envelope must be an object: a body of [1] fails with "expected a JSON object, got array".
  if (!object) {
    return decodingError(fmt::format("invalid response: expected a JSON object, got {}",
                                     json::to_string(parsed->kind())));
  }
  Response response;
  // A field that is missing or null keeps the default from Response; one of the wrong type is an
  // error. The same goes for error below.
  if (const auto* v = object->if_contains("success"); v && !v->is_null()) {
    if (!v->is_bool()) return decodingError("invalid response: success is not a boolean");
    response.success = v->get_bool();
  }
  if (const auto* v = object->if_contains("error"); v && !v->is_null()) {
    if (!v->is_string()) return decodingError("invalid response: error is not a string");
    response.error = v->get_string();
  }
  // Data may be of any kind. Null is treated as absent, which is why callers read it with
  // value_or(nullptr) and see one case instead of two.
  if (const auto* v = object->if_contains("data"); v && !v->is_null())
    response.data = fromBoost(*v);
  return response;
}

std::unexpected<Error> decodingError(std::string message) {
  return std::unexpected(Error{.message = std::move(message), .kind = ErrorKind::decoding});
}

}  // namespace brovik::client::detail

namespace brovik::client {

// Follows the rules of parseFirstValue, including that anything after the first value is ignored.
Result<Json> Json::parse(std::string_view text) {
  auto parsed = detail::parseFirstValue(text);
  if (!parsed) return std::unexpected(parsed.error());
  return detail::fromBoost(*parsed);
}

// Searches the members one after another and returns the first match. Null means either no such
// key or not an object; the pointer leads into this value and is valid only while it lives
// unchanged.
const Json* Json::find(std::string_view key) const {
  const auto* members = get<Object>();
  if (!members) return nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string_view Json::kindName() const {
  // Indexed by the variant's position, so the names must stay in the order of the alternatives in
  // Json.
  static constexpr std::string_view kNames[] = {"null",   "bool",   "int64", "uint64",
                                                "double", "string", "array", "object"};
  return kNames[value_.index()];
}

// Writes compact text without spaces. Infinities and NaN come out as null, so they do not survive
// a round trip through parse.
std::string Json::dump() const {
  std::string out;
  detail::appendJson(out, *this);
  return out;
}

}  // namespace brovik::client

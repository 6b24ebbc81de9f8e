#include "daemon/base/json_writer.h"

#include <algorithm>
#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brovik {
namespace {

namespace json = boost::json;

// Grows `out` geometrically so that many small appends stay amortised O(1).
void ensureRoom(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() < extra)
    out.reserve(std::max(out.capacity() * 2, out.size() + extra));
}

// Bytes that can be copied into a string literal unchanged: printable ASCII except `"` `\` `<` `>`
// `&`.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[0] (lead byte >= 0x80), or 0 if it is invalid; in
// that case `*bad` is how many bytes one U+FFFD replaces: always one, so every byte that is
// not part of a valid sequence gets its own replacement.
std::size_t utf8Length(const unsigned char* s, std::size_t avail, std::size_t* bad) {
  unsigned char c = s[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;  // overlong
    else if (c == 0xED)
      hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;  // overlong
    else if (c == 0xF4)
      hi = 0x8F;  // above U+10FFFF
  } else {
    *bad = 1;  // stray continuation byte, C0/C1, F5..FF
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= avail || s[i] < lo || s[i] > hi) {
      *bad = 1;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

void appendInt(std::string& out, auto n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from the scientific form "-d.ddde+XX".
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  double mag = std::fabs(d);
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    out.append(sci, end);
    return;
  }
  const char* p = sci;
  if (*p == '-') out += *p++;
  char digits[20];
  std::size_t n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);
  // Plain decimal: the digits with the point moved `exp` places right of the first one.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
  } else if (static_cast<std::size_t>(exp) >= n - 1) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(exp) - (n - 1), '0');
  } else {
    out.append(digits, exp + 1);
    out += '.';
    out.append(digits + exp + 1, n - exp - 1);
  }
}

// Writes a scalar, or opens a container and returns true so the caller walks its members.
bool appendValueStart(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      return false;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return false;
    case json::kind::int64:
      appendInt(out, v.get_int64());
      return false;
    case json::kind::uint64:
      appendInt(out, v.get_uint64());
      return false;
    case json::kind::double_:
      appendDouble(out, v.get_double());
      return false;
    case json::kind::string:
      appendJsonString(out, v.get_string());
      return false;
    case json::kind::array:
      out += '[';
      return true;
    case json::kind::object:
      out += '{';
      return true;
  }
  return false;
}

}  // namespace

namespace {

// The escaped text of a string literal, without its quotes.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  ensureRoom(out, text.size() + 2);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    unsigned char c = s[i];
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      std::size_t len = utf8Length(s + i, size - i, &bad);
      // Valid sequences other than U+2028/U+2029 (E2 80 A8/A9) stay in the run.
      if (len != 0 && !(len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8)) {
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (len == 0) {
        out += kReplacement;
        i += bad;
      } else {
        out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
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
      default: {
        char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    run = ++i;
  }
  out.append(text.data() + run, size - run);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

void appendJsonString(std::string& out, std::span<const std::string_view> parts) {
  size_t size = 2;
  for (auto part : parts) size += part.size();
  ensureRoom(out, size);
  out += '"';
  for (auto part : parts) appendEscaped(out, part);
  out += '"';
}

// Walks containers with an explicit stack so that deep nesting cannot exhaust the call stack.
void appendJson(std::string& out, const json::value& value) {
  struct Frame {
    const json::value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  if (appendValueStart(out, value)) stack.push_back({&value, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const json::value* member;
    if (const json::object* obj = f.container->if_object()) {
      if (f.next == obj->size()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (f.next != 0) out += ',';
      const json::key_value_pair& kv = obj->begin()[f.next++];
      appendJsonString(out, kv.key());
      out += ':';
      member = &kv.value();
    } else {
      const json::array& arr = f.container->get_array();
      if (f.next == arr.size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (f.next != 0) out += ',';
      member = &arr[f.next++];
    }
    if (appendValueStart(out, *member)) stack.push_back({member, 0});  // invalidates `f`
  }
}

std::string writeJson(const json::value& value) {
  std::string out;
  out.reserve(256);
  appendJson(out, value);
  return out;
}

}  // namespace brovik

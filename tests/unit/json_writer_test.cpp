/*
 * Checks the JSON writer by comparing its output with the exact text expected, so spacing, key
 * order, escapes and number forms are all fixed here. String cases run through one helper that
 * sends the same input through the direct string call, a JSON value and an object key. Numbers are
 * checked twice: by a table that pins the text at the limits, and by random doubles that must
 * survive being written and read back. The remaining cases cover nesting, insertion order and
 * appending to a string that already has content.
 */
#include "daemon/base/json_writer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {
namespace {

namespace json = boost::json;

// Both sides are std::string and not C strings, so an input with a zero byte in it keeps its full
// length.
struct StringCase {
  std::string input;
  std::string want;  // without the surrounding quotes
};

// The input as hex bytes, so a failing case with raw or invalid bytes is readable.
std::string hexBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that both halves stay within 0 to 15. A negative char would
  // index outside kHex. The byte 0xC3 comes out as "c3 ".
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += ' ';
  }
  return out;
}

// The output of appendJsonString is checked against the table first and then serves as the
// expected text for the other two paths, so a wrong escape is reported for the input bytes and not
// just for one route.
void expectStrings(const std::vector<StringCase>& cases) {
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.input);
    EXPECT_EQ(out, "\"" + c.want + "\"") << "input bytes: " << hexBytes(c.input);
    // A string value and an object key go through the same escaping.
    EXPECT_EQ(writeJson(json::value(c.input)), out);
    EXPECT_EQ(writeJson(json::object{{c.input, 1}}), "{" + out + ":1}");
  }
}

TEST(JsonWriterTest, Escapes) {
  expectStrings({
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\x01\x1f\x0b", "\\u0001\\u001f\\u000b"},
      {"\x1a", "\\u001a"},
      {"\x7f~ /'", "\x7f~ /'"},
      {"<script>&amp;</script>", "\\u003cscript\\u003e\\u0026amp;\\u003c/script\\u003e"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      // Neighbours of the line/paragraph separators are ordinary characters.
      {"\u2027\u202a", "\u2027\u202a"},
      {"\"<\n>\"", "\\\"\\u003c\\n\\u003e\\\""},
  });
}

// Invalid input does not fail the write. One replacement character is written for each bad byte,
// and decoding starts again at the very next byte. In C3 C3 A9 the first byte is replaced, while
// the second still pairs with A9 and is kept.
TEST(JsonWriterTest, InvalidUtf8) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  expectStrings({
      // Valid multibyte sequences of every length, including the extremes, are kept.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},  // U+D7FF, U+E000
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // Lone continuation bytes, each replaced.
      {"a\x80z", "a" + fffd + "z"},
      {"\x80\xBF", fffd + fffd},
      // Truncated sequences: each byte of the broken prefix is replaced.
      {"a\xC3", "a" + fffd},
      {"\xE2\x82", fffd + fffd},
      {"\xE2\x82z", fffd + fffd + "z"},
      {"\xF0\x9F\x98", fffd + fffd + fffd},
      {"\xF0\x9F\x98<", fffd + fffd + fffd + "\\u003c"},
      {"\xC3\xC3\xA9", fffd + "\xC3\xA9"},
      // Overlong forms.
      {"\xC0\x80", fffd + fffd},
      {"\xC1\xBF", fffd + fffd},
      {"\xE0\x80\xAF", fffd + fffd + fffd},
      {"\xE0\x9F\xBF", fffd + fffd + fffd},
      {"\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
      // UTF-8 encoded surrogates.
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xED\xBF\xBF", fffd + fffd + fffd},
      // Above U+10FFFF, and bytes that never occur in UTF-8.
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF8\xFE\xFF", fffd + fffd + fffd},
      // Escaping resumes normally after a replacement.
      {"\xFF\"\xFF\n", fffd + "\\\"" + fffd + "\\n"},
  });
}

// Keys come out in the order in which the object holds them and are not sorted. Keys are escaped
// like values, and an empty key is allowed.
TEST(JsonWriterTest, KeyOrder) {
  struct Case {
    json::object object;
    std::string want;
  };
  json::object reassigned{{"b", 1}, {"a", 2}};
  reassigned["b"] = 3;  // an existing key keeps its place
  reassigned["c"] = 4;
  std::vector<Case> cases;
  cases.push_back({json::object{}, "{}"});
  cases.push_back(
      {json::object{{"zeta", 1}, {"alpha", 2}, {"mid", 3}}, R"({"zeta":1,"alpha":2,"mid":3})"});
  cases.push_back({json::object{{"success", true}, {"data", "x"}, {"error", nullptr}},
                   R"({"success":true,"data":"x","error":null})"});
  cases.push_back({reassigned, R"({"b":3,"a":2,"c":4})"});
  cases.push_back({json::object{{"<k>", "&"}, {"", ""}}, R"({"\u003ck\u003e":"\u0026","":""})"});
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.object), c.want);
}

// A double is written with the fewest digits that identify it, and without a fraction when it is
// whole. Plain notation covers magnitudes from 1e-6 up to but not including 1e21, and exponents
// have at least two digits. Negative zero keeps its sign. NaN and the infinities have no JSON form
// and become null.
TEST(JsonWriterTest, Numbers) {
  struct Case {
    json::value value;
    std::string want;
  };
  // The nextafter rows take the double right beside a limit, so both sides of each switch of
  // notation are pinned. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the even
  // neighbour is printed.
  const std::vector<Case> cases = {
      {0, "0"},
      {-1, "-1"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::uint64_t{0}, "0"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {100.0, "100"},
      {1e6, "1000000"},
      {3e20, "300000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {-1.25e-6, "-0.00000125"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-07"},
      {1e-7, "1e-07"},
      {-1.5e-7, "-1.5e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.want);
}

// Every finite double must read back as the same bits, whatever form it is written in.
TEST(JsonWriterTest, DoublesRoundTrip) {
  // The fixed seed makes each run draw the same values, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach all exponents, subnormal numbers included. Drawing from a numeric
    // range would hardly produce tiny values.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // A pattern whose exponent bits are all set is NaN or infinity. These are written as null and
    // cannot be read back.
    if (!std::isfinite(d)) continue;
    std::string text = writeJson(d);
    double back = std::strtod(text.c_str(), nullptr);
    // Compares bytes because == would accept 0 for -0.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    double mag = std::fabs(d);
    // Zero lies below 1e-6 but is written plainly, so it is excluded first.
    bool exponent = mag != 0 && (mag < 1e-6 || mag >= 1e21);
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
  }
}

TEST(JsonWriterTest, NestedStructures) {
  struct Case {
    json::value value;
    std::string want;
  };
  std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {json::array{}, "[]"},
      {json::array{json::array{}, json::object{}}, "[[],{}]"},
      {json::array{1, "two", 3.5, nullptr, false}, R"([1,"two",3.5,null,false])"},
      {json::object{{"a", json::array{json::object{{"b", json::array{1, 2}}}, json::object{}}},
                    {"c", json::object{{"d", json::object{{"e", nullptr}}}}}},
       R"({"a":[{"b":[1,2]},{}],"c":{"d":{"e":null}}})"},
      {json::parse(R"({"nodes":[{"nodeId":"1","childIds":["2","3"],"name":{"value":"<b>"}},)"
                   R"({"nodeId":"2","ignored":true}],"n":2})"),
       R"({"nodes":[{"nodeId":"1","childIds":["2","3"],"name":{"value":"\u003cb\u003e"}},)"
       R"({"nodeId":"2","ignored":true}],"n":2})"},
  };
  // Deep nesting alternating arrays and objects.
  {
    json::value deep = 0;
    std::string want = "0";
    // Value and expected text grow by one level per round: first [0,1], then {"k":[0,1]}, and so
    // on for 2000 levels. The array's second element makes the writer continue correctly after it
    // returns from a nested value.
    for (int i = 0; i < 2000; ++i) {
      if (i % 2) {
        deep = json::object{{"k", std::move(deep)}};
        want = R"({"k":)" + want + "}";
      } else {
        deep = json::array{std::move(deep), 1};
        want = "[" + want + ",1]";
      }
    }
    cases.push_back({std::move(deep), std::move(want)});
  }
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.want);
}

// Both functions add to the end of the string, neither clearing it nor putting a separator between
// two calls.
TEST(JsonWriterTest, AppendKeepsExistingOutput) {
  std::string out = "prefix ";
  appendJson(out, json::array{1, "<"});
  appendJsonString(out, "\n");
  EXPECT_EQ(out, "prefix [1,\"\\u003c\"]\"\\n\"");
}

}  // namespace
}  // namespace brovik

// The console's message text: numbers as the console shows them, arguments by value or
// description, and the record's JSON.
#include "daemon/actions/console.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "daemon/base/file_util.h"

namespace brovik {
namespace {

namespace json = boost::json;

// The text has just enough digits to read back as the same double, so 0.1 + 0.2 needs all 17 while
// 0.1 needs one. Plain digits hold up to 999999 and down to 0.0001; 1000000 becomes "1e+06" and
// 0.00001 becomes "1e-05", with at least two exponent digits.
TEST(ConsoleNumberText, ShortestFormWithExponentBelowMinus4AndFrom6) {
  struct Case {
    double value;
    const char* want;
  };
  // The row with 9007199254740993.0 is 2^53 + 1, which no double can hold. The literal itself
  // rounds to the even neighbour, so the expected text ends in 2.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456, "123456"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {-2500000, "-2.5e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {0.0000123, "1.23e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleNumberText(c.value), c.want) << c.want;
}

TEST(ConsoleMessage, ArgumentsByValueElseDescriptionElseObject) {
  struct Case {
    const char* args;  // the event's args as the browser sends them
    const char* want;
  };
  // The parts are joined by one space, and an empty string still counts as a part, hence " x". A
  // number is formatted from its value even when a description is there: 1000000 gives "1e+06".
  // Format codes such as %d are not filled in. A null value, an empty description and an array
  // item that is no object all fall through to "[object]".
  const Case cases[] = {
      {R"j([{"type":"string","value":"hi"},{"type":"number","value":1,"description":"1"},
           {"type":"boolean","value":true}])j",
       "hi 1 true"},
      {R"j([{"type":"number","value":1000000,"description":"1000000"}])j", "1e+06"},
      {R"j([{"type":"number","value":1e-05,"description":"0.00001"}])j", "1e-05"},
      {R"j([{"type":"number","value":2.5,"description":"2.5"}])j", "2.5"},
      {R"j([{"type":"string","value":"%d items"},{"type":"number","value":3}])j", "%d items 3"},
      {R"j([{"type":"string","value":""},{"type":"string","value":"x"}])j", " x"},
      {R"j([{"type":"object","className":"Object","description":"Object","objectId":"1"}])j",
       "Object"},
      {R"j([{"type":"object","subtype":"array","description":"Array(3)","objectId":"2"}])j",
       "Array(3)"},
      {R"j([{"type":"object","subtype":"null","value":null}])j", "[object]"},
      {R"j([{"type":"undefined"}])j", "[object]"},
      {R"j([{"type":"object","description":""}])j", "[object]"},
      {R"j([{"type":"number","unserializableValue":"NaN","description":"NaN"}])j", "NaN"},
      {R"j([{"type":"number","unserializableValue":"-0","description":"-0"}])j", "-0"},
      {R"j([{"type":"bigint","unserializableValue":"12n","description":"12n"}])j", "12n"},
      {R"j([{"type":"function","description":"() => 1","objectId":"3"}])j", "() => 1"},
      {R"j([])j", ""},
      {R"j([7])j", "[object]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(consoleMessage(json::parse(c.args).as_array()), c.want) << c.args;
}

TEST(ConsoleLogRecord, KeysInOrderTheTimeWithItsFractionAndSourceAlwaysWritten) {
  using namespace std::chrono;
  // The 120 ms must come out as ".12", without the trailing zero.
  auto at = sys_days(2026y / 12 / 20) + 15h + 4min + 5s + 120ms;
  ConsoleLog log{"warning", "<b>&", at, ""};
  std::string out;
  log.appendJson(out);
  EXPECT_EQ(out, R"({"level":"warning","message":"\u003cb\u003e\u0026","timestamp":")" +
                     formatTimeFraction(at) + R"(","source":""})");
  // The expected JSON above is built with the same formatter, so the fraction is checked once more
  // against fixed text. Hours are left out because they depend on the local zone.
  EXPECT_NE(formatTimeFraction(at).find(":05.12"), std::string::npos);
}

}  // namespace
}  // namespace brovik

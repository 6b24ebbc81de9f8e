// The console's message text: numbers as the console shows them, arguments by value or
// description, and the record's JSON.
#include "daemon/actions/console.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/file_util.h"

namespace brovik {
namespace {

namespace json = boost::json;

// A number prints with the fewest digits that read back as the same double, so 0.1 stays "0.1"
// while 0.1 + 0.2 needs seventeen digits. The exponent form starts at 1e6 and below 1e-4: 999999
// is plain and 1000000 is "1e+06", 0.0001 is plain and 0.00001 is "1e-05".
TEST(ConsoleNumberText, ShortestFormWithExponentBelowMinus4AndFrom6) {
  struct Case {
    double value;
    const char* want;
  };
  // The literal 9007199254740993.0 is 2^53 + 1, which no double can hold. It rounds to
  // 9007199254740992 before the call, hence the expected digits.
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

// A usable value wins over the description: 1000000 described as "1000000" still prints "1e+06". A
// null value, an empty description or an element that is no object gives "[object]". One space
// joins the arguments even when one is empty, so "" and "x" give " x", and "%d" is left as it
// stands.
TEST(ConsoleMessage, ArgumentsByValueElseDescriptionElseObject) {
  struct Case {
    const char* args;  // the event's args as the browser sends them
    const char* want;
  };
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
  // The 120ms term gives the sum millisecond precision. Without it `at` would count whole seconds
  // and there would be no fraction to look for.
  auto at = sys_days(2026y / 12 / 20) + 15h + 4min + 5s + 120ms;
  ConsoleLog log{"warning", "<b>&", at, ""};
  std::string out;
  log.appendJson(out);
  // The expected time comes from formatTimeFraction itself, so this comparison pins the key order,
  // the escapes and the empty source, but not the look of the time.
  EXPECT_EQ(out, R"({"level":"warning","message":"\u003cb\u003e\u0026","timestamp":")" +
                     formatTimeFraction(at) + R"(","source":""})");
  // Searching for ":05.12" holds whether the fraction is written as .12 or .120.
  EXPECT_NE(formatTimeFraction(at).find(":05.12"), std::string::npos);
}

// Valid UTF-8 throughout: what a client's JSON reader would reject is a fault.
bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed. A lead byte such as 0xE2 would then be negative, compare below
    // 0x80 and pass as a single byte.
    unsigned char c = text[i];
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so the euro sign takes three
    // bytes. A continuation byte in lead position matches no pattern and gets 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // This check must come before the inner loop, which reads up to text[i + length - 1]. It also
    // refuses text that ends inside a character.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

json::array stringArgs(const std::vector<std::string>& texts) {
  json::array args;
  for (const auto& text : texts) args.push_back(json::object{{"type", "string"}, {"value", text}});
  return args;
}

// The marker comes on top of the limit, so a cut message is longer than kConsoleMessageBytes. Only
// the text before the marker is bound by it.
TEST(ConsoleMessage, LongTextKeepsItsStartAtACharacterBoundaryAndSaysWhatWasCut) {
  const size_t limit = kConsoleMessageBytes;
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Passed as consoleMessage's second argument. It adds to the marker's count, but only when the
    // text itself is over the limit.
    size_t clippedEarlier;
    size_t wantKept;  // bytes of the text before the marker
    size_t wantCut;   // N of the marker; 0: no marker
  };
  // For the character across the limit, the euro sign starts at limit - 1 and would end past the
  // limit, so it goes whole: its three bytes and the "z" make 4. In the separator case the first
  // space is the last byte kept, and "b c" makes the 3 cut.
  const Case cases[] = {
      {"exactly at the limit", {std::string(limit, 'a')}, 0, limit, 0},
      {"one byte over", {std::string(limit + 1, 'a')}, 0, limit, 1},
      {"a character across the limit", {std::string(limit - 1, 'a') + euro + "z"}, 0, limit - 1, 4},
      {"the limit inside the separator's run",
       {std::string(limit - 1, 'a'), "b", "c"},
       0,
       limit,
       3},
      {"later arguments count in full",
       {std::string(limit, 'a'), std::string(1000, 'b')},
       0,
       limit,
       1001},
      {"bytes lost earlier count once the text is cut",
       {std::string(limit + 10, 'a')},
       500,
       limit,
       510},
      {"bytes lost earlier alone cut nothing", {"short"}, 500, 5, 0},
  };
  for (const auto& c : cases) {
    std::string message = consoleMessage(stringArgs(c.args), c.clippedEarlier);
    EXPECT_TRUE(validUtf8(message)) << c.name;
    // With no cut expected the marker is empty and ends_with holds for any text, so the size check
    // is what shows that nothing was added.
    std::string marker =
        c.wantCut ? "\u2026 [truncated " + std::to_string(c.wantCut) + " bytes]" : "";
    EXPECT_EQ(message.size(), c.wantKept + marker.size()) << c.name;
    EXPECT_TRUE(message.ends_with(marker)) << c.name << ": " << message.substr(c.wantKept);
  }
  // Every cut position through a run of four-byte characters stays valid.
  for (size_t shift = 0; shift < 4; ++shift) {
    // The run starts 8 - shift bytes before the limit. With shift 0 a character ends exactly at
    // the limit; with 1 to 3 the limit falls inside one, and the cut has to step back to where it
    // starts.
    std::string text = std::string(limit - 8 + shift, 'a');
    for (int i = 0; i < 8; ++i) text += "\U0001F600";
    std::string message = consoleMessage(stringArgs({text}));
    EXPECT_TRUE(validUtf8(message)) << shift;
    // A missing marker fails here too, since find then returns npos, which is larger than the
    // limit.
    EXPECT_LE(message.find("\u2026"), limit) << shift;
  }
}

ConsoleLog logOf(std::string message) {
  return ConsoleLog{"log", std::move(message), std::chrono::system_clock::now(), ""};
}

TEST(ConsoleList, BytesCountTheReplyAndTheOldestGoFirst) {
  ConsoleList list;
  // Text that the reply writes as escapes (six bytes for each '<') counts at its written size.
  const std::string big(kConsoleMessageBytes, '<');
  // These go straight to the list without consoleMessage, so nothing shortens them. The leading
  // number tells later which ones survived.
  for (int i = 0; i < 40; ++i) list.append(logOf(std::to_string(i) + big));
  auto logs = list.read(false);
  std::string reply;
  appendConsoleLogs(reply, logs);
  // Ties the running count to what is really written: the reply is two bytes longer than bytes().
  // Counting each '<' as one byte would fail here.
  EXPECT_EQ(reply.size(), list.bytes() + 2);
  EXPECT_LE(list.bytes(), ConsoleList::kByteLimit);
  // Must stop the test, because front() and back() below are undefined on an empty vector.
  ASSERT_FALSE(logs.empty());
  EXPECT_LT(logs.size(), 40u);
  EXPECT_EQ(logs.back().message, "39" + big);  // the newest stay, in order
  // With n of the messages 0 to 39 left, the oldest has number 40 - n: ten survivors would start
  // at "30".
  EXPECT_EQ(logs.front().message, std::to_string(40 - logs.size()) + big);

  // Short messages after them push the large ones out only as far as the bounds ask.
  for (int i = 0; i < 1000; ++i) list.append(logOf("s" + std::to_string(i)));
  logs = list.read(true);
  // A full list whose first entry is "s0" means that all thousand short messages stayed and no
  // large one did.
  ASSERT_EQ(logs.size(), ConsoleList::kLimit);
  EXPECT_EQ(logs.front().message, "s0");
  EXPECT_EQ(list.bytes(), 0u);
  EXPECT_TRUE(list.read(false).empty());

  // A list emptied by a clearing read counts from nothing again.
  list.append(logOf("again"));
  // appendConsoleLogs adds to the end of the string, so the earlier reply must go before sizes are
  // compared again.
  reply.clear();
  appendConsoleLogs(reply, list.read(false));
  EXPECT_EQ(reply.size(), list.bytes() + 2);
}

}  // namespace
}  // namespace brovik

/*
 * Turns accessibility data in the browser's JSON form into records and checks the exact text
 * written back from them. Table cases go down two paths, one converting a parsed value and one
 * reading the records straight from the text, and the helpers demand the same bytes from both.
 * Each record is also written twice, by its direct text writer and through its boost::json form,
 * so the two readers and the two writers have to change together. Further tests cover what follows
 * the answer in a message, strings delivered in pieces, repeated keys, invalid text and who owns
 * the memory behind the records.
 */
#include "daemon/actions/accessibility_model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/json_writer.h"

namespace brovik {
namespace {

namespace json = boost::json;

// A broken fixture is reported without stopping the test, because a function that returns a value
// cannot use ASSERT. The value is then null, which nodeJson catches with its object check. Passing
// `sp` places the parsed value in the caller's storage.
json::value parseFixture(std::string_view text, json::storage_ptr sp = {}) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec, std::move(sp));
  EXPECT_FALSE(ec) << "bad fixture: " << text;
  return v;
}

// The record's JSON text; both writers must give the same bytes.
template <class Record>
std::string written(const Record& record) {
  // The text from appendJson is what callers compare with their expectation; the toJson form is
  // only checked against it here, so each test that calls this helper covers both writers.
  std::string text;
  record.appendJson(text);
  EXPECT_EQ(text, writeJson(record.toJson()));
  return text;
}

// The reply of an answer read straight from its text.
std::string readFromText(std::string_view answer) {
  auto nodes = readProtoAXNodes(answer);
  // A failed read becomes ordinary text, so it shows up as a mismatch in the caller's comparison
  // together with the reader's message.
  if (!nodes) return "<error: " + nodes.error().message + ">";
  return written(AccessibilityTreeResult{std::move(*nodes)});
}

// Each fixture goes both ways, from the parsed value and from the text; both must agree.
std::string nodeJson(std::string_view protoNode) {
  json::value v = parseFixture(protoNode);
  // get_object requires that the value really is an object, so this check has to come before the
  // conversion.
  if (!v.is_object()) return "<fixture is not an object>";
  std::string out = written(convertProtoAXNode(v.get_object()));
  // The text reader takes a whole answer, so the node is wrapped in a one-element list; doubled
  // braces are fmt's escape for a literal brace. The comparison uses `out`, not the table's
  // expectation, so it fails only when the two paths disagree.
  EXPECT_EQ(readFromText(fmt::format(R"({{"nodes":[{}]}})", protoNode)),
            fmt::format(R"({{"nodes":[{}]}})", out));
  return out;
}

std::string valueJson(std::string_view protoValue) {
  json::value v = parseFixture(protoValue);
  // Takes a pointer because a member may be missing; a value that is not an object gives an empty
  // optional, shown as "<nothing>" in the tables.
  std::optional<AXValue> converted = convertProtoAXValue(&v);
  std::string out = converted ? written(*converted) : "<nothing>";
  // The text path has no entry point for a lone value, so the value travels as the name of a
  // minimal node. When nothing was converted the name key must vanish: the input "role" gives
  // "<nothing>" here, and the node comes back with just nodeId and ignored.
  std::string node = converted ? fmt::format(R"({{"nodeId":"1","ignored":false,"name":{}}})", out)
                               : R"({"nodeId":"1","ignored":false})";
  EXPECT_EQ(readFromText(fmt::format(R"({{"nodes":[{{"nodeId":"1","ignored":false,"name":{}}}]}})",
                                     protoValue)),
            fmt::format(R"({{"nodes":[{}]}})", node));
  return out;
}

// `out` is compared byte for byte, so key order and the absence of spaces count. `name` appears in
// the failure message.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

void checkNodes(const std::vector<Case>& cases) {
  // EXPECT lets the remaining cases run after a mismatch, so one run shows each failing row.
  for (const Case& c : cases) EXPECT_EQ(nodeJson(c.in), c.out) << c.name;
}

void checkValues(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(valueJson(c.in), c.out) << c.name;
}

// nodeId and ignored are written even when empty or false, while the other members disappear when
// they are empty or zero. That applies to the node's own members only: backendDOMNodeId 0 is
// dropped, but a chromeRole record whose value is 0 keeps that 0.
TEST(AccessibilityModel, NodeKeysAndOmissions) {
  checkNodes({
      {"only the two required keys", R"({"nodeId":"5","ignored":false})",
       R"({"nodeId":"5","ignored":false})"},
      {"empty optional members are left out",
       R"({"nodeId":"5","ignored":false,"ignoredReasons":[],"properties":[],"parentId":"",
           "childIds":[],"backendDOMNodeId":0,"frameId":""})",
       R"({"nodeId":"5","ignored":false})"},
      {"ignored node keeps its reasons in the browser's order",
       R"({"nodeId":"12","ignored":true,
           "ignoredReasons":[{"name":"uninteresting","value":{"type":"boolean","value":true}},
                             {"name":"ariaHiddenElement","value":{"type":"boolean","value":true}}],
           "role":{"type":"role","value":"none"},
           "chromeRole":{"type":"internalRole","value":0},
           "parentId":"3","childIds":[],"backendDOMNodeId":41})",
       R"({"nodeId":"12","ignored":true,)"
       R"("ignoredReasons":[{"name":"uninteresting","value":{"type":"boolean","value":true}},)"
       R"({"name":"ariaHiddenElement","value":{"type":"boolean","value":true}}],)"
       R"("role":{"type":"role","value":"none"},"chromeRole":{"type":"internalRole","value":0},)"
       R"("parentId":"3","backendDOMNodeId":41})"},
      {"members come out in declared order whatever the browser's order",
       R"({"frameId":"8E1C0AA5","backendDOMNodeId":44,"childIds":["23","22","30"],
           "parentId":"20","properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}},
                                        {"name":"level","value":{"type":"integer","value":2}}],
           "value":{"type":"string","value":"x"},"description":{"type":"computedString","value":"d"},
           "name":{"type":"computedString","value":"n"},"chromeRole":{"type":"internalRole","value":96},
           "role":{"type":"role","value":"heading"},"ignored":false,"nodeId":"21"})",
       R"({"nodeId":"21","ignored":false,"role":{"type":"role","value":"heading"},)"
       R"("chromeRole":{"type":"internalRole","value":96},"name":{"type":"computedString","value":"n"},)"
       R"("description":{"type":"computedString","value":"d"},"value":{"type":"string","value":"x"},)"
       R"("properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}},)"
       R"({"name":"level","value":{"type":"integer","value":2}}],"parentId":"20",)"
       R"("childIds":["23","22","30"],"backendDOMNodeId":44,"frameId":"8E1C0AA5"})"},
      {"property without a value is written with null",
       R"({"nodeId":"7","ignored":false,"properties":[{"name":"busy"}]})",
       R"({"nodeId":"7","ignored":false,"properties":[{"name":"busy","value":null}]})"},
  });
}

// A button's name as the browser computes it: every kind of source, in the browser's order.
TEST(AccessibilityModel, NestedSources) {
  // The five sources cover the omission rules: superseded and invalid are dropped when false,
  // invalidReason when empty. The contents source holds a value with sources of its own, so reader
  // and writer must recurse.
  constexpr const char* kIn = R"({
    "type":"computedString","value":"Submit",
    "sources":[
      {"type":"relatedElement","attribute":"aria-labelledby","superseded":false,"invalid":false},
      {"superseded":true,"attributeValue":{"type":"string","value":"Send"},"attribute":"aria-label","type":"attribute"},
      {"type":"relatedElement","nativeSource":"label",
       "nativeSourceValue":{"type":"nodeList","relatedNodes":[{"backendDOMNodeId":0,"text":"Submit"}]}},
      {"type":"contents","value":{"type":"computedString","value":"Submit",
        "sources":[{"type":"attribute","attribute":"title","invalid":true,"invalidReason":"empty"}]}},
      {"type":"placeholder","invalidReason":""}
    ]})";
  // A value record always carries a value key, so the nativeSourceValue without one gains
  // "value":null. A source without a value gets no such key, as the placeholder entry shows.
  constexpr const char* kOut =
      R"({"type":"computedString","value":"Submit","sources":[)"
      R"({"type":"relatedElement","attribute":"aria-labelledby"},)"
      R"({"type":"attribute","attribute":"aria-label",)"
      R"("attributeValue":{"type":"string","value":"Send"},"superseded":true},)"
      R"({"type":"relatedElement","nativeSource":"label","nativeSourceValue":{"type":"nodeList",)"
      R"("value":null,"relatedNodes":[{"backendDOMNodeId":0,"text":"Submit"}]}},)"
      R"({"type":"contents","value":{"type":"computedString","value":"Submit","sources":[)"
      R"({"type":"attribute","attribute":"title","invalid":true,"invalidReason":"empty"}]}},)"
      R"({"type":"placeholder"}]})";
  EXPECT_EQ(valueJson(kIn), kOut);
}

TEST(AccessibilityModel, RelatedNodes) {
  // Unlike a node's own backendDOMNodeId, the one in a related node is written even when it is 0.
  // Members come out with the ID first, then idref and text, whatever order they arrived in.
  checkValues({
      {"backendDOMNodeId 0 is still written, empty idref and text are not",
       R"({"type":"idrefList","value":"","relatedNodes":[{"backendDOMNodeId":0,"idref":"","text":""}]})",
       R"({"type":"idrefList","value":"","relatedNodes":[{"backendDOMNodeId":0}]})"},
      {"order and every member kept",
       R"({"type":"nodeList","relatedNodes":[{"text":"Sends the form","idref":"hint","backendDOMNodeId":57},
                                           {"backendDOMNodeId":3}]})",
       R"({"type":"nodeList","value":null,"relatedNodes":[)"
       R"({"backendDOMNodeId":57,"idref":"hint","text":"Sends the form"},{"backendDOMNodeId":3}]})"},
  });
}

// The raw `value` comes out as the kind it came in; numbers pass through double precision.
TEST(AccessibilityModel, RawValues) {
  checkValues({
      {"no value key", R"({"type":"valueUndefined"})", R"({"type":"valueUndefined","value":null})"},
      {"explicit null", R"({"type":"valueUndefined","value":null})",
       R"({"type":"valueUndefined","value":null})"},
      {"string", R"({"type":"computedString","value":"Submit"})",
       R"({"type":"computedString","value":"Submit"})"},
      {"string with markup is escaped", R"({"type":"string","value":"<b>&</b>"})",
       R"({"type":"string","value":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"booleans", R"({"type":"tristate","value":[true,false]})",
       R"({"type":"tristate","value":[true,false]})"},
      {"integer", R"({"type":"integer","value":3})", R"({"type":"integer","value":3})"},
      {"negative integer", R"({"type":"integer","value":-2})", R"({"type":"integer","value":-2})"},
      {"integral double", R"({"type":"number","value":3.0})", R"({"type":"number","value":3})"},
      {"fraction", R"({"type":"number","value":0.5})", R"({"type":"number","value":0.5})"},
      {"large plain", R"({"type":"number","value":1e20})",
       R"({"type":"number","value":100000000000000000000})"},
      {"exponent from 1e21", R"({"type":"number","value":1e21})",
       R"({"type":"number","value":1e+21})"},
      {"exponent below 1e-6", R"({"type":"number","value":0.0000001})",
       R"({"type":"number","value":1e-07})"},
      {"plain at 1e-6", R"({"type":"number","value":0.000001})",
       R"({"type":"number","value":0.000001})"},
      {"2^53 kept exactly", R"({"type":"integer","value":9007199254740992})",
       R"({"type":"integer","value":9007199254740992})"},
      {"beyond 2^53 rounds through double", R"({"type":"integer","value":9007199254740993})",
       R"({"type":"integer","value":9007199254740992})"},
      {"unsigned beyond int64", R"({"type":"integer","value":18446744073709551615})",
       R"({"type":"integer","value":18446744073709552000})"},
      {"negative zero stays a double", R"({"type":"number","value":-0.0})",
       R"({"type":"number","value":-0})"},
      {"out of double range has no JSON form", R"({"type":"number","value":1e400})",
       R"({"type":"number","value":null})"},
      {"object keys sorted at every level",
       R"({"type":"string","value":{"b":1,"a":{"d":[{"z":1,"y":2.5}],"c":true},"B":null}})",
       R"({"type":"string","value":{"B":null,"a":{"c":true,"d":[{"y":2.5,"z":1}]},"b":1}})"},
      {"array order kept", R"({"type":"tokenList","value":["c","a","b"]})",
       R"({"type":"tokenList","value":["c","a","b"]})"},
  });
}

// Members of the wrong kind must not throw; they read as absent, and list entries that are not
// records are skipped.
TEST(AccessibilityModel, MalformedMembersReadAsAbsent) {
  // A bad nodeId reads as absent but its key is still written, so 5 becomes "". An ID may arrive
  // as a double if it is integral: 41.0 gives 41, 41.5 gives nothing. In childIds,
  // ["2",3,null,"4"] keeps "2" and "4" in order.
  checkNodes({
      {"scalars of the wrong kind",
       R"({"nodeId":5,"ignored":"yes","parentId":[],"frameId":{},"backendDOMNodeId":"41"})",
       R"({"nodeId":"","ignored":false})"},
      {"integral double id accepted, fractional one not",
       R"({"nodeId":"1","ignored":false,"backendDOMNodeId":41.0})",
       R"({"nodeId":"1","ignored":false,"backendDOMNodeId":41})"},
      {"fractional id", R"({"nodeId":"1","ignored":false,"backendDOMNodeId":41.5})",
       R"({"nodeId":"1","ignored":false})"},
      {"values that are not objects",
       R"({"nodeId":"1","ignored":false,"role":"button","name":null})",
       R"({"nodeId":"1","ignored":false})"},
      {"bad list entries skipped",
       R"({"nodeId":"1","ignored":false,"childIds":["2",3,null,"4"],
           "properties":[1,{"name":"busy","value":{"type":"boolean","value":false}}],
           "ignoredReasons":"none"})",
       R"({"nodeId":"1","ignored":false,)"
       R"("properties":[{"name":"busy","value":{"type":"boolean","value":false}}],)"
       R"("childIds":["2","4"]})"},
  });
  // Bad members cost only themselves: a type of 7 turns into "", the related node 0 and the source
  // "x" are skipped, and a source whose value is a list keeps its type but loses the value. A
  // negative backendDOMNodeId is a valid integer and stays.
  checkValues({
      {"not an object is nothing", R"("role")", "<nothing>"},
      {"bad sources and related nodes skipped",
       R"({"type":7,"value":1,"relatedNodes":[0,{"backendDOMNodeId":-1}],"sources":["x",{"type":"style","value":[]}]})",
       R"({"type":"","value":1,"relatedNodes":[{"backendDOMNodeId":-1}],"sources":[{"type":"style"}]})"},
  });
  // A null pointer stands for a member that is not there and must give nothing without being
  // dereferenced.
  EXPECT_FALSE(convertProtoAXValue(nullptr));
}

// A missing list, an empty one and one of the wrong kind are all written as null, so a reply from
// these records never holds "nodes":[].
TEST(AccessibilityModel, Results) {
  struct ResultCase {
    const char* name;
    const char* answer;
    const char* out;
  } cases[] = {
      {"no nodes key", R"({})", R"({"nodes":null})"},
      {"empty list", R"({"nodes":[]})", R"({"nodes":null})"},
      {"nodes not a list", R"({"nodes":{}})", R"({"nodes":null})"},
      {"answer not an object", R"([])", R"({"nodes":null})"},
      {"browser's order kept",
       R"({"nodes":[{"nodeId":"9","ignored":false},"junk",{"nodeId":"2","ignored":true}]})",
       R"({"nodes":[{"nodeId":"9","ignored":false},{"nodeId":"2","ignored":true}]})"},
  };
  for (const ResultCase& c : cases) {
    json::value answer = parseFixture(c.answer);
    // The tree result and the query result wrap the same node list and must write the same text
    // for it, as must the text path below.
    EXPECT_EQ(written(AccessibilityTreeResult{convertProtoAXNodes(answer)}), c.out) << c.name;
    EXPECT_EQ(written(AccessibilityQueryResult{convertProtoAXNodes(answer)}), c.out) << c.name;
    EXPECT_EQ(readFromText(c.answer), c.out) << c.name;
  }
}

// What only the text path sees: the rest of the browser's message after the answer, strings the
// parser hands over in pieces, repeated keys, and text that is not JSON.
TEST(AccessibilityModel, ReadingTheAnswerText) {
  // The reader stops at the end of the first complete JSON value, here right after the node list's
  // closing brace, and must not take the tail that follows for an error.
  EXPECT_EQ(readFromText(R"({"nodes":[{"nodeId":"1","ignored":false}]},"sessionId":"AB12"})"),
            R"({"nodes":[{"nodeId":"1","ignored":false}]})");

  // Long strings with escapes come from the parser in several pieces.
  std::string escaped;
  // Each round adds 11 characters of JSON text, 33,000 in all, which decode to a, a quote, b, é
  // and <.
  for (int i = 0; i < 3000; ++i) escaped += R"(a\"b\u00e9<)";
  // The long string is used as a value, as a property name and as an object key, since each of
  // these has to be joined from its pieces.
  std::string answer = R"({"nodes":[{"nodeId":"1","ignored":false,"name":{"type":"computedString",)"
                       R"("value":")" +
                       escaped + R"("},"properties":[{"name":")" + escaped +
                       R"(","value":{"type":"string","value":{")" + escaped + R"(":1}}}]}]})";
  json::value parsed = parseFixture(answer);
  EXPECT_EQ(readFromText(answer), written(AccessibilityTreeResult{convertProtoAXNodes(parsed)}));
  EXPECT_NE(readFromText(answer).find("a\\\"b\u00e9\\u003c"), std::string::npos);

  // A repeated key: the last one counts, as in a parsed value.
  std::string repeated =
      R"({"nodes":[{"nodeId":"1","nodeId":"2","ignored":true,"ignored":false,)"
      R"("role":{"type":"role","value":"button"},"role":5,"childIds":["3"],"childIds":["4"]}]})";
  // The second role is 5, which reads as absent, and it also cancels the valid role before it.
  // Falling back to the first one would differ from the parsed value, where the later member has
  // replaced the earlier.
  EXPECT_EQ(readFromText(repeated),
            R"({"nodes":[{"nodeId":"2","ignored":false,"childIds":["4"]}]})");
  EXPECT_EQ(readFromText(repeated),
            written(AccessibilityTreeResult{convertProtoAXNodes(parseFixture(repeated))}));

  // The three texts are a cut-off answer, a misspelt literal and no text at all.
  for (std::string_view bad : {R"({"nodes":[{"nodeId":"1")", R"({"nodes":[nul]})", ""}) {
    auto nodes = readProtoAXNodes(bad);
    // Must be an ASSERT: error() may only be called when there is no value.
    ASSERT_FALSE(nodes) << bad;
    // Only the prefix is fixed here; the detail after it is free to change.
    EXPECT_TRUE(nodes.error().message.starts_with("the browser's answer is not valid JSON: "))
        << nodes.error().message;
  }
}

// The answer is typically parsed into an arena that is released before the reply is written; the
// records must own everything they hold.
TEST(AccessibilityModel, RecordsOutliveTheParsedAnswer) {
  // Declared outside the block so that it outlives both the parsed answer and its arena.
  AccessibilityTreeResult result;
  {
    // Declared before `answer`, so it is destroyed after it. The storage pointer made from
    // arena.get() does not own the arena, which makes this order necessary.
    auto arena = std::make_unique<json::monotonic_resource>();
    // The strings are long on purpose: a short one can be stored inside the string object itself,
    // and a record that still pointed into the arena might then go unnoticed.
    json::value answer = parseFixture(
        R"({"nodes":[{"nodeId":"1","ignored":false,
            "name":{"type":"computedString","value":"a name longer than any small-string buffer"},
            "value":{"type":"string","value":{"key that is also quite long":["x","y"]}}}]})",
        arena.get());
    result.Nodes = convertProtoAXNodes(answer);
  }
  // By now the arena is gone, so writing the result reads only memory that the records own,
  // including the nested object under "value".
  EXPECT_EQ(
      written(result),
      R"({"nodes":[{"nodeId":"1","ignored":false,)"
      R"("name":{"type":"computedString","value":"a name longer than any small-string buffer"},)"
      R"("value":{"type":"string","value":{"key that is also quite long":["x","y"]}}}]})");
}

// toJson may build into a caller's arena, as the reply writer does for large trees.
TEST(AccessibilityModel, ToJsonIntoArena) {
  // The fixture nests a property, its value, a source and the source's value, so the storage has
  // to be handed down through each level.
  json::value answer = parseFixture(
      R"({"nodes":[{"nodeId":"1","ignored":false,"properties":[{"name":"level",
          "value":{"type":"integer","value":1,"sources":[{"type":"attribute","attribute":"aria-level",
          "attributeValue":{"type":"string","value":"1"}}]}}],"childIds":["2"]}]})");
  AccessibilityTreeResult result{convertProtoAXNodes(answer)};
  // Has to outlive the value built in it. That value is a temporary in the next statement and is
  // gone before the arena is destroyed.
  json::monotonic_resource arena;
  // Where the value is built must not affect the text, so the arena version is compared with one
  // in default storage.
  EXPECT_EQ(writeJson(result.toJson(&arena)), writeJson(result.toJson()));
}

}  // namespace
}  // namespace brovik

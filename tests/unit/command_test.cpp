// Parameter rules, command decoding and the reply record.
#include "daemon/core/command.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "daemon/actions/catalog.h"

namespace brovik {
namespace {

// Pins down how text parameters turn into typed values, how a JSON body turns into an action plus
// a string map, and how a reply is written back as JSON. The tests share no state of their own:
// the decoding and parameter tests build their inputs on the spot, mostly as tables of cases, and
// the last one reads the table behind actionTable(). Loops stream the input into the failure
// message, so a broken row can be told from its neighbours.
Params with(std::string key, std::string value) {
  return Params(Params::Map{{std::move(key), std::move(value)}});
}

// Only a whole, positive number that fits an int is taken; a leading plus is fine, spaces and
// trailing text are not. Other text yields the fallback rather than a clamped value, so "-1" with
// 30 gives 30.
TEST(Params, IntegerFallsBackToTheDefault) {
  struct Case {
    std::optional<std::string> text;  // nullopt: key missing
    // Two fallbacks are used so that a fixed 5 can't pass. The row "1" with 30 expects 1, which
    // shows the fallback is no lower limit.
    int fallback, expected;
  } cases[] = {
      {std::nullopt, 5, 5},
      {"", 5, 5},
      {"0", 5, 5},
      {"-3", 5, 5},
      {"+7", 5, 7},
      {"abc", 5, 5},
      {"12abc", 5, 5},
      {" 7", 5, 5},
      {"7 ", 5, 5},
      {"99999999999", 5, 5},
      {"2147483647", 5, 2147483647},
      {"1", 30, 1},
      {"", 30, 30},
      {"-1", 30, 30},
      {"+", 5, 5},
      {"+-3", 5, 5},
      {"++3", 5, 5},
      {"0x10", 5, 5},
      {"10", 30, 10},
  };
  for (const auto& c : cases) {
    // with() always inserts the key, so the missing-key row needs an empty Params; the "" rows
    // cover a key that is present but empty.
    Params params = c.text ? with("timeout", *c.text) : Params();
    EXPECT_EQ(params.integer("timeout", c.fallback), c.expected)
        << (c.text ? *c.text : "(missing)");
  }
}

TEST(Params, BooleansAndStrings) {
  // A flag reads by its declared default: "false" (or none) flips only on "true", "true" only
  // on "false".
  const ActionDecl flags{
      .name = "a",
      .params = {{.name = "b", .kind = ParamKind::flag, .defaultValue = "false"},
                 {.name = "t", .kind = ParamKind::flag, .defaultValue = "true"}}};
  for (auto [text, flag, defaultTrue] :
       std::initializer_list<std::tuple<const char*, bool, bool>>{{"true", true, true},
                                                                  {"TRUE", false, true},
                                                                  {"1", false, true},
                                                                  {"yes", false, true},
                                                                  {"false", false, false},
                                                                  {"False", false, true},
                                                                  {"", false, true}}) {
    Params params(Params::Map{{"b", text}, {"t", text}});
    params.declare(&flags);
    EXPECT_EQ(params.flag("b"), flag) << text;
    EXPECT_EQ(params.flag("t"), defaultTrue) << text;
  }
  Params none;
  none.declare(&flags);
  EXPECT_FALSE(none.flag("b"));
  EXPECT_TRUE(none.flag("t"));
  EXPECT_EQ(with("s", "  spaced  ").str("s"), "  spaced  ");
  EXPECT_EQ(Params().str("missing"), "");
}

TEST(Params, RequiredNumbers) {
  Params params(Params::Map{{"x", "-12"}, {"y", "abc"}, {"s", "1.5e2"}, {"e", ""}, {"p", "+4"}});
  EXPECT_EQ(params.number("x", "bad x").value(), -12);
  EXPECT_EQ(params.number("p", "bad p").value(), 4);
  EXPECT_EQ(params.number("y", "bad y").error().message, "bad y");
  EXPECT_EQ(params.number("s", "bad s").error().message, "bad s");
  EXPECT_DOUBLE_EQ(params.decimal("s", "bad s").value(), 150.0);
  EXPECT_EQ(params.decimal("y", "bad scale").error().message, "bad scale");
  EXPECT_EQ(params.required("e", "e is required").error().message, "e is required");
  EXPECT_EQ(params.required("x", "unused").value(), "-12");
  EXPECT_EQ(params.describe(), "map[e: p:+4 s:1.5e2 x:-12 y:abc]");
}

TEST(Params, ParameterFailuresAreInvalidArguments) {
  auto integer = [](std::string name, std::string missing) {
    return ParamDecl{.name = name,
                     .kind = ParamKind::integer,
                     .required = true,
                     .missing = std::move(missing),
                     .invalid = "bad " + name};
  };
  const ActionDecl declared{
      .name = "a",
      .params = {integer("x", "y and x are required"), integer("y", "y and z are required"),
                 integer("z", "z is required")}};
  Params params(Params::Map{{"x", "abc"}, {"y", "1"}});
  params.declare(&declared);
  auto missing = params.numbers({"y", "z"});
  auto unparsable = params.numbers({"y", "x"});
  const Error failures[] = {
      params.number("x").error(),   params.decimal("x").error(),
      params.required("z").error(), missing.error(),
      unparsable.error(),
  };
  for (const auto& failure : failures)
    EXPECT_EQ(failure.kind, ErrorKind::invalidArgument) << failure.message;
  EXPECT_EQ(missing.error().message, "y and z are required");
  EXPECT_EQ(unparsable.error().message, "bad x");
}

TEST(Params, DeclaredNamesBoundWhatAnActionMayRead) {
  const ActionDecl declared{.name = "a", .params = {tabParam(), timeoutParam("seconds")}};
  Params params(Params::Map{{"tab", "T1"}, {"path", "/tmp/x"}, {"zoom", "2"}});
  params.declare(&declared);
  EXPECT_EQ(params.str("tab"), "T1");
  EXPECT_EQ(params.integer("timeout"), 5);
  EXPECT_THROW(params.str("path"), std::logic_error);
  EXPECT_THROW(params.flag("output"), std::logic_error);
  EXPECT_EQ(params.undeclared(), (std::vector<std::string>{"path", "zoom"}));
}

TEST(Params, DefaultsAndTextsComeFromTheDeclaration) {
  const ActionDecl declared{
      .name = "a",
      .params = {{.name = "limit", .kind = ParamKind::integer, .defaultValue = "30"},
                 {.name = "relatives", .kind = ParamKind::flag, .defaultValue = "true"},
                 {.name = "exact", .kind = ParamKind::flag, .defaultValue = "false"},
                 {.name = "selector", .required = true, .missing = "selector is required"},
                 {.name = "x",
                  .kind = ParamKind::integer,
                  .required = true,
                  .missing = "x and y are required",
                  .invalid = "invalid x"},
                 {.name = "y",
                  .kind = ParamKind::integer,
                  .required = true,
                  .missing = "x and y are required",
                  .invalid = "invalid y"}}};
  struct Case {
    Params::Map values;
    int limit;
    bool relatives, exact;
    std::string failure;  // of required("selector"), then numbers({"x", "y"}); "" when both pass
  } cases[] = {
      {{{"selector", "#a"}, {"x", "1"}, {"y", "-2"}}, 30, true, false, ""},
      {{{"limit", "7"}, {"relatives", "false"}, {"exact", "true"}},
       7,
       false,
       true,
       "selector is required"},
      {{{"limit", "0"}, {"relatives", "no"}, {"exact", "yes"}, {"selector", "#a"}},
       30,
       true,
       false,
       "x and y are required"},
      {{{"selector", "#a"}, {"x", "1"}}, 30, true, false, "x and y are required"},
      {{{"selector", "#a"}, {"x", "one"}, {"y", "2"}}, 30, true, false, "invalid x"},
      {{{"selector", "#a"}, {"x", "1"}, {"y", "2.5"}}, 30, true, false, "invalid y"},
  };
  for (const auto& c : cases) {
    Params params(c.values);
    params.declare(&declared);
    EXPECT_EQ(params.integer("limit"), c.limit) << params.describe();
    EXPECT_EQ(params.flag("relatives"), c.relatives) << params.describe();
    EXPECT_EQ(params.flag("exact"), c.exact) << params.describe();
    std::string failure;
    if (auto selector = params.required("selector"); !selector)
      failure = selector.error().message;
    else if (auto xy = params.numbers({"x", "y"}); !xy)
      failure = xy.error().message;
    else
      EXPECT_EQ(*xy, (std::vector<long long>{1, -2}));
    EXPECT_EQ(failure, c.failure) << params.describe();
  }
}

TEST(ActionTable, RefusesANameOrAParameterGivenTwice) {
  ActionTable table;
  auto none = [](Daemon&, const Params&) -> Result<Data> { return Data(); };
  table.add({.name = "a"}, none);
  EXPECT_THROW(table.add({.name = "a"}, none), std::logic_error);
  EXPECT_THROW(table.add({.name = "b", .params = {tabParam(), tabParam()}}, none),
               std::logic_error);
  EXPECT_EQ(table.size(), 1u);
}

TEST(DecodeCommand, AcceptsWhatItShould) {
  struct Case {
    std::string body, action;
    Params::Map params;
  } cases[] = {
      {R"({"action":"version"})", "version", {}},
      {R"({"Action":"version"})", "version", {}},
      {R"({"ACTION":"a","PaRaMs":{"k":"v"}})", "a", {{"k", "v"}}},
      {R"({"action":"a","params":null})", "a", {}},
      {R"({"action":"a","params":{"k":null}})", "a", {{"k", ""}}},
      {R"({"action":"a","other":[1,2,{}]})", "a", {}},
      {R"({"action":"a"} {"action":"b"})", "a", {}},
      {R"({"action":"a"}garbage)", "a", {}},
      {"{}", "", {}},
      {"null", "", {}},
      // A key given twice counts with its last value, as in a parsed object.
      {R"({"action":"a","action":null})", "", {}},
      {R"({"Action":"a","action":null})", "a", {}},
      {R"({"action":"a","params":{"k":1,"k":"v"}})", "a", {{"k", "v"}}},
      {R"({"params":{"k":"v"},"params":null})", "", {}},
      {R"({"params":{"a":"1"},"PARAMS":{"b":"2"}})", "", {{"b", "2"}}},
  };
  // Keys spelled alike collapse to the last value before types are checked, so k:1 then k:"v"
  // passes. Different spellings are applied in turn: a later null leaves the action "a" standing,
  // while PARAMS replaces the earlier map instead of merging, leaving only b.
  for (const auto& c : cases) {
    auto command = decodeCommand(c.body);
    // Must be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(command) << c.body << ": " << command.error().message;
    EXPECT_EQ(command->action, c.action) << c.body;
    EXPECT_EQ(command->params.all(), c.params) << c.body;
  }
}

TEST(DecodeCommand, RejectsWhatItShould) {
  // Parameter values must be strings or null, and the body an object or null. Broken syntax fails
  // even inside a key that would otherwise be ignored, such as x.
  for (std::string body :
       {"", "   ", "not json", R"({"action":)", R"({"action":5})",
        R"({"action":"a","params":{"timeout":10}})", R"({"action":"a","params":{"b":true}})",
        R"({"action":"a","params":{"o":{}}})", R"({"action":"a","params":{"l":[]}})",
        R"({"action":"a","params":[]})", "[]", "\"version\"", "12",
        R"({"action":"a","params":{"k":"v","k":2}})", R"({"action":"a","x":[1,}")"}) {
    EXPECT_FALSE(decodeCommand(body)) << body;
  }
}

TEST(Response, KeysAndEscapes) {
  // No data drops the key, whereas an empty string or 0 is still written.
  EXPECT_EQ((Response{true, std::nullopt, ""}).body(), "{\"success\":true}\n");
  EXPECT_EQ((Response{true, boost::json::value(""), ""}).body(),
            "{\"success\":true,\"data\":\"\"}\n");
  EXPECT_EQ((Response{true, boost::json::value(0), ""}).body(), "{\"success\":true,\"data\":0}\n");
  EXPECT_EQ((Response{false, std::nullopt, "bad <input> & more"}).body(),
            "{\"success\":false,\"error\":\"bad \\u003cinput\\u003e \\u0026 more\"}\n");
}

TEST(ActionTable, HoldsTheReservedActionsAndVersion) {
  const ActionTable& table = actionCatalog();
  for (auto name :
       {"version", "touch-tap", "touch-long-press", "touch-swipe", "pinch-zoom", "scroll-element",
        "scroll-to-coordinates", "select-text", "select-all-text", "open-tab", "close-tab"})
    EXPECT_NE(table.find(name), nullptr) << name;
  EXPECT_EQ(table.find("VERSION"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
}

}  // namespace
}  // namespace brovik

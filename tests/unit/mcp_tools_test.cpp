// The tools MCP clients see are generated from the action declarations: their schemas, the
// conversion of typed arguments to the daemon's strings, and the rendering of replies.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "daemon/actions/catalog.h"
#include "daemon/base/json_writer.h"
#include "daemon/mcp/tools.h"

namespace brovik::mcp {
namespace {

namespace json = boost::json;

// Checks what an MCP client is shown and what comes back to it: input schemas and descriptions
// built from a declaration, typed arguments turned into strings, and replies and errors turned
// into text. Most tests share one hand-built declaration with a parameter of each kind and change
// just its name or description, while the profile tests run against the real catalog. Expected and
// input JSON is written as text and goes through parse, so comparisons are between values and
// don't depend on spacing.
json::value parse(std::string_view text) { return json::parse(text); }

// One parameter of each kind, as the actions declare them.
ActionDecl sampleAction(std::string name = "click-element") {
  // Just the name varies, because several results depend on it: whether snapshot-after is offered,
  // and whether a reply gets the snapshot or find layout. The parameters cover the cases that
  // differ: selector is required but has an alternative, output is required without one, x has a
  // unit but no description, and items has a shape but no description.
  return {.name = std::move(name),
          .area = "clicks and scripts",
          .summary = "Clicks it.",
          .description = "Clicks it. Then waits a little for the page.\n\nMore details here.",
          .params = {{.name = "tab", .description = "tab ID"},
                     {.name = "selector",
                      .required = true,
                      .description = "CSS selector",
                      .alternative = "ref"},
                     {.name = "ref", .description = "a ref from a snapshot"},
                     {.name = "output", .required = true, .description = "path of the file"},
                     {.name = "timeout",
                      .kind = ParamKind::integer,
                      .defaultValue = "5",
                      .unit = Unit::seconds,
                      .description = "seconds allowed"},
                     {.name = "x", .kind = ParamKind::decimal, .unit = Unit::pixels},
                     {.name = "full-page",
                      .kind = ParamKind::flag,
                      .defaultValue = "false",
                      .description = "whole page"},
                     {.name = "mode",
                      .kind = ParamKind::choice,
                      .defaultValue = "full",
                      .choices = {"full", "interactive"}},
                     {.name = "items", .kind = ParamKind::jsonList, .shape = "Item"},
                     {.name = "fields", .kind = ParamKind::jsonObject, .shape = "Fields"}}};
}

TEST(McpSchema, TypesEachParameterByItsKind) {
  json::object schema = inputSchema(sampleAction());
  EXPECT_EQ(schema.at("type"), "object");
  // A reference into schema, so schema must stay alive and unchanged while the cases run.
  const auto& properties = schema.at("properties").as_object();
  struct Case {
    const char* name;
    const char* type;
    // Holds a typed JSON value, since a default declared as the text "5" has to reach the schema
    // as the number 5, and "false" as a boolean.
    std::optional<json::value> defaultValue;
  };
  // The sample doesn't declare snapshot-after; inputSchema adds it because click-element is a tool
  // that acts.
  const Case cases[] = {
      {"tab", "string", std::nullopt},
      {"selector", "string", std::nullopt},
      {"timeout", "integer", json::value(5)},
      {"x", "number", std::nullopt},
      {"full-page", "boolean", json::value(false)},
      {"mode", "string", json::value("full")},
      {"items", "array", std::nullopt},
      {"fields", "object", std::nullopt},
      {"snapshot-after", "boolean", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked first because at() throws on a missing key, which would hide the name of the
    // property that is missing.
    ASSERT_TRUE(properties.contains(c.name));
    const auto& property = properties.at(c.name).as_object();
    EXPECT_EQ(property.at("type"), c.type);
    // A parameter without a declared default must leave the key out altogether, not carry a null
    // or an empty one.
    if (c.defaultValue)
      EXPECT_EQ(property.at("default"), *c.defaultValue);
    else
      EXPECT_FALSE(property.contains("default"));
  }
  EXPECT_EQ(properties.at("mode").at("enum"), parse(R"(["full","interactive"])"));
  // A declared description stands alone, even though timeout also has a unit. Without one, the
  // text is made from what is left: the unit in parentheses for x, the name and shape for items.
  EXPECT_EQ(properties.at("timeout").at("description"), "seconds allowed");
  EXPECT_EQ(properties.at("x").at("description"), "(pixels)");
  EXPECT_EQ(properties.at("items").at("description"), "items: Item");
  // selector may be replaced by ref, so only output must be given.
  EXPECT_EQ(schema.at("required"), parse(R"(["output"])"));
}

// The four schemas come from the same parameters and differ in the tool name alone, so the name is
// what decides whether snapshot-after is there.
TEST(McpSchema, OnlyActingToolsTakeSnapshotAfter) {
  for (auto [tool, acting] : {std::pair{"click-element", true}, std::pair{"load-url", true},
                              std::pair{"snapshot", false}, std::pair{"get-dialogs", false}}) {
    SCOPED_TRACE(tool);
    auto schema = inputSchema(sampleAction(tool));
    EXPECT_EQ(schema.at("properties").as_object().contains("snapshot-after"), acting);
  }
}

TEST(McpSchema, DescriptionIsTheSummaryAndAShortFirstSentenceThatSaysMore) {
  struct Case {
    const char* description;
    const char* expected;
  };
  // The summary stays "Clicks it." throughout. In the first case the description opens with that
  // summary, which is not repeated, so the sentence after it is used; in the second the first
  // sentence is already new and "And more." is left out.
  const Case cases[] = {
      {"Clicks it. Then waits a little for the page.\n\nMore details here.",
       "Clicks it. Then waits a little for the page."},
      {"Then waits a little for the page. And more.",
       "Clicks it. Then waits a little for the page."},
      {"Then waits.", "Clicks it. Then waits."},
      // The same verb again is the summary in other words.
      {"Clicks the element with the left button. More.", "Clicks it."},
      {"One line per node:\n\n```\n- a\n```", "Clicks it."},
      {"Keys are those of [Keyboard](#keyboard). More.", "Clicks it."},
      {"", "Clicks it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ActionDecl action = sampleAction();
    action.description = c.description;
    EXPECT_EQ(toolDescription(action), c.expected);
  }
  ActionDecl longer = sampleAction();
  // A first sentence of 600 letters is dropped whole and not cut short, which leaves the summary
  // alone.
  longer.description = std::string(600, 'a') + ". Rest.";
  EXPECT_EQ(toolDescription(longer), "Clicks it.");
}

TEST(McpProfiles, CoreListsTheAgentsToolsCompactly) {
  const ActionTable& table = actionCatalog();
  auto core = profileTools(table, "core");
  // Stops the test here on failure, since the lines below dereference core.
  ASSERT_TRUE(core) << core.error().message;
  for (const char* tool : {"open-tab", "list-tabs", "snapshot", "find", "click-element",
                           "screenshot", "handle-dialog", "eval-js", "wait-navigation"})
    EXPECT_TRUE(core->count(tool)) << tool;
  // The exact size makes adding or removing a core tool a deliberate change: the names above are a
  // sample, and this number has to be updated along with the profile.
  EXPECT_EQ(core->size(), 23u);
  json::array tools;
  for (const auto& name : *core) tools.push_back(toolRecord(table.find(name)->decl));
  // Measures the tool records as they are written out, descriptions and schemas included, so
  // longer wording in any core action counts towards the limit as much as a new tool does.
  size_t chars = writeJson(json::object{{"tools", tools}}).size();
  EXPECT_LT(chars, 12000u) << "tools/list of core has grown to " << chars << " characters";
}

TEST(McpProfiles, AllIsEveryActionButTheReservedOnesAndEachProfileNamesRealActions) {
  const ActionTable& table = actionCatalog();
  auto all = profileTools(table, "all");
  ASSERT_TRUE(all);
  size_t reserved = 0;
  for (const Action* action : table.inOrder()) {
    bool isReserved = action->decl.area == "reserved";
    // The bool adds 0 or 1, so reserved ends as the number of reserved actions.
    reserved += isReserved;
    // Checked in both directions: a reserved action must be absent from all, and any other must be
    // present.
    EXPECT_EQ(all->count(action->decl.name), isReserved ? 0u : 1u) << action->decl.name;
  }
  EXPECT_EQ(reserved, 8u);
  // Every action but the reserved ones is in some profile other than all.
  std::set<std::string> grouped;
  for (auto name : profileNames()) {
    // Including all would make the union below complete by itself, and an action left out of the
    // other profiles would go unnoticed.
    if (name == "all") continue;
    auto tools = profileTools(table, name);
    ASSERT_TRUE(tools) << name;
    // Profiles may overlap; the set keeps each name once.
    grouped.insert(tools->begin(), tools->end());
  }
  // Equality catches both mistakes: an action that no narrower profile lists, and a profile that
  // lists a name which is reserved or not in the catalog.
  EXPECT_EQ(grouped, *all);
}

TEST(McpProfiles, ListsCombineAndUnknownNamesFail) {
  const ActionTable& table = actionCatalog();
  // The space after the comma is part of the case: names are accepted with blanks around them.
  auto both = profileTools(table, "core, files");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->count("snapshot"));
  EXPECT_TRUE(both->count("manage-files"));
  // One unknown name fails the whole list, although core alone would be valid, and the message
  // quotes the name at fault.
  auto bad = profileTools(table, "core,nope");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown profile \"nope\""), std::string::npos);
  // A list with nothing but separators and blanks is an error and not an empty set of tools.
  EXPECT_FALSE(profileTools(table, " , "));
}

TEST(McpArguments, ConvertsTypedValuesToTheDaemonsStrings) {
  struct Case {
    const char* name;
    const char* value;     // JSON
    const char* expected;  // the parameter's text, or nullptr when the call fails
  };
  // JSON types are checked against the kind: 7.0 is whole and becomes "7", 7.5 is refused, and 1
  // does not stand for true. Ranges are not checked here, so -3 passes. Lists and objects become
  // compact JSON text, while a JSON string passes with its content unchanged, whatever the kind.
  const Case cases[] = {
      {"timeout", "7", "7"},
      {"timeout", "\"7\"", "7"},  // strings pass as /command takes them
      {"timeout", "7.0", "7"},
      {"timeout", "7.5", nullptr},
      {"timeout", "true", nullptr},
      {"timeout", "-3", "-3"},
      {"x", "12.5", "12.5"},
      {"x", "12", "12"},
      {"x", "\"abc\"", "abc"},  // the action's own check reports it
      {"x", "[1]", nullptr},
      {"full-page", "true", "true"},
      {"full-page", "false", "false"},
      {"full-page", "\"true\"", "true"},
      {"full-page", "1", nullptr},
      {"mode", "\"interactive\"", "interactive"},
      {"mode", "3", nullptr},
      {"items", R"([{"a":1},"b"])", R"([{"a":1},"b"])"},
      {"items", R"("[1,2]")", "[1,2]"},
      {"items", "{}", nullptr},
      {"fields", R"({"k":"v"})", R"({"k":"v"})"},
      {"fields", "[]", nullptr},
      {"tab", "\"A B \"", "A B "},  // never trimmed
      {"tab", "42", "42"},
      {"tab", "false", "false"},
      {"tab", "{}", nullptr},
  };
  ActionDecl action = sampleAction();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    // One argument at a time. The required output is absent in every case and the valid ones still
    // convert, so convertArguments does not report missing parameters.
    json::object arguments{{c.name, parse(c.value)}};
    auto converted = convertArguments(action, &arguments);
    if (!c.expected) {
      ASSERT_FALSE(converted);
      EXPECT_TRUE(converted.error().is(ErrorKind::invalidArgument));
      // The message has to name the parameter, as in "timeout must be", so that a client can tell
      // which argument to correct.
      EXPECT_NE(converted.error().message.find(std::string(c.name) + " must be"), std::string::npos)
          << converted.error().message;
      // A failed conversion holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(converted) << converted.error().message;
    EXPECT_EQ(converted->params.at(c.name), c.expected);
  }
}

TEST(McpArguments, NamesEveryUnknownArgumentAndSkipsNulls) {
  ActionDecl action = sampleAction();
  // Two names are unknown: max_chars, and Selector, because names are case-sensitive. The valid
  // selector and the null timeout beside them must not prevent the error.
  json::object arguments{
      {"selector", "#go"}, {"max_chars", 5}, {"Selector", "#x"}, {"timeout", nullptr}};
  auto converted = convertArguments(action, &arguments);
  ASSERT_FALSE(converted);
  const std::string& text = converted.error().message;
  EXPECT_NE(text.find("unknown arguments"), std::string::npos) << text;
  EXPECT_NE(text.find("max_chars"), std::string::npos) << text;
  EXPECT_NE(text.find("Selector"), std::string::npos) << text;
  // The known names follow in the order of declaration, tab first.
  EXPECT_NE(text.find("known: tab, selector"), std::string::npos) << text;

  json::object fine{{"selector", "#go"}, {"timeout", nullptr}, {"snapshot-after", true}};
  auto ok = convertArguments(action, &fine);
  ASSERT_TRUE(ok) << ok.error().message;
  // A null counts as not given: timeout is absent, and its default of 5 is not filled in either.
  // snapshot-after is also kept out of the params and comes back as a flag of its own.
  EXPECT_EQ(ok->params, (Params::Map{{"selector", "#go"}}));
  EXPECT_TRUE(ok->snapshotAfter);

  // A tool that does not act has no snapshot-after.
  auto reading = convertArguments(sampleAction("snapshot"), &fine);
  ASSERT_FALSE(reading);
  EXPECT_NE(reading.error().message.find("snapshot-after"), std::string::npos);
  // A null pointer stands for a call without arguments and succeeds.
  EXPECT_TRUE(convertArguments(action, nullptr));
}

TEST(McpResults, RendersEachKindOfReply) {
  ActionDecl plain = sampleAction("get-element");
  struct Case {
    ActionDecl action;
    Data data;
    std::string expected;
  };
  // For get-element, an empty reply becomes "ok", a string is given without quotes, and other JSON
  // is written compactly. snapshot and find get a header line instead, whether the data is a
  // parsed value or raw text. The counts in it come from the record: the second snapshot says 9
  // chars though its text has 3, and the first find says 4 matches while listing 2.
  const Case cases[] = {
      {plain, Data(), "ok"},
      {plain, Data(json::value("the text\nas is")), "the text\nas is"},
      {plain, Data(parse(R"({"a": [1, 2], "b": "c"})")), R"({"a":[1,2],"b":"c"})"},
      {plain, Data(RawJson{R"({"raw":true})"}), R"({"raw":true})"},
      {sampleAction("snapshot"),
       Data(parse(
           R"({"revision":3,"url":"http://x/","title":"Sign in","text":"- button \"Go\" [ref=e4]","truncated":false,"chars":23,"refs":1})")),
       "snapshot revision 3: \"Sign in\" http://x/ (23 chars, 1 refs)\n- button \"Go\" [ref=e4]"},
      {sampleAction("snapshot"),
       Data(RawJson{
           R"({"revision":5,"url":"u","title":"t","text":"- a","truncated":true,"cursor":"5:2","chars":9,"refs":0,"removed_refs":["e1","e2"]})"}),
       "snapshot revision 5: \"t\" u (9 chars, 0 refs; truncated, more with cursor 5:2; "
       "removed e1 e2)\n- a"},
      {sampleAction("find"),
       Data(parse(
           R"({"revision":3,"matches":[{"line":"button \"Sign in\" [ref=e14]","ref":"e14","ancestors":["main [ref=e2]","form [ref=e7]"]},{"line":"link \"Help\"","ancestors":[]}],"count":4,"truncated":true})")),
       "find in revision 3: 4 matches, 2 shown\nmain [ref=e2] > form [ref=e7] > button \"Sign "
       "in\" [ref=e14]\nlink \"Help\""},
      {sampleAction("find"),
       Data(parse(R"({"revision":3,"matches":[],"count":0,"truncated":false})")),
       "find in revision 3: 0 matches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    json::array content = renderReply(c.action, c.data);
    // Every reply is a single text item; the test stops here otherwise, since the lines below
    // index the first item.
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].at("type"), "text");
    EXPECT_EQ(content[0].at("text").as_string(), c.expected);
  }
}

TEST(McpResults, ChangesSayWhatTheyAreSince) {
  auto record = parse(
      R"({"revision":7,"url":"u","title":"t","text":"- b","truncated":false,"chars":3,"refs":0,"removed_refs":[]})");
  // The second argument is the revision compared with, and it changes just the start of the
  // header. The empty removed_refs list adds nothing to the parentheses.
  EXPECT_EQ(renderSnapshot(record.as_object(), 4),
            "changes since revision 4 in revision 7: \"t\" u (3 chars, 0 refs)\n- b");
}

TEST(McpResults, ErrorsCarryTheDaemonsTextAndKind) {
  json::object result =
      toolError("ref e14 is stale: the element left the page", ErrorKind::staleRef);
  // The failure is marked inside the result, next to a content list of the same form as a normal
  // reply's. Its text is the message, a newline and the kind's hyphenated name, as errorText
  // writes it.
  EXPECT_EQ(result.at("isError"), true);
  EXPECT_EQ(result.at("content").at(0).at("text"),
            "ref e14 is stale: the element left the page\nkind: stale-ref");
  EXPECT_EQ(errorText("a confirm dialog is open", ErrorKind::dialogOpen),
            "a confirm dialog is open\nkind: dialog-open");
}

TEST(McpVersions, EchoesASupportedRevisionElseOffersTheNewest) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  // A supported revision is answered with itself, even when it is not the newest. One that is
  // unknown, or none at all, gets the newest, and the client then decides whether to go on.
  for (auto c : {Case{"2025-11-25", "2025-11-25"}, Case{"2025-06-18", "2025-06-18"},
                 Case{"2025-03-26", "2025-03-26"}, Case{"2024-11-05", "2024-11-05"},
                 Case{"2099-01-01", "2025-11-25"}, Case{"", "2025-11-25"}}) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(negotiateVersion(c.asked), c.answered);
  }
  // JSON-RPC batches belong to one of these three revisions and were dropped by the next, so
  // whether to accept them depends on the revision that was negotiated.
  EXPECT_TRUE(allowsBatches("2025-03-26"));
  EXPECT_FALSE(allowsBatches("2025-06-18"));
  EXPECT_FALSE(allowsBatches("2025-11-25"));
}

}  // namespace
}  // namespace brovik::mcp

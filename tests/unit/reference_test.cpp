// The reference generators on a small table made here, the checks they make first, and the
// daemon's own table passing those checks.
#include "daemon/core/reference.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <stdexcept>
#include <string>

#include "daemon/actions/catalog.h"
#include "daemon/core/version.h"

namespace brovik {
namespace {

namespace json = boost::json;

// One area, the daemon's own `version` and /command, one action with a choice, a flag
// defaulting to true, a JSON list and a required number, two records (one key left out when
// empty), and a route with a query parameter.
ActionTable smallTable(
    const std::function<void(ActionDecl&, RecordDecl&, RouteDecl&)>& change = {}) {
  ActionDecl action{
      .name = "find-items",
      .area = "things",
      .summary = "Finds items.",
      .description = "Finds the items of the page.",
      .tab = TabUse::makesCurrent,
      .params = {tabParam(),
                 {.name = "mode",
                  .kind = ParamKind::choice,
                  .defaultValue = "all",
                  .description = "which items",
                  .choices = {"all", "first"}},
                 {.name = "exact",
                  .kind = ParamKind::flag,
                  .defaultValue = "true",
                  .description = "match exactly"},
                 {.name = "items",
                  .kind = ParamKind::jsonList,
                  .description = "the items to look for",
                  .shape = "list<Item>"},
                 {.name = "x",
                  .kind = ParamKind::integer,
                  .required = true,
                  .unit = Unit::pixels,
                  .description = "where to look",
                  .missing = "x is required",
                  .invalid = "invalid x"},
                 timeoutParam("seconds allowed for the search")},
      .reply = {.type = "ItemList", .records = {"ItemList", "Item"}},
      .errors = {{"x is required", ErrorKind::invalidArgument},
                 {"finding timed out after <n> seconds", ErrorKind::timedOut},
                 {"failed to find items: <cause>", ErrorKind::other, "(when the page is gone)"},
                 {"no item like <item>", ErrorKind::noSuchElement, "", true}},
      .example =
          "curl -s localhost:8989/command -d "
          "'{\"action\":\"find-items\",\"params\":{\"x\":\"1\"}}'\n"
          "# {\"success\":true,\"data\":{\"items\":[]}}"};
  RecordDecl item{.name = "Item",
                  .description = "One item.",
                  .fields = {{"name", "string", false, "its name"},
                             {"note", "string", true, "a note"},
                             {"tags", "list<string>", false, "its tags"}}};
  RouteDecl route{.path = "/things",
                  .method = "GET",
                  .summary = "The things.",
                  .description = "Every thing.",
                  .query = {{.name = "path", .required = true, .description = "where"}},
                  .responses = {{200, "the things", "application/json", "ItemList"},
                                {.status = 404,
                                 .description = "Not found",
                                 .contentType = "text/plain",
                                 .when = "nothing at `path`"}}};
  if (change) change(action, item, route);

  ActionTable table;
  table.addArea({.key = "daemon", .title = "Daemon"});
  table.addArea({.key = "things", .title = "Things", .description = "About things."});
  registerCommandActions(table);
  table.addRecord({.name = "ItemList",
                   .description = "The items found.",
                   .fields = {{"items", "list<Item>", false, "in page order"}}});
  table.addRecord(std::move(item));
  table.add(std::move(action), [](Daemon&, const Params&) -> Result<Data> { return Data(); });
  table.addRoute(std::move(route), [](Daemon&, HttpRequest&, HttpResponse&) {});
  return table;
}

// The object under `path`; the overloads keep an object from being copied into a value.
const json::object& at(const json::object& object, std::initializer_list<std::string_view> path) {
  const json::object* o = &object;
  for (auto key : path) o = &o->at(key).as_object();
  return *o;
}
const json::object& at(const json::value& value, std::initializer_list<std::string_view> path) {
  return at(value.as_object(), path);
}

const json::object& namedIn(const json::value& list, std::string_view key, std::string_view name) {
  for (const auto& item : list.as_array())
    if (item.as_object().at(key).as_string() == name) return item.as_object();
  throw std::out_of_range(std::string(name) + " is not listed");
}

TEST(Reference, ActionsJsonCarriesTheDeclarations) {
  const json::value doc = json::parse(actionsJson(smallTable()));
  EXPECT_EQ(doc.at("version").as_string(), kVersion);
  const auto& action = namedIn(doc.at("actions"), "name", "find-items");
  EXPECT_EQ(action.at("summary"), "Finds items.");
  EXPECT_EQ(action.at("tab"), "makes-current");
  EXPECT_EQ(action.at("reply"), "ItemList");
  EXPECT_EQ(action.at("records"), (json::array{"ItemList", "Item"}));

  const auto& params = action.at("parameters");
  const auto& tab = namedIn(params, "name", "tab");
  EXPECT_EQ(tab.at("default"), nullptr);
  const auto& mode = namedIn(params, "name", "mode");
  EXPECT_EQ(mode.at("type"), "string");
  EXPECT_EQ(mode.at("kind"), "choice");
  EXPECT_EQ(mode.at("choices"), (json::array{"all", "first"}));
  const auto& exact = namedIn(params, "name", "exact");
  EXPECT_EQ(exact.at("type"), "boolean");
  EXPECT_EQ(exact.at("default"), "true");
  const auto& items = namedIn(params, "name", "items");
  EXPECT_EQ(items.at("type"), "json");
  EXPECT_EQ(items.at("kind"), "json-list");
  EXPECT_EQ(items.at("json_type"), "list<Item>");
  const auto& x = namedIn(params, "name", "x");
  EXPECT_EQ(x.at("required"), true);
  EXPECT_EQ(x.at("missing_error"), "x is required");
  EXPECT_EQ(x.at("invalid_error"), "invalid x");
  EXPECT_EQ(x.at("unit"), "pixels");
  EXPECT_FALSE(mode.contains("unit"));

  const auto& errors = action.at("errors");
  EXPECT_EQ(namedIn(errors, "text", "x is required").at("kind"), "invalid-argument");
  EXPECT_EQ(namedIn(errors, "text", "finding timed out after <n> seconds").at("kind"), "timeout");
  EXPECT_EQ(namedIn(errors, "text", "failed to find items: <cause>").at("note"),
            "(when the page is gone)");
  const auto& perItem = namedIn(errors, "text", "no item like <item>");
  EXPECT_EQ(perItem.at("per_item"), true);
  EXPECT_EQ(perItem.at("kind"), "no-such-element");

  const auto& note = namedIn(doc.at("records").at("Item"), "key", "note");
  EXPECT_EQ(note.at("omitted_when_empty"), true);
  EXPECT_EQ(note.at("description"), "a note");
  EXPECT_EQ(doc.at("record_descriptions").at("Item"), "One item.");

  const auto& things = namedIn(doc.at("endpoints"), "path", "/things");
  EXPECT_EQ(things.at("method"), "GET");
  EXPECT_EQ(things.at("query"), (json::array{"path"}));
  EXPECT_EQ(things.at("data"), "ItemList");
  // Every route is refused on a foreign origin and on another method, declared or not.
  EXPECT_EQ(things.at("statuses"), (json::object{{"200", "the things"},
                                                 {"403", "Forbidden origin | Forbidden host"},
                                                 {"404", "Not found"},
                                                 {"405", "Method not allowed"}}));
}

TEST(Reference, OpenApiHasARequestAndAReplySchemaPerAction) {
  const json::value doc = openApiDocument(smallTable());
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  EXPECT_EQ(at(doc, {"info"}).at("version").as_string(), kVersion);
  const auto& schemas = at(doc, {"components", "schemas"});

  const auto& command = schemas.at("Command_find-items");
  EXPECT_EQ(command.at("required"), (json::array{"action", "params"}));
  EXPECT_EQ(at(command, {"properties", "action"}).at("const"), "find-items");
  const auto& params = at(command, {"properties", "params"});
  EXPECT_EQ(params.at("required"), (json::array{"x"}));
  const auto& mode = at(params, {"properties", "mode"});
  EXPECT_EQ(mode.at("type"), "string");
  EXPECT_EQ(mode.at("enum"), (json::array{"all", "first", ""})) << "a defaulted choice takes \"\"";
  EXPECT_EQ(mode.at("default"), "all");
  const auto& exact = at(params, {"properties", "exact"});
  EXPECT_EQ(exact.at("default"), "true");
  EXPECT_EQ(exact.at("x-brovik-kind"), "flag");
  const auto& items = at(params, {"properties", "items"});
  EXPECT_EQ(items.at("contentMediaType"), "application/json");
  EXPECT_EQ(items.at("contentSchema"),
            (json::object{{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Item"}}}}));
  EXPECT_EQ(at(params, {"properties", "x"}).at("x-brovik-unit"), "pixels");
  // `version` reads nothing: `params` may be left out.
  EXPECT_EQ(schemas.at("Command_version").at("required"), (json::array{"action"}));

  const auto& reply = schemas.at("Reply_find-items");
  EXPECT_EQ(at(reply, {"properties", "data"}).at("$ref"), "#/components/schemas/ItemList");
  EXPECT_EQ(at(reply, {"then"}).at("required"), (json::array{"data"}));
  EXPECT_EQ(reply.at("additionalProperties"), false);
  EXPECT_EQ(namedIn(reply.at("x-brovik-errors"), "text", "x is required").at("kind"),
            "invalid-argument");
  EXPECT_EQ(at(schemas.at("Reply_version"), {"properties", "data"}).at("type"), "string");

  const auto& item = schemas.at("Item");
  EXPECT_EQ(item.at("required"), (json::array{"name", "tags"})) << "note is left out when empty";
  EXPECT_EQ(at(item, {"properties", "tags"}),
            (json::object{
                {"type", "array"}, {"items", {{"type", "string"}}}, {"description", "its tags"}}));

  const auto& post = at(doc, {"paths", "/command", "post"});
  const auto& body = at(post, {"requestBody", "content", "application/json", "schema"});
  EXPECT_EQ(at(body, {"discriminator"}).at("propertyName"), "action");
  EXPECT_EQ(at(body, {"discriminator", "mapping"}).at("find-items"),
            "#/components/schemas/Command_find-items");
  EXPECT_EQ(body.at("oneOf").as_array().size(), 2u);
  const auto& ok = at(post, {"responses", "200"});
  EXPECT_EQ(at(ok, {"content", "application/json", "schema"}).at("anyOf").as_array().size(), 2u);
  const auto& kinds = at(ok, {"headers", "X-Brovik-Error-Kind", "schema"}).at("enum").as_array();
  for (const char* kind : {"invalid-argument", "no-such-element", "timeout", "failed"})
    EXPECT_NE(std::ranges::find(kinds, json::value(kind)), kinds.end()) << kind;

  const auto& get = at(doc, {"paths", "/things", "get"});
  const auto& query = get.at("parameters").as_array().at(0).as_object();
  EXPECT_EQ(query.at("name"), "path");
  EXPECT_EQ(query.at("in"), "query");
  EXPECT_EQ(query.at("required"), true);
  EXPECT_EQ(
      at(get, {"responses", "200", "content", "application/json", "schema", "properties", "data"})
          .at("$ref"),
      "#/components/schemas/ItemList");
  EXPECT_EQ(at(get, {"responses", "404", "content"}).count("text/plain"), 1u);
  EXPECT_EQ(at(get, {"responses", "404"}).at("description"), "Not found: nothing at `path`");
  EXPECT_EQ(at(get, {"responses"}).count("405"), 1u);
}

TEST(Reference, MarkdownSectionsOfActionsRoutesAndKinds) {
  const std::string md = actionsMarkdown(smallTable());
  for (const char* part : {
           "  - [Things](#things): [`find-items`](#find-items)\n",
           "## Things\n\nAbout things.\n\n### `find-items`\n\nFinds the items of the page.\n\n"
           "**Tab:** becomes current.\n",
           "| `tab` | string | current tab | tab ID; empty means the current tab |\n",
           "| `exact` | boolean | `true` | match exactly |\n",
           "| `mode` | string | `all` | which items; one of \"all\" or \"first\" |\n",
           "| `items` | JSON text | — | the items to look for |\n",
           "| `x` | integer (pixels) | required | where to look; missing or empty: `x is "
           "required`; not a number: `invalid x` |\n",
           "| `timeout` | integer | `5` | seconds allowed for the search |\n",
           "**Reply `data`:** An [`ItemList`](#record-itemlist).\n\n#### Record `ItemList`\n",
           "| `note` | string | yes | a note |\n",
           "| `items` | list&lt;[`Item`](#record-item)&gt; | no | in page order |\n",
           "```sh\ncurl -s localhost:8989/command",
           "- `failed to find items: <cause>` (when the page is gone) — `failed`\n",
           "Recorded per item in the reply (the command itself succeeds):\n\n- `no item like "
           "<item>`\n",
           "| `timeout` | [`find-items`](#find-items) |\n",
           "### `GET /things`\n\nEvery thing.\n",
           "| 200 | a [`Response`](#record-response) whose `data` is an "
           "[`ItemList`](#record-itemlist) | the things |\n",
           "| 404 | `Not found` | nothing at `path` |\n",
           "| 403 | `Forbidden origin` or `Forbidden host` | see [Refused "
           "requests](#refused-requests) |\n",
           "| 405 | `Method not allowed` | any method but GET |\n",
           "#### Record `Response`\n",
       })
    EXPECT_NE(md.find(part), std::string::npos) << part;
  // A record is shown once, where an action first uses it.
  EXPECT_EQ(md.find("#### Record `Item`\n"), md.rfind("#### Record `Item`\n"));
  EXPECT_LT(md.find("#### Record `Item`\n"), md.find("## Error kinds"));
}

// A templated route in all three documents: its "{id}" is a path parameter beside the query.
TEST(Reference, APathTemplateIsDescribedWithItsPathParameter) {
  auto templated = [](ActionDecl&, RecordDecl&, RouteDecl& r) {
    r.path = "/things/{id}";
    r.pathParams = {{.name = "id", .required = true, .description = "the thing's ID"}};
  };
  const json::value doc = openApiDocument(smallTable(templated));
  EXPECT_EQ(at(doc, {"paths"}).count("/things/{id}"), 1u);
  const auto& get = at(doc, {"paths", "/things/{id}", "get"});
  EXPECT_EQ(get.at("operationId"), "get-things-id");
  const auto& parameters = get.at("parameters").as_array();
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(
      parameters[0],
      (json::object{
          {"name", "id"},
          {"in", "path"},
          {"required", true},
          {"description", "the thing's ID"},
          {"schema",
           {{"type", "string"}, {"description", "the thing's ID"}, {"x-brovik-kind", "text"}}}}));
  EXPECT_EQ(parameters[1].at("in"), "query");

  const json::value reference = json::parse(actionsJson(smallTable(templated)));
  const auto& thing = namedIn(reference.at("endpoints"), "path", "/things/{id}");
  ASSERT_EQ(thing.at("path_parameters").as_array().size(), 1u);
  EXPECT_EQ(thing.at("path_parameters").at(0).at("name"), "id");
  EXPECT_EQ(thing.at("path_parameters").at(0).at("required"), true);
  EXPECT_EQ(thing.at("query"), (json::array{"path"}));
  // An exact path has none.
  EXPECT_FALSE(namedIn(json::parse(actionsJson(smallTable())).at("endpoints"), "path", "/things")
                   .contains("path_parameters"));

  const std::string md = actionsMarkdown(smallTable(templated));
  EXPECT_NE(md.find("### `GET /things/{id}`\n\nEvery thing.\n\nPath parameters:\n\n"
                    "| Parameter | Type | Default | Meaning |\n|---|---|---|---|\n"
                    "| `id` | string | required | the thing's ID |\n\nQuery parameters:\n"),
            std::string::npos)
      << md;
}

TEST(Reference, RefusesATableThatRefersToWhatItLacks) {
  struct Case {
    const char* name;
    std::function<void(ActionDecl&, RecordDecl&, RouteDecl&)> change;
    const char* message;
  } cases[] = {
      {"unknown area", [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.area = "nowhere"; },
       "no area"},
      {"reply of no record",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) {
         a.reply = {.type = "Ghost", .records = {"Ghost"}};
       },
       "no record Ghost"},
      {"reply that does not parse",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.reply.type = "list<Item"; },
       "does not parse"},
      {"nested record not listed",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.reply.records = {"ItemList"}; },
       "do not list it"},
      {"listed record missing",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.reply.records.push_back("Ghost"); },
       "no record Ghost"},
      {"JSON parameter without shape",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.params[3].shape.clear(); },
       "needs its shape"},
      {"record key of no record",
       [](ActionDecl&, RecordDecl& r, RouteDecl&) { r.fields[0].type = "map<string,Ghost>"; },
       "no record Ghost"},
      {"route data of no record",
       [](ActionDecl&, RecordDecl&, RouteDecl& r) { r.responses[0].data = "Ghost"; },
       "no record Ghost"},
      {"route method", [](ActionDecl&, RecordDecl&, RouteDecl& r) { r.method = "PUT"; }, "PUT"},
      {"path segment without its parameter",
       [](ActionDecl&, RecordDecl&, RouteDecl& r) { r.path = "/things/{id}"; },
       "its path parameters"},
      {"path parameter without its segment",
       [](ActionDecl&, RecordDecl&, RouteDecl& r) {
         r.pathParams = {{.name = "id", .required = true}};
       },
       "its path parameters"},
      {"path parameter not required",
       [](ActionDecl&, RecordDecl&, RouteDecl& r) {
         r.path = "/things/{id}";
         r.pathParams = {{.name = "id"}};
       },
       "its path parameters"},
      {"path parameters out of order",
       [](ActionDecl&, RecordDecl&, RouteDecl& r) {
         r.path = "/things/{id}/parts/{part}";
         r.pathParams = {{.name = "part", .required = true}, {.name = "id", .required = true}};
       },
       "its path parameters"},
      {"error kind no reply carries",
       [](ActionDecl& a, RecordDecl&, RouteDecl&) { a.errors[1].kind = ErrorKind::clientGone; },
       "finding timed out"},
  };
  for (const auto& c : cases) {
    const ActionTable table = smallTable(c.change);
    for (const auto& generate : std::initializer_list<std::function<void()>>{
             [&] { actionsMarkdown(table); }, [&] { actionsJson(table); },
             [&] { openApiDocument(table); }}) {
      try {
        generate();
        ADD_FAILURE() << c.name << ": no fault reported";
      } catch (const std::logic_error& fault) {
        EXPECT_NE(std::string(fault.what()).find(c.message), std::string::npos)
            << c.name << ": " << fault.what();
      }
    }
  }
}

TEST(Reference, TheDaemonsTablePassesAndEveryActionAndRouteIsDescribed) {
  const ActionTable& table = actionCatalog();
  ASSERT_NO_THROW(validateReference(table));
  const json::value doc = openApiDocument(table);
  const auto& schemas = at(doc, {"components", "schemas"});
  for (const auto& name : table.names()) {
    EXPECT_TRUE(schemas.contains("Command_" + name)) << name;
    EXPECT_TRUE(schemas.contains("Reply_" + name)) << name;
  }
  for (const auto& route : table.routes()) {
    std::string method = route.decl.method;
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(at(doc, {"paths", route.decl.path}).count(method), 1u)
        << route.decl.method << ' ' << route.decl.path;
  }
  EXPECT_EQ(at(doc, {"paths"}).count("/openapi.json"), 1u);
  EXPECT_EQ(json::parse(openApiJson(table)), doc);
  EXPECT_NO_THROW(actionsMarkdown(table));
  EXPECT_NO_THROW(actionsJson(table));
}

TEST(Reference, PrettyJsonIndentsAndKeepsText) {
  json::value value = {
      {"a", json::array{1, "x<y"}}, {"b", json::object{}}, {"c", json::array{}}, {"d", "é\"\n"}};
  EXPECT_EQ(prettyJson(value),
            "{\n  \"a\": [\n    1,\n    \"x<y\"\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": "
            "\"é\\\"\\n\"\n}\n");
}

}  // namespace
}  // namespace brovik

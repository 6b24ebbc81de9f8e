// The reference documents from the action table: the checks, the type expressions shared by
// the three documents, then docs/actions.md, docs/actions.json and the OpenAPI document.
#include "daemon/core/reference.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "daemon/core/daemon.h"
#include "daemon/core/reference_text.h"
#include "daemon/core/version.h"
#include "daemon/http/routes.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The route that gets special treatment: endpointsPhrase() leaves it out of the daemon's other
// endpoints, and operation() gives it the schemas of all actions.
constexpr std::string_view kCommandPath = "/command";
constexpr std::string_view kAbout =
    "The actions of brovikd's POST /command, their parameters, replies and records, and the "
    "daemon's HTTP endpoints.";

// Reports a mistake in the declarations, not in a request. As it never returns, the checks can go
// on after a failed test as if the value were good.
[[noreturn]] void fault(std::string message) {
  throw std::logic_error("action reference: " + message);
}

// ---- type expressions ----------------------------------------------------------------------
// string, integer, number, boolean, any, list<T>, map<string,T> or a record's name.

constexpr std::string_view kScalars[] = {"string", "integer", "number", "boolean", "any"};

bool isScalar(std::string_view type) {
  return std::ranges::find(kScalars, type) != std::end(kScalars);
}

// The result is a view into the caller's text and lives no longer than that text.
std::optional<std::string_view> listItem(std::string_view type) {
  // The prefix takes five characters and the closing bracket one, hence the length less 6.
  // "list<string>" has 12 characters, so six are taken from position 5: "string". An empty item
  // comes back as empty text, which recordsNamed() then rejects.
  if (type.starts_with("list<") && type.ends_with(">")) return type.substr(5, type.size() - 6);
  return std::nullopt;
}

std::optional<std::string_view> mapValue(std::string_view type) {
  // The prefix has 11 characters and the bracket one. "map<string,integer>" has 19, so seven are
  // taken from position 11: "integer". A blank after the comma would stay in the value and make
  // the type fail to parse.
  if (type.starts_with("map<string,") && type.ends_with(">"))
    return type.substr(11, type.size() - 12);
  return std::nullopt;
}

// An upper-case first letter tells a record from the scalars, which are all lower case. The casts
// are needed because the character functions have no defined result for a negative char.
bool isRecordName(std::string_view type) {
  return !type.empty() && std::isupper(static_cast<unsigned char>(type.front())) &&
         std::ranges::all_of(type,
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Adds the records `type` names directly to `out`; throws when it does not parse or names a
// record the table lacks. `where` says whose type it is.
void recordsNamed(const ActionTable& table, std::string_view type, std::string_view where,
                  std::set<std::string, std::less<>>& out) {
  // Peels off lists and maps by recursion until a scalar or a record is left:
  // "list<map<string,Tab>>" adds just "Tab". The keys of that record are not followed;
  // validateReference() does that where it needs them. The word "none" is not a type here, so
  // callers test for it first.
  if (isScalar(type)) return;
  if (auto item = listItem(type)) return recordsNamed(table, *item, where, out);
  if (auto value = mapValue(type)) return recordsNamed(table, *value, where, out);
  if (!isRecordName(type)) fault(fmt::format("{}: the type \"{}\" does not parse", where, type));
  if (!table.record(type)) fault(fmt::format("{}: no record {}", where, type));
  out.emplace(type);
}

// Has to match the anchor of the heading that writeRecord() prints. The heading "Record" followed
// by the name Tab in code quotes gets the anchor record-tab, since the quotes are dropped, the
// blank becomes a dash and capitals are lowered.
std::string recordAnchor(std::string_view name) {
  std::string anchor = "#record-";
  for (char c : name) anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return anchor;
}

// Angle brackets are written as entities, because markdown could take them for an HTML tag. Lists
// and maps recurse, so a record inside them still becomes a link. Whatever is left is taken for a
// record's name, which holds once validateReference() has passed.
std::string typeMarkdown(std::string_view type) {
  if (auto item = listItem(type)) return "list&lt;" + typeMarkdown(*item) + "&gt;";
  if (auto value = mapValue(type)) return "map&lt;string," + typeMarkdown(*value) + "&gt;";
  if (isScalar(type)) return std::string(type);
  return fmt::format("[`{}`]({})", type, recordAnchor(type));
}

// "a string", "a list of [`X`](...)": how a reply's type reads in a sentence.
std::string typePhrase(std::string_view type) {
  // This word and "any" are handled first, as neither reads well with an article.
  if (type == "none") return "none";
  if (type == "any") return "any JSON value";
  if (auto item = listItem(type)) return "a list of " + typeMarkdown(*item);
  if (auto value = mapValue(type)) return "an object from names to " + typeMarkdown(*value);
  // The article follows the first letter alone: "integer" gives "an integer" and "string" gives "a
  // string". The type must not be empty, as its first character is read.
  std::string_view article =
      std::string_view("AEIOUaeiou").find(type.front()) != std::string_view::npos ? "an" : "a";
  return fmt::format("{} {}", article, typeMarkdown(type));
}

json::object typeSchema(std::string_view type) {
  // An empty schema accepts every value. The test must come before isScalar(), which also knows
  // "any" and would write it as a type name that JSON Schema does not have.
  if (type == "any") return {};
  if (isScalar(type)) return {{"type", type}};
  if (auto item = listItem(type)) return {{"type", "array"}, {"items", typeSchema(*item)}};
  if (auto value = mapValue(type))
    return {{"type", "object"}, {"additionalProperties", typeSchema(*value)}};
  // A record is referred to, never written out in place, so records that contain each other do not
  // make this recurse without end.
  return {{"$ref", "#/components/schemas/" + std::string(type)}};
}

// ---- names of the declaration's enumerations -----------------------------------------------

std::string_view kindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::text:
      return "text";
    case ParamKind::integer:
      return "integer";
    case ParamKind::decimal:
      return "decimal";
    case ParamKind::flag:
      return "flag";
    case ParamKind::choice:
      return "choice";
    case ParamKind::jsonList:
      return "json-list";
    case ParamKind::jsonObject:
      return "json-object";
  }
  return "text";
}

bool isJson(ParamKind kind) { return kind == ParamKind::jsonList || kind == ParamKind::jsonObject; }

// The parameter's type as the reference's tables and actions.json have always named it.
std::string_view wireType(ParamKind kind) {
  switch (kind) {
    case ParamKind::integer:
      return "integer";
    case ParamKind::decimal:
      return "number";
    case ParamKind::flag:
      return "boolean";
    case ParamKind::jsonList:
    case ParamKind::jsonObject:
      return "json";
    case ParamKind::text:
    case ParamKind::choice:
      break;
  }
  return "string";
}

std::string_view tabName(TabUse tab) {
  switch (tab) {
    case TabUse::makesCurrent:
      return "makes-current";
    case TabUse::registeredOnly:
      return "registered-only";
    case TabUse::registers:
      return "registers";
    case TabUse::idOnly:
      return "id-only";
    case TabUse::none:
      break;
  }
  return "none";
}

// The **Tab:** line of actions.md; "" for an action without a tab.
std::string_view tabLine(TabUse tab) {
  switch (tab) {
    case TabUse::makesCurrent:
      return "becomes current.";
    case TabUse::registeredOnly:
      return "registered tabs only; the current tab does not change.";
    case TabUse::registers:
      return "registered if needed; does not become current.";
    case TabUse::idOnly:
      return "`tab` or the current tab, taken as an ID; not looked up in the browser.";
    case TabUse::none:
      break;
  }
  return "";
}

// The values X-Brovik-Error-Kind takes, in the reference's order.
std::vector<std::string> errorKindNames() {
  // Follows reference_text::kErrorKinds, so this table decides both the order in the documents and
  // which kinds a declared error may have.
  std::vector<std::string> names;
  for (const auto& kind : reference_text::kErrorKinds) names.emplace_back(errorKindName(kind.kind));
  return names;
}

// ---- what the documents share --------------------------------------------------------------

// The actions in the reference's order: by area, then as they were added.
std::vector<const Action*> actionsByArea(const ActionTable& table) {
  // An action whose area is not in the table would silently drop out here. The document writers
  // therefore call validateReference() first, which rejects such an action.
  std::vector<const Action*> ordered;
  for (const auto& area : table.areas())
    for (const Action* action : table.inOrder())
      if (action->decl.area == area.key) ordered.push_back(action);
  return ordered;
}

std::string replyNote(const ReplyDecl& reply) {
  // A note written in the declaration wins. Otherwise the type is turned into a sentence:
  // "list<string>" becomes "A list of string." and "none" becomes "None."
  if (!reply.note.empty()) return reply.note;
  std::string phrase = typePhrase(reply.type);
  phrase.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(phrase.front())));
  return phrase + ".";
}

std::string methodLower(std::string_view method) {
  std::string out(method);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answers of a route: the declared ones, and the refusals that every route gives whether
// it declares them or not (the origin guard's 403, the wrong method's 405), by status.
std::vector<ResponseDecl> routeResponses(const RouteDecl& route) {
  // Works on a copy, so the route's own declaration stays as it was.
  std::vector<ResponseDecl> responses = route.responses;
  auto declares = [&](int status) {
    return std::ranges::any_of(responses,
                               [&](const ResponseDecl& r) { return r.status == status; });
  };
  if (!declares(403)) responses.push_back({403, "Forbidden origin | Forbidden host", "text/plain"});
  if (!declares(405)) responses.push_back({405, "Method not allowed", "text/plain"});
  // The sort is stable, so answers with the same status stay in declared order. routeJson() and
  // operation() rely on that: both join such answers in this order, and the first one counts for
  // more.
  std::ranges::stable_sort(responses, {}, &ResponseDecl::status);
  return responses;
}

bool isJsonBody(const ResponseDecl& response) { return response.contentType == "application/json"; }
// A stream of Server-Sent Events whose `data:` lines hold records of the response's `data` type.
bool isEventStream(const ResponseDecl& response) {
  return response.contentType == "text/event-stream";
}
// An event stream also starts with "text/", so it is excluded explicitly. What is neither JSON,
// stream nor text is described as a file.
bool isText(const ResponseDecl& response) {
  return response.contentType.starts_with("text/") && !isEventStream(response);
}

}  // namespace

// ---- the checks ----------------------------------------------------------------------------

void validateReference(const ActionTable& table) {
  // Every document writer calls this before it writes anything. The first fault found throws, and
  // the writers later use the result of table.record() without testing it because the names have
  // been checked here.
  std::set<std::string_view> areas;
  for (const auto& area : table.areas())
    if (!areas.insert(area.key).second) fault("the area \"" + area.key + "\" is added twice");

  std::set<std::string> kinds;
  for (const auto& name : errorKindNames()) kinds.insert(name);

  for (const auto& record : table.records()) {
    // Only filled because recordsNamed() needs a target; what matters is that it throws on a bad
    // type.
    std::set<std::string, std::less<>> named;
    for (const auto& field : record.fields)
      recordsNamed(table, field.type, "record " + record.name + " key " + field.key, named);
  }
  // `names` and every record their keys reach, nested ones included.
  auto reached = [&](std::set<std::string, std::less<>> names) {
    // The set is both the result and the mark of what was seen, so records that refer to each
    // other come to an end. If A holds a list of B and B holds an A, A adds B, then B finds A
    // already there, and the result is A and B.
    std::vector<std::string> todo(names.begin(), names.end());
    while (!todo.empty()) {
      // Never null, because each name got into the set through recordsNamed(), which throws for a
      // record the table lacks.
      const RecordDecl* record = table.record(todo.back());
      todo.pop_back();
      for (const auto& field : record->fields) {
        std::set<std::string, std::less<>> inner;
        recordsNamed(table, field.type, record->name, inner);
        for (const auto& name : inner)
          if (names.insert(name).second) todo.push_back(name);
      }
    }
    return names;
  };

  for (const Action* action : table.inOrder()) {
    const ActionDecl& decl = action->decl;
    if (!areas.contains(decl.area))
      fault(fmt::format("action {}: no area \"{}\"", decl.name, decl.area));
    // Collects the records of the reply and of the JSON parameters together, as the action has to
    // list both.
    std::set<std::string, std::less<>> named;
    if (decl.reply.type != "none")
      recordsNamed(table, decl.reply.type, "the reply of " + decl.name, named);
    for (const auto& param : decl.params) {
      if (isJson(param.kind)) {
        if (param.shape.empty())
          fault(fmt::format("{}.{}: a JSON parameter needs its shape", decl.name, param.name));
        recordsNamed(table, param.shape, decl.name + "." + param.name, named);
      }
      if (param.kind == ParamKind::choice && param.choices.empty())
        fault(fmt::format("{}.{}: a choice without choices", decl.name, param.name));
    }
    for (const auto& name : decl.reply.records)
      if (!table.record(name)) fault(fmt::format("the reply of {}: no record {}", decl.name, name));
    // Each record that the action reaches has to be in its list, since writeAction() prints
    // records from that list and a link to one left out could lead nowhere. The reverse is not
    // checked: a listed record that nothing uses passes.
    for (const auto& name : reached(std::move(named)))
      if (std::ranges::find(decl.reply.records, name) == decl.reply.records.end())
        fault(fmt::format("{} uses the record {} but its reply's records do not list it", decl.name,
                          name));
    // The kind is compared by name, so kinds that share a name count as one here.
    for (const auto& error : declaredErrors(decl))
      if (!kinds.contains(std::string(errorKindName(error.kind))))
        fault(
            fmt::format("{}: the error \"{}\" has a kind no reply carries", decl.name, error.text));
  }

  for (const auto& route : table.routes()) {
    if (route.decl.method != "GET" && route.decl.method != "POST" && route.decl.method != "DELETE")
      fault(fmt::format("route {}: the method \"{}\"", route.decl.path, route.decl.method));
    // The declared path parameters must agree with the path in number, order and name, and each
    // must be required. For "/sessions/{name}" that means exactly one, called name.
    auto variables = pathVariables(route.decl.path);
    bool declared = variables.size() == route.decl.pathParams.size();
    // The loop condition contains the result, so it stops at the first mismatch, and it never
    // starts when the counts differ, which keeps the index inside both lists.
    for (size_t i = 0; declared && i < variables.size(); ++i)
      declared = variables[i] == route.decl.pathParams[i].name && route.decl.pathParams[i].required;
    if (!declared)
      fault(
          fmt::format("route {} {}: its path parameters are not its path's {{name}} segments, "
                      "each required, in order",
                      route.decl.method, route.decl.path));
    for (const auto& response : route.decl.responses) {
      std::set<std::string, std::less<>> named;
      if (!response.data.empty())
        recordsNamed(table, response.data, "route " + route.decl.path, named);
    }
  }
}

// ---- docs/actions.md -----------------------------------------------------------------------

namespace {

// GitHub's anchor of a heading.
std::string slug(std::string_view heading) {
  // Links made here have to match the anchors the headings get. "Error kinds" becomes
  // "error-kinds"; quotes, slashes and other punctuation are dropped without leaving a dash.
  std::string out;
  for (char c : heading) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_')
      out += static_cast<char>(std::tolower(u));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// Text for one cell of a markdown table.
std::string cell(std::string_view text) {
  // A bare bar would start a new cell and a line break would end the row, so the one is escaped
  // and the other becomes a blank.
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else
      out += c == '\n' ? ' ' : c;
  }
  return out;
}

bool mentions(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The Type column: the unit joins it unless the description already says it.
std::string paramTypeCell(const ParamDecl& param) {
  // The two JSON kinds read "JSON text" in this column, while actions.json calls the same
  // parameters "json".
  std::string type = isJson(param.kind) ? "JSON text" : std::string(wireType(param.kind));
  bool said = false;
  switch (param.unit) {
    case Unit::seconds:
      said = mentions(param.description, "second");
      break;
    case Unit::milliseconds:
      said = mentions(param.description, "millisecond") || mentions(param.description, " ms");
      break;
    case Unit::pixels:
      said = mentions(param.description, "pixel");
      break;
    case Unit::none:
      said = true;
      break;
  }
  if (!said) type += fmt::format(" ({})", unitName(param.unit));
  return type;
}

// `forAction`: an action's empty `tab` means the current tab; a route has no current tab.
std::string paramDefaultCell(const ParamDecl& param, bool forAction) {
  // Required is tested before the default, so a default declared on a required parameter is not
  // shown. The dash at the end means that nothing is put in for a missing value.
  if (param.required && !param.alternative.empty())
    return fmt::format("required, or `{}`", param.alternative);
  if (param.required) return "required";
  if (!param.defaultValue.empty()) return fmt::format("`{}`", param.defaultValue);
  if (param.name == "tab" && forAction) return "current tab";
  return "—";
}

// The Meaning column: the description, and what it leaves out of the declaration (the
// choices, the texts of a missing or unparsable value).
std::string paramMeaningCell(const ParamDecl& param) {
  std::string meaning = param.description;
  // The first part added to an empty description gets no separator, so the cell never starts with
  // a semicolon.
  auto add = [&](std::string part) { meaning += (meaning.empty() ? "" : "; ") + part; };
  if (param.kind == ParamKind::choice &&
      !std::ranges::all_of(param.choices, [&](const std::string& c) {
        // A choice counts as mentioned only inside double quotes. If a single one is not, the
        // whole list is added, the mentioned ones included.
        return mentions(meaning, "\"" + c + "\"");
      })) {
    // Three choices a, b and c give: one of "a", "b" or "c". The first index is tested before the
    // last, so a single choice gets neither comma nor "or".
    std::string list;
    for (size_t i = 0; i < param.choices.size(); ++i)
      list += fmt::format("{}\"{}\"",
                          i == 0                          ? ""
                          : i + 1 == param.choices.size() ? " or "
                                                          : ", ",
                          param.choices[i]);
    add("one of " + list);
  }
  if (!param.missing.empty() && !mentions(meaning, param.missing))
    add(fmt::format("missing or empty: `{}`", param.missing));
  if (!param.invalid.empty() && !mentions(meaning, param.invalid))
    add(fmt::format("not a number: `{}`", param.invalid));
  // Escaped once, at the end, so that bars in the added choices and error texts are covered as
  // well.
  return cell(meaning);
}

void writeParamTable(std::string& out, const std::vector<ParamDecl>& params, bool forAction) {
  // Writes no blank line after the table; each caller adds it, and without it the following text
  // would be read as part of the table.
  out += "| Parameter | Type | Default | Meaning |\n|---|---|---|---|\n";
  for (const auto& param : params)
    out += fmt::format("| `{}` | {} | {} | {} |\n", param.name, paramTypeCell(param),
                       paramDefaultCell(param, forAction), paramMeaningCell(param));
}

void writeRecord(std::string& out, const RecordDecl& record) {
  out += fmt::format("#### Record `{}`\n\n", record.name);
  if (!record.description.empty()) out += record.description + "\n\n";
  out += "| Key | Type | Left out when empty | Meaning |\n|---|---|---|---|\n";
  for (const auto& field : record.fields)
    out += fmt::format("| `{}` | {} | {} | {} |\n", field.key, typeMarkdown(field.type),
                       field.omittedWhenEmpty ? "yes" : "no", cell(field.description));
  out += "\n";
}

std::string errorLine(const ErrorDecl& error) {
  std::string line = fmt::format("- `{}`", error.text);
  if (!error.note.empty()) {
    // A note that continues the sentence (", among them:") follows the text directly.
    char first = error.note.front();
    if (first != ',' && first != ';' && first != ':' && first != '.') line += ' ';
    line += error.note;
  }
  // A command's error names its kind (X-Brovik-Error-Kind); an item's has no header.
  if (!error.perItem) line += fmt::format(" — `{}`", errorKindName(error.kind));
  return line + "\n";
}

// The set is shared by all actions of the document. A record is printed under the first action
// that lists it and only linked to from later ones, which also keeps its anchor unique.
void writeAction(std::string& out, const ActionTable& table, const ActionDecl& action,
                 std::set<std::string, std::less<>>& printed) {
  out += fmt::format("### `{}`\n\n", action.name);
  const std::string& description = action.description.empty() ? action.summary : action.description;
  if (!description.empty()) out += description + "\n\n";
  if (auto line = tabLine(action.tab); !line.empty()) out += fmt::format("**Tab:** {}\n\n", line);
  if (action.params.empty())
    out += "No parameters.\n";
  else
    writeParamTable(out, action.params, true);
  out += "\n";
  out += fmt::format("**Reply `data`:** {}\n\n", replyNote(action.reply));
  // The lookup cannot fail, as validateReference() has checked each listed record. The insertion
  // tells whether this is the first time the name comes up.
  for (const auto& name : action.reply.records)
    if (printed.insert(name).second) writeRecord(out, *table.record(name));
  if (!action.example.empty())
    out += fmt::format("**Example.**\n\n```sh\n{}\n```\n\n", action.example);

  // The two kinds of error are gathered in one pass but printed as separate lists, because an
  // error of an item leaves the command itself successful.
  std::string errors, perItem;
  for (const auto& error : declaredErrors(action))
    (error.perItem ? perItem : errors) += errorLine(error);
  // The heading is written even when all errors are per item, so the second list still stands
  // under it.
  if (!errors.empty() || !perItem.empty())
    out += "**Errors**, each with the kind its reply names in `X-Brovik-Error-Kind`.\n\n" + errors +
           "\n";
  if (!perItem.empty())
    out += "Recorded per item in the reply (the command itself succeeds):\n\n" + perItem + "\n";
}

// "a, b and c" (`last` "and"), "a or b" (`last` "or").
std::string wordList(const std::vector<std::string>& items, std::string_view last) {
  // The joiner depends on the position: nothing before the first item, the word before the last
  // and a comma elsewhere. One item comes back as it is, and no items give an empty text.
  std::string list;
  for (size_t i = 0; i < items.size(); ++i)
    list += (i == 0 ? "" : i + 1 == items.size() ? fmt::format(" {} ", last) : ", ") + items[i];
  return list;
}

// Spells out 0 to 10 and uses digits from 11 on. Zero reads "no", as in "no endpoints".
std::string numberWord(size_t n) {
  constexpr std::string_view words[] = {"no",  "one",   "two",   "three", "four", "five",
                                        "six", "seven", "eight", "nine",  "ten"};
  return n < std::size(words) ? std::string(words[n]) : std::to_string(n);
}

// "five endpoints of its own: `/status`, ... and `/openapi.json`"; a path with routes for several
// methods counts once.
std::string endpointsPhrase(const ActionTable& table) {
  // Compares the text already in code quotes, so a path with both GET and POST is found the second
  // time and not added again. Without any path the phrase ends after "of its own", with no colon.
  std::vector<std::string> paths;
  for (const auto& route : table.routes()) {
    std::string path = fmt::format("`{}`", route.decl.path);
    if (route.decl.path != kCommandPath && std::ranges::find(paths, path) == paths.end())
      paths.push_back(path);
  }
  std::string list = wordList(paths, "and");
  return fmt::format("{} endpoint{} of its own{}{}", numberWord(paths.size()),
                     paths.size() == 1 ? "" : "s", paths.empty() ? "" : ": ", list);
}

// The Body column of a route's status table.
std::string responseBody(const ActionTable& table, const ResponseDecl& response) {
  // The order of the tests matters: JSON, then event stream, then everything that is not text as a
  // file. Only plain text is left for the splitting at the end.
  if (isJsonBody(response)) {
    std::string body =
        response.envelope
            ? (table.record("Response") ? "a [`Response`](#record-response)" : "a `Response`")
            : "a JSON document";
    // The type "any" adds nothing, since it would say no more than the words before it.
    if (!response.data.empty() && response.data != "any")
      body += (response.envelope ? " whose `data` is " : ": ") + typePhrase(response.data);
    return body;
  }
  if (isEventStream(response))
    return "Server-Sent Events (`text/event-stream`), each `data:` line " +
           typePhrase(response.data);
  if (!isText(response)) return fmt::format("the file (`{}`)", response.contentType);
  // A text reply's description is its text, alternatives separated by " | ".
  std::string body;
  std::string_view rest = response.description;
  while (true) {
    // "Forbidden origin | Forbidden host" becomes two quoted texts joined by "or". When no
    // separator is left, the search result serves as the length and takes the whole rest.
    size_t bar = rest.find(" | ");
    body += fmt::format("`{}`", rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    body += " or ";
    // Skips the separator too, which is three characters long.
    rest.remove_prefix(bar + 3);
  }
  return body;
}

// "POST, GET or DELETE": the methods the routes of the path answer.
std::string methodsOf(const ActionTable& table, const std::string& path) {
  std::vector<std::string> methods;
  for (const auto& route : table.routes())
    if (route.decl.path == path) methods.push_back(route.decl.method);
  return wordList(methods, "or");
}

std::string responseWhen(const ActionTable& table, const RouteDecl& route,
                         const ResponseDecl& response) {
  // The declared condition comes first. For JSON, streams and files the description goes here, but
  // a text reply already shows it in the Body column, so only 403 and 405 get a standard remark
  // and the rest stay empty.
  if (!response.when.empty()) return cell(response.when);
  if (isJsonBody(response) || !isText(response)) return cell(response.description);
  if (response.status == 403) return "see [Refused requests](#refused-requests)";
  if (response.status == 405) return "any method but " + methodsOf(table, route.path);
  return "";
}

// Each optional part is left out together with its heading when the route does not declare it. The
// status table is always there, because routeResponses() adds 403 and 405 at least.
void writeRoute(std::string& out, const ActionTable& table, const RouteDecl& route) {
  out += fmt::format("### `{} {}`\n\n", route.method, route.path);
  const std::string& description = route.description.empty() ? route.summary : route.description;
  if (!description.empty()) out += description + "\n\n";
  if (!route.pathParams.empty()) {
    out += "Path parameters:\n\n";
    writeParamTable(out, route.pathParams, false);
    out += "\n";
  }
  if (!route.query.empty()) {
    out += "Query parameters:\n\n";
    writeParamTable(out, route.query, false);
    out += "\n";
  }
  if (!route.headers.empty()) {
    out += "Request headers:\n\n| Header | Meaning |\n|---|---|\n";
    for (const auto& header : route.headers)
      out += fmt::format("| `{}` | {} |\n", header.name, cell(header.description));
    out += "\n";
  }
  if (!route.body.empty()) {
    out += "**Request body**";
    if (!route.bodyType.empty()) out += fmt::format(" (`{}`)", route.bodyType);
    out += ": " + route.body + "\n\n";
  }
  out += "| Status | Body | When |\n|---|---|---|\n";
  for (const auto& response : routeResponses(route))
    out += fmt::format("| {} | {} | {} |\n", response.status, responseBody(table, response),
                       responseWhen(table, route, response));
  out += "\n";
}

void writeErrorKinds(std::string& out, const std::vector<const Action*>& actions) {
  out += "## Error kinds\n\n" + std::string(reference_text::kErrorKindsIntro) + "\n\n";
  out += "| Kind | What produces it |\n|---|---|\n";
  for (const auto& kind : reference_text::kErrorKinds)
    out += fmt::format("| `{}` | {} |\n", errorKindName(kind.kind), kind.what);
  // Built before its heading, so that the second table can be left out entirely when no action
  // lists an error.
  std::string rows;
  for (const auto& name : errorKindNames()) {
    std::string list;
    for (const Action* action : actions)
      if (std::ranges::any_of(declaredErrors(action->decl), [&](const ErrorDecl& e) {
            // Errors of an item are skipped, since only a failed command names its kind in the
            // header.
            return !e.perItem && errorKindName(e.kind) == name;
          }))
        list += fmt::format("{}[`{}`](#{})", list.empty() ? "" : ", ", action->decl.name,
                            slug(action->decl.name));
    if (!list.empty()) rows += fmt::format("| `{}` | {} |\n", name, list);
  }
  if (!rows.empty())
    out += "\n" + std::string(reference_text::kErrorKindsByAction) +
           "\n\n| Kind | Actions that list it |\n|---|---|\n" + rows;
  out += "\n" + std::string(reference_text::kErrorKindsEnd) + "\n\n";
}

}  // namespace

// Puts the parts together in the order of the contents list. That list is written by hand apart
// from the areas, so a new section or a changed heading needs its link changed here too.
std::string actionsMarkdown(const ActionTable& table) {
  validateReference(table);
  const std::vector<const Action*> actions = actionsByArea(table);
  auto inArea = [&](const AreaDecl& area) {
    std::vector<const ActionDecl*> decls;
    for (const Action* action : actions)
      if (action->decl.area == area.key) decls.push_back(&action->decl);
    return decls;
  };

  std::string out = "# brovikd actions\n\n";
  // The format text is checked only when this runs, so a placeholder in it that is neither actions
  // nor endpoints throws while the document is being made.
  out += fmt::format(fmt::runtime(reference_text::kIntro), fmt::arg("actions", actions.size()),
                     fmt::arg("endpoints", endpointsPhrase(table)));
  out += "\n\n## Contents\n\n- [Calling an action](#calling-an-action)\n- Actions by area\n";
  for (const auto& area : table.areas()) {
    auto decls = inArea(area);
    // Areas without actions are skipped here and in the loop that writes the sections, so the
    // contents never link to a section that is not there.
    if (decls.empty()) continue;
    out += fmt::format("  - [{}](#{}):", area.title, slug(area.title));
    for (size_t i = 0; i < decls.size(); ++i)
      out += fmt::format("{} [`{}`](#{})", i == 0 ? "" : ",", decls[i]->name, slug(decls[i]->name));
    out += "\n";
  }
  out +=
      "- [Error kinds](#error-kinds)\n- [Endpoints](#endpoints)\n"
      "- [Rules users trip over](#rules-users-trip-over)\n"
      "- [Bounds and safeguards](#bounds-and-safeguards)\n\n";
  out += std::string(reference_text::kCalling) + "\n\n";

  // Lives until the end of the document: the actions fill it, and the loop after the endpoints
  // uses it to find the records still to print.
  std::set<std::string, std::less<>> printed;
  for (const auto& area : table.areas()) {
    auto decls = inArea(area);
    if (decls.empty()) continue;
    out += fmt::format("## {}\n\n", area.title);
    if (!area.description.empty()) out += area.description + "\n\n";
    for (const ActionDecl* decl : decls) writeAction(out, table, *decl, printed);
  }

  writeErrorKinds(out, actions);

  out += "## Endpoints\n\n" + std::string(reference_text::kEndpointsIntro) + "\n\n";
  // Follows the order in which the table holds the routes; nothing sorts them.
  for (const auto& route : table.routes()) writeRoute(out, table, route.decl);
  out += std::string(reference_text::kRefusedRequests) + "\n\n";
  // The records no action's section showed: those of the routes' replies.
  for (const auto& record : table.records())
    if (printed.insert(record.name).second) writeRecord(out, record);

  out += std::string(reference_text::kRules) + "\n\n" + std::string(reference_text::kBounds) + "\n";
  return out;
}

// ---- docs/actions.json ---------------------------------------------------------------------

namespace {

// Explains in words the keys that paramJson(), actionJson() and actionsJson() write. Nothing ties
// the two together, so a key that is added, renamed or given another meaning there has to be
// described here as well.
json::object conventions() {
  return {
      {"parameters",
       "Every parameter value is a JSON string; a missing key reads as \"\". Parameters not "
       "listed for an action are ignored."},
      {"kind",
       "How the action reads the text: text (as sent, never trimmed), integer, decimal, flag, "
       "choice (one of \"choices\", matched exactly), json-list or json-object (a JSON "
       "document in the string; json_type gives its shape). \"type\" is the older name: "
       "string for text and choice, integer, number for decimal, boolean for flag, json."},
      {"integer",
       "Base-10 with an optional sign. With a default: a missing, empty, unparsable or below-1 "
       "value gives the default. Required integers (required true) accept negative values and "
       "fail with invalid_error when they do not parse."},
      {"boolean",
       "With default \"false\": true only for the exact text \"true\". With default \"true\": "
       "false only for the exact text \"false\"."},
      {"number", "A decimal floating-point number."},
      {"json",
       "A JSON document sent as a string and parsed by the action; json_type gives its shape."},
      {"unit",
       "seconds, milliseconds or pixels (CSS pixels): what a number counts, when it counts "
       "something."},
      {"default",
       "The value used when the parameter is missing or empty (for integers also when "
       "unparsable or below 1); null when nothing is substituted."},
      {"required",
       "The action cannot do without the parameter. With missing_error it checks the "
       "parameter before any other work and fails with that text when it is empty or missing; "
       "without, the action's own steps fail on an empty value."},
      {"alternative",
       "A parameter that may stand in for this one (a `ref` for a `selector`): at most one of "
       "the two is given; a required parameter is satisfied by either."},
      {"tab",
       "How the action resolves `tab`: makes-current (the tab, registered if the browser has "
       "it, becomes the current tab; its iframe context is used), registered-only (only tabs "
       "the daemon has registered; the current tab is not changed; the iframe context is "
       "used), registers (switch-iframe: registers the tab without making it current), id-only "
       "(uses the ID, or the current tab, without looking the tab up), none (no tab is "
       "involved)."},
      {"action_records",
       "An action's \"records\" lists every record its reply or its JSON parameters use, "
       "nested ones included."},
      {"types",
       "string, integer, number, boolean, any, list<T>, map<string,T>, or the name of a "
       "record in \"records\"; a reply may also be \"none\" (no data key)."},
      {"records",
       "Keys are written in the order listed. omitted_when_empty: the key is left out when its "
       "value is \"\", false, 0, an empty list or an empty map. Maps (map<...>) are written "
       "with their keys sorted."},
      {"errors",
       "Error texts as they appear in \"error\"; <name> marks a part filled in, <cause> the "
       "underlying reason. kind: the X-Brovik-Error-Kind header of the failed reply (see "
       "\"error_kinds\"). per_item: recorded in the item's entry of the reply, not as the "
       "command's error."},
      {"markdown",
       "summary, description, reply_note, notes and the endpoints' descriptions are markdown; "
       "example holds shell lines, a curl call and \"# reply\"."},
  };
}

// An empty text becomes null, which tells readers that no value is substituted. A default that is
// itself the empty text can therefore not be told from none.
json::value orNull(const std::string& text) {
  return text.empty() ? json::value(nullptr) : json::value(text);
}

// Boost.JSON objects keep the order of insertion, so the order of these statements is the order of
// the keys in the file. The name, type, kind, default, required and description are in every
// entry; the others appear only when they are declared.
json::object paramJson(const ParamDecl& param) {
  json::object out{{"name", param.name},
                   {"type", wireType(param.kind)},
                   {"kind", kindName(param.kind)},
                   {"default", orNull(param.defaultValue)},
                   {"required", param.required}};
  if (!param.alternative.empty()) out["alternative"] = param.alternative;
  if (!param.missing.empty()) out["missing_error"] = param.missing;
  if (!param.invalid.empty()) out["invalid_error"] = param.invalid;
  if (isJson(param.kind)) out["json_type"] = param.shape;
  if (param.unit != Unit::none) out["unit"] = unitName(param.unit);
  if (!param.choices.empty()) out["choices"] = json::value_from(param.choices);
  out["description"] = param.description;
  return out;
}

// Unlike a parameter, an action has all its keys each time, with an empty text or list where
// nothing is declared. Only the note of an error is optional.
json::object actionJson(const ActionDecl& action) {
  json::array params, errors;
  for (const auto& param : action.params) params.push_back(paramJson(param));
  for (const auto& error : declaredErrors(action)) {
    json::object e{
        {"text", error.text}, {"kind", errorKindName(error.kind)}, {"per_item", error.perItem}};
    if (!error.note.empty()) e["note"] = error.note;
    errors.push_back(std::move(e));
  }
  return {{"name", action.name},
          {"area", action.area},
          {"summary", action.summary},
          {"description", action.description},
          {"tab", tabName(action.tab)},
          {"parameters", std::move(params)},
          {"reply", action.reply.type},
          {"reply_note", replyNote(action.reply)},
          {"records", json::value_from(action.reply.records)},
          {"errors", std::move(errors)},
          {"example", action.example}};
}

json::object routeJson(const RouteDecl& route) {
  // The query entries are built in full here but go into the result only if there are any.
  json::array query, responses;
  json::object statuses;
  for (const auto& param : route.query) query.push_back(paramJson(param));
  std::optional<ResponseDecl> answer;  // the first 200
  for (const auto& response : routeResponses(route)) {
    // routeResponses() keeps the declared order within a status, so this is the first 200 as
    // declared. It stands for the route in the short "reply" and "data" keys.
    if (response.status == 200 && !answer) answer = response;
    std::string key = std::to_string(response.status);
    // The object has one text per status, so two answers with 400 are joined as "first | second".
    // The "responses" list keeps them apart, each with its own content type.
    if (auto* seen = statuses.if_contains(key))
      *seen = std::string(seen->as_string()) + " | " + response.description;
    else
      statuses[key] = response.description;
    json::object r{{"status", response.status},
                   {"description", response.description},
                   {"content_type", response.contentType}};
    if (!response.data.empty()) r["data"] = response.data;
    // Written only when false; a JSON answer without the key uses the usual wrapper.
    if (isJsonBody(response) && !response.envelope) r["envelope"] = false;
    if (!response.when.empty()) r["when"] = response.when;
    responses.push_back(std::move(r));
  }
  json::object out{{"path", route.path},
                   {"method", route.method},
                   {"summary", route.summary},
                   {"description", route.description}};
  if (!route.pathParams.empty()) {
    json::array params;
    for (const auto& param : route.pathParams) params.push_back(paramJson(param));
    out["path_parameters"] = std::move(params);
  }
  if (!route.query.empty()) {
    // The names alone go under "query" and the full entries under "query_parameters", both in the
    // same order.
    json::array names;
    for (const auto& param : route.query) names.push_back(json::string(param.name));
    out["query"] = std::move(names);
    out["query_parameters"] = std::move(query);
  }
  if (!route.headers.empty()) {
    json::array headers;
    for (const auto& header : route.headers)
      headers.push_back(json::object{{"name", header.name}, {"description", header.description}});
    out["headers"] = std::move(headers);
  }
  if (!route.body.empty()) out["body"] = route.body;
  if (!route.bodyType.empty()) out["body_type"] = route.bodyType;
  // A route that declares no 200 gets neither "reply" nor "data".
  if (answer) {
    if (isJsonBody(*answer) && answer->envelope)
      out["reply"] = "Response";
    else
      out["reply"] = fmt::format("the body ({})", answer->contentType);
    if (!answer->data.empty()) out["data"] = answer->data;
  }
  out["statuses"] = std::move(statuses);
  out["responses"] = std::move(responses);
  return out;
}

}  // namespace

// Checks the table, builds each part and lets prettyJson() write the result. Nothing sorts the
// keys, so the output changes only when the declarations or this code do, and moving an entry in
// the final list moves it in the file.
std::string actionsJson(const ActionTable& table) {
  validateReference(table);
  json::array areas, actions, kinds;
  for (const auto& area : table.areas())
    areas.push_back(
        json::object{{"key", area.key}, {"title", area.title}, {"description", area.description}});
  for (const Action* action : actionsByArea(table)) actions.push_back(actionJson(action->decl));
  // The fields and the descriptions of the records are two objects with the same keys, so that the
  // first maps a name directly to its list of fields.
  json::object records, recordDescriptions;
  for (const auto& record : table.records()) {
    json::array fields;
    for (const auto& field : record.fields)
      fields.push_back(json::object{{"key", field.key},
                                    {"type", field.type},
                                    {"omitted_when_empty", field.omittedWhenEmpty},
                                    {"description", field.description}});
    records[record.name] = std::move(fields);
    recordDescriptions[record.name] = record.description;
  }
  for (const auto& kind : reference_text::kErrorKinds)
    kinds.push_back(json::object{{"kind", errorKindName(kind.kind)}, {"description", kind.what}});
  json::array endpoints;
  for (const auto& route : table.routes()) endpoints.push_back(routeJson(route.decl));
  json::object document{{"about", kAbout},
                        {"version", kVersion},
                        {"conventions", conventions()},
                        {"areas", std::move(areas)},
                        {"actions", std::move(actions)},
                        {"records", std::move(records)},
                        {"record_descriptions", std::move(recordDescriptions)},
                        {"error_kinds", std::move(kinds)},
                        {"endpoints", std::move(endpoints)}};
  return prettyJson(document);
}

// ---- OpenAPI -------------------------------------------------------------------------------

namespace {

// Actions and records share one map of schemas. The underscore keeps them apart, because a record
// name that a type can refer to has only letters and digits.
std::string commandSchemaName(std::string_view action) { return fmt::format("Command_{}", action); }
std::string replySchemaName(std::string_view action) { return fmt::format("Reply_{}", action); }
std::string schemaRef(std::string_view name) {
  return fmt::format("#/components/schemas/{}", name);
}

// A parameter's value: always a JSON string; the kind says how the action reads it.
json::object paramSchema(const ParamDecl& param) {
  // The type is string even for numbers and flags, as this is how a value is sent. A default is
  // therefore written as text too.
  json::object schema{{"type", "string"}};
  if (!param.description.empty()) schema["description"] = param.description;
  if (!param.defaultValue.empty()) schema["default"] = param.defaultValue;
  // The enumeration would reject an empty text, so a choice without a default really has to be one
  // of the listed values when it is present.
  if (param.kind == ParamKind::choice) {
    json::array values(param.choices.begin(), param.choices.end());
    // A defaulted choice also takes the empty text, read as the default.
    if (!param.defaultValue.empty()) values.push_back("");
    schema["enum"] = std::move(values);
  }
  // The value stays a string for the schema; the two content keys tell what JSON is inside it.
  if (isJson(param.kind)) {
    schema["contentMediaType"] = "application/json";
    schema["contentSchema"] = typeSchema(param.shape);
  }
  // Keys starting with "x-" are extensions, which tools that do not know them may ignore.
  schema["x-brovik-kind"] = kindName(param.kind);
  if (param.unit != Unit::none) schema["x-brovik-unit"] = unitName(param.unit);
  return schema;
}

// Turns the rules between parameters into schema rules: plain required ones are listed by name,
// and those with an alternative become pairs that are checked on their own.
json::object commandSchema(const ActionDecl& action) {
  json::object properties;
  json::array required;
  // A parameter with an alternative: never both, and one of the two when it is required.
  json::array pairs;
  bool needed = false;  // some parameter is required
  for (const auto& param : action.params) {
    needed = needed || param.required;
    properties[param.name] = paramSchema(param);
    // A required parameter with an alternative is not listed here, because that would reject a
    // call that gives the alternative instead.
    if (param.required && param.alternative.empty()) required.push_back(json::string(param.name));
    if (param.alternative.empty()) continue;
    json::array both{json::string(param.name), json::string(param.alternative)};
    // For a required selector with the alternative ref, each branch asks for one of them. Giving
    // neither matches no branch and giving both matches two, so just one of them passes. For an
    // optional pair only giving both is refused.
    if (param.required)
      pairs.push_back(
          json::object{{"oneOf", json::array{json::object{{"required", json::array{both[0]}}},
                                             json::object{{"required", json::array{both[1]}}}}}});
    else
      pairs.push_back(json::object{{"not", json::object{{"required", std::move(both)}}}});
  }
  json::object params{{"type", "object"}, {"properties", std::move(properties)}};
  // A single pair is merged into the schema itself. Several would overwrite each other there, as
  // they use the same key, so they go into a list in which each must hold.
  if (pairs.size() == 1)
    for (auto& [key, value] : pairs[0].as_object()) params[key] = std::move(value);
  else if (!pairs.empty())
    params["allOf"] = std::move(pairs);
  json::array top{"action"};
  if (!required.empty()) params["required"] = std::move(required);
  // The whole "params" object may be left out of a command when none of its parameters is
  // required.
  if (needed) top.push_back("params");
  json::object schema{{"title", action.name}};
  if (!action.summary.empty()) schema["description"] = action.summary;
  schema["type"] = "object";
  schema["required"] = std::move(top);
  schema["properties"] =
      json::object{{"action", json::object{{"const", action.name}}}, {"params", std::move(params)}};
  schema["x-brovik-tab"] = tabName(action.tab);
  return schema;
}

// The Response record with `data` of `type` ("none": no data; "" or "any": any value).
json::object envelopeSchema(std::string_view type) {
  // No other keys are allowed in the object, so with "none" a reply that carries data does not
  // match. The data is not required at this point, since a failed reply may lack it.
  json::object properties{{"success", json::object{{"type", "boolean"}}}};
  if (type != "none") properties["data"] = typeSchema(type.empty() ? "any" : type);
  properties["error"] = json::object{{"type", "string"}};
  return {{"type", "object"},
          {"required", json::array{"success"}},
          {"properties", std::move(properties)},
          {"additionalProperties", false}};
}

json::object replySchema(const ActionDecl& action) {
  const std::string& type = action.reply.type;
  json::object schema{{"title", "the reply of " + action.name}};
  schema["description"] = replyNote(action.reply);
  // Copied after the title and the description so that these two come first in the output.
  for (auto& [key, value] : envelopeSchema(type)) schema[key] = value;
  // A success carries the declared data; a failure always says why.
  schema["if"] =
      json::object{{"properties", json::object{{"success", json::object{{"const", true}}}}}};
  // With "none" there is nothing to ask of a successful reply, so only the branch for failures is
  // written.
  if (type != "none") schema["then"] = json::object{{"required", json::array{"data"}}};
  schema["else"] = json::object{{"required", json::array{"error"}}};
  json::array errors;
  for (const auto& error : declaredErrors(action))
    errors.push_back(json::object{
        {"text", error.text}, {"kind", errorKindName(error.kind)}, {"per_item", error.perItem}});
  schema["x-brovik-errors"] = std::move(errors);
  return schema;
}

// A key that is left out when empty cannot be required. All others are, and unknown keys are
// refused, so a record with a new key matches only after its declaration has it too.
json::object recordSchema(const RecordDecl& record) {
  json::object properties;
  json::array required;
  for (const auto& field : record.fields) {
    json::object property = typeSchema(field.type);
    // For a record type this puts a description beside the reference. OpenAPI 3.1 allows that,
    // whereas 3.0 ignores whatever stands next to a reference.
    if (!field.description.empty()) property["description"] = field.description;
    properties[field.key] = std::move(property);
    if (!field.omittedWhenEmpty) required.push_back(json::string(field.key));
  }
  json::object schema;
  if (!record.description.empty()) schema["description"] = record.description;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

// Each command schema fixes "action" to its own name, so at most one of them can match. The
// discriminator maps the name straight to the schema, which spares tools from trying them all.
json::object commandBody(const std::vector<const Action*>& actions) {
  json::array oneOf;
  json::object mapping;
  for (const Action* action : actions) {
    std::string ref = schemaRef(commandSchemaName(action->decl.name));
    oneOf.push_back(json::object{{"$ref", ref}});
    mapping[action->decl.name] = ref;
  }
  return {
      {"oneOf", std::move(oneOf)},
      {"discriminator", json::object{{"propertyName", "action"}, {"mapping", std::move(mapping)}}}};
}

// Uses anyOf because replies do not name their action: two actions with the same reply type both
// match, and oneOf would refuse that.
json::object commandReply(const std::vector<const Action*>& actions) {
  json::array anyOf;
  for (const Action* action : actions)
    anyOf.push_back(json::object{{"$ref", schemaRef(replySchemaName(action->decl.name))}});
  return {{"anyOf", std::move(anyOf)}};
}

json::object responseContent(const ResponseDecl& response) {
  // With the wrapper the declared type describes the "data" key, without it the whole body. An
  // empty type means any value in both cases.
  if (isJsonBody(response))
    return {{"schema", response.envelope
                           ? envelopeSchema(response.data)
                           : typeSchema(response.data.empty() ? "any" : response.data)}};
  if (isText(response)) return {{"schema", json::object{{"type", "string"}}}};
  // The body is text; each event's `data:` line is one record (OpenAPI 3.2's itemSchema, as an
  // extension here).
  if (isEventStream(response))
    return {{"schema", json::object{{"type", "string"}}},
            {"x-itemSchema", typeSchema(response.data)}};
  return {};  // a file's bytes
}

// "Invalid request body: an empty body, not JSON, ..."
std::string responseDescription(const ResponseDecl& response) {
  std::string text = response.description.empty() ? "the answer" : response.description;
  if (!response.when.empty()) text += ": " + response.when;
  return text;
}

json::object operation(const RouteDecl& route, const std::vector<const Action*>& actions) {
  const bool command = route.path == kCommandPath;
  json::object op;
  // "post-command", "get-openapi-json"
  std::string id = methodLower(route.method);
  // Letters and digits are kept in lower case, and a run of other characters becomes one dash. For
  // DELETE and "/sessions/{name}" the slash and the brace after "sessions" give a single dash, and
  // the last brace leaves "delete-sessions-name-" before the final dash is removed.
  for (char c : route.path)
    if (std::isalnum(static_cast<unsigned char>(c)))
      id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (id.back() != '-')
      id += '-';
  if (id.back() == '-') id.pop_back();  // "/sessions/{name}" ends in a brace
  op["operationId"] = id;
  if (!route.summary.empty()) op["summary"] = route.summary;
  std::string description = route.description;
  if (command)
    description +=
        "\n\nThe request body is one of the `Command_<action>` schemas, the reply one of the "
        "`Reply_<action>` schemas; each reply schema lists its action's errors, with their "
        "kinds, in `x-brovik-errors`.";
  if (!description.empty()) op["description"] = description;
  if (!route.pathParams.empty() || !route.query.empty() || !route.headers.empty()) {
    json::array parameters;
    // Path and query parameters share this form. Headers are written separately, as they have only
    // a name and a description and are never required.
    auto add = [&](const ParamDecl& param, std::string_view in) {
      json::object p{{"name", param.name}, {"in", in}, {"required", param.required}};
      if (!param.description.empty()) p["description"] = param.description;
      p["schema"] = paramSchema(param);
      parameters.push_back(std::move(p));
    };
    for (const auto& param : route.pathParams) add(param, "path");
    for (const auto& param : route.query) add(param, "query");
    for (const auto& header : route.headers)
      parameters.push_back(json::object{{"name", header.name},
                                        {"in", "header"},
                                        {"required", false},
                                        {"description", header.description},
                                        {"schema", json::object{{"type", "string"}}}});
    op["parameters"] = std::move(parameters);
  }
  // Depends on the content type and not on the description, because the content type is the key
  // that the body's schema goes under.
  if (!route.bodyType.empty()) {
    json::object media;
    // Only the command route has a schema for its body; for the others the media type stands
    // alone.
    if (command) media["schema"] = commandBody(actions);
    json::object body{{"required", true}};
    if (!route.body.empty()) body["description"] = route.body;
    body["content"] = json::object{{route.bodyType, std::move(media)}};
    op["requestBody"] = std::move(body);
  }
  json::object responses;
  for (const auto& response : routeResponses(route)) {
    std::string key = std::to_string(response.status);
    // OpenAPI allows one entry per status. Later answers with the same status only add their
    // description, while the headers and the content stay those of the first.
    if (auto* seen = responses.if_contains(key)) {
      auto& earlier = seen->as_object();
      earlier["description"] =
          std::string(earlier["description"].as_string()) + " | " + responseDescription(response);
      continue;
    }
    json::object r{{"description", responseDescription(response)}};
    // A failed command may also be answered with 200, so this entry covers success and failure and
    // names the header that tells them apart.
    if (command && response.status == 200) {
      r["headers"] = json::object{
          {"X-Brovik-Error-Kind",
           json::object{{"description", "On a failed command only: the kind of the failure."},
                        {"schema", json::object{{"type", "string"},
                                                {"enum", json::value_from(errorKindNames())}}}}}};
      r["content"] =
          json::object{{response.contentType, json::object{{"schema", commandReply(actions)}}}};
    } else {
      // Refusals before a handler (and every failed /command reply) name their kind.
      if (response.status == 403 || response.status == 405 || response.namesKind ||
          (command && response.status >= 400))
        r["headers"] = json::object{
            {"X-Brovik-Error-Kind",
             json::object{{"description", "The kind of the refusal."},
                          {"schema", json::object{{"type", "string"},
                                                  {"enum", json::value_from(errorKindNames())}}}}}};
      r["content"] = json::object{{response.contentType, responseContent(response)}};
    }
    responses[key] = std::move(r);
  }
  op["responses"] = std::move(responses);
  return op;
}

}  // namespace

json::object openApiDocument(const ActionTable& table) {
  validateReference(table);
  const std::vector<const Action*> actions = actionsByArea(table);
  json::object paths;
  for (const auto& route : table.routes()) {
    // The lookup creates a null entry for a new path. Only then is it made an object, because
    // doing so again for a second method would wipe out the first.
    json::value& item = paths[route.decl.path];
    if (!item.is_object()) item = json::object();
    item.as_object()[methodLower(route.decl.method)] = operation(route.decl, actions);
  }
  json::object schemas;
  // Records, commands and replies all go into this one map, which is where the references made by
  // typeSchema() and schemaRef() point.
  for (const auto& record : table.records()) schemas[record.name] = recordSchema(record);
  for (const Action* action : actions) {
    schemas[commandSchemaName(action->decl.name)] = commandSchema(action->decl);
    schemas[replySchemaName(action->decl.name)] = replySchema(action->decl);
  }
  return {{"openapi", "3.1.0"},
          {"info", json::object{{"title", "brovikd"},
                                {"version", kVersion},
                                {"description", std::string(kAbout) +
                                                    " Every action is one JSON object posted "
                                                    "to /command; docs/actions.md tells them "
                                                    "in full."}}},
          {"servers", json::array{json::object{{"url", "http://localhost:8989"}}}},
          {"paths", std::move(paths)},
          {"components", json::object{{"schemas", std::move(schemas)}}}};
}

// Adds nothing to the document but its written form, so the object can also be used on its own.
std::string openApiJson(const ActionTable& table) { return prettyJson(openApiDocument(table)); }

// ---- the JSON files' form ------------------------------------------------------------------

namespace {

// Writes one item per line, indented by two blanks a level. An object with key "a" holding the
// list [1] takes five lines: the brace, the key with its bracket, the 1 indented by four, the
// closing bracket by two and the closing brace.
void writePretty(std::string& out, const json::value& value, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  if (value.is_object()) {
    const auto& object = value.get_object();
    // Empty objects and lists stay on one line instead of being split over two.
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : object) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      // Goes through the serializer so that quotes and control characters in a key are escaped.
      out += json::serialize(json::string(key));
      out += ": ";
      writePretty(out, item, depth + 1);
    }
    // The closing brace goes back to the level of the line that opened it, one less than the
    // items.
    newline(depth);
    out += '}';
  } else if (value.is_array()) {
    const auto& array = value.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      writePretty(out, array[i], depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    // Texts, numbers, booleans and null have no inner layout, so the library's own form is used.
    out += json::serialize(value);
  }
}

}  // namespace

// Ends the text with a line break, which writePretty() leaves out because it also writes the inner
// values.
std::string prettyJson(const json::value& value) {
  std::string out;
  writePretty(out, value, 0);
  out += '\n';
  return out;
}

// ---- GET /openapi.json ---------------------------------------------------------------------

namespace {

// Written once, on the first request.
struct OpenApiText {
  std::string text;
};

}  // namespace

void registerReferenceRoutes(ActionTable& table) {
  // The envelope is off because the document is the whole body, without the success and data keys
  // around it.
  table.addRoute(
      {.path = "/openapi.json",
       .method = "GET",
       .summary = "This description of the daemon's HTTP interface.",
       .description = "The OpenAPI 3.1 document of every route and action, the same as "
                      "`docs/openapi.json` of the daemon's version.",
       .responses = {{.status = 200,
                      .description = "the OpenAPI document",
                      .data = "any",
                      .envelope = false}}},
      [](Daemon& daemon, HttpRequest&, HttpResponse& response) {
        // The text is made on a request and not while routes are being registered, as actions and
        // routes added after this one would be missing from it. A fault in the declarations
        // therefore throws from here if no document was built earlier.
        auto document = daemon.moduleState<OpenApiText>([&] {
          return std::make_shared<OpenApiText>(OpenApiText{openApiJson(daemon.actions())});
        });
        response.send(200, "application/json", document->text);
      });
}

}  // namespace brovik

/*
 * Turns the daemon's action table into MCP tools and translates between the two. On the way in, a
 * profile list picks tool names, each declaration becomes a tool record with a JSON schema, and
 * JSON arguments become the string parameters an action takes. On the way out, an action's data or
 * error becomes MCP text content, with snapshots and finds laid out as plain text to read. The
 * functions keep no state besides constant tables built on first use. Schema and argument
 * conversion both ask isActing, so what a tool advertises and what it accepts stay in step.
 */
#include "daemon/mcp/tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <map>

#include "daemon/base/json_writer.h"

namespace brovik::mcp {

namespace json = boost::json;

namespace {

// The profiles an agent picks from; `all` is every action but the reserved ones.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& profiles() {
  // Built once; the order here is the order profileNames reports. A name must match a registered
  // action exactly, since profileTools drops the ones it can't find without an error.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"core", {"open-tab",      "close-tab",       "list-tabs",
                "load-url",      "wait-navigation", "snapshot",
                "find",          "get-element",     "click-element",
                "fill-form",     "select-element",  "check-element",
                "hover",         "drag-and-drop",   "key-combination",
                "special-key",   "screenshot",      "screenshot-element",
                "eval-js",       "console-logs",    "handle-dialog",
                "dialog-policy", "get-dialogs"}},
      {"files", {"upload-file", "bulk-files", "manage-files", "screenshot-enhanced", "print-pdf"}},
      {"forms", {"submit-form", "analyze-form", "interact-multiple", "fill-form-bulk"}},
      {"extract",
       {"get-source", "extract-text", "extract-links", "extract-table", "extract-multiple",
        "get-page-info", "get-viewport-info", "get-performance", "check-content",
        "get-element-attributes", "count-elements", "get-accessibility-tree",
        "get-partial-accessibility-tree", "query-accessibility-tree"}},
      {"state",
       {"switch-iframe", "switch-main", "clear-cookies", "clear-storage", "clear-all-site-data",
        "console-command", "version", "emulate", "reset-emulation", "reload", "go-back",
        "go-forward", "get-cookies", "set-cookies", "delete-cookies", "save-state", "load-state"}},
      {"network",
       {"clear-cache", "disable-cache", "enable-cache", "network-requests", "network-request",
        "wait-network-idle", "har-start", "har-stop", "route-add", "route-list", "route-remove",
        "downloads", "wait-download"}},
      {"input",
       {"right-click", "double-click", "middle-click", "mouse-move", "scroll-wheel",
        "drag-and-drop-coordinates", "drag-and-drop-offset", "modifier-click"}},
  };
  return table;
}

// Characters of the sentence a tool's description adds to its summary, at most.
constexpr size_t kDescriptionChars = 100;
// Characters of a property's description, at most.
constexpr size_t kPropertyChars = 50;

// Up to `limit` characters of `text`, cut after the last sentence or clause that fits.
std::string shortened(std::string_view text, size_t limit) {
  // Text that fits is returned whole, so the cutting below applies only to longer text.
  if (text.size() <= limit) return std::string(text);
  std::string_view head = text.substr(0, limit);
  // The separators are tried in order of strength, so a sentence end wins over a later comma. A
  // cut must lie past a third of the limit, or too little would be left: with a limit of 50, a
  // match at 16 is passed over and one at 17 is taken. Only the full stop is kept; the other marks
  // are dropped.
  for (std::string_view end : {". ", "; ", ": ", ", "}) {
    auto at = head.rfind(end);
    if (at != std::string_view::npos && at > limit / 3)
      return std::string(head.substr(0, at + (end == ". " ? 1 : 0)));
  }
  // With no usable separator the cut falls at the last blank, and inside a word only when there is
  // no blank at all.
  auto blank = head.rfind(' ');
  return std::string(head.substr(0, blank == std::string_view::npos ? limit : blank));
}

// The JSON Schema type name for a kind. A choice is a string here; propertySchema adds its allowed
// values as an enum.
std::string_view schemaType(ParamKind kind) {
  switch (kind) {
    case ParamKind::integer:
      return "integer";
    case ParamKind::decimal:
      return "number";
    case ParamKind::flag:
      return "boolean";
    case ParamKind::jsonList:
      return "array";
    case ParamKind::jsonObject:
      return "object";
    case ParamKind::choice:
    case ParamKind::text:
      break;
  }
  return "string";
}

// The declared default in the property's own type; null when it has none that type reads.
json::value typedDefault(const ParamDecl& param) {
  const std::string& text = param.defaultValue;
  if (text.empty()) return nullptr;
  switch (param.kind) {
    // Parsed rather than copied so that the schema holds a number, not a string. "5" gives 5,
    // while "5.0" parses as a double and so gives null, which leaves the default out.
    case ParamKind::integer: {
      json::error_code ec;
      auto value = json::parse(text, ec);
      return !ec && value.is_int64() ? value : json::value(nullptr);
    }
    case ParamKind::decimal: {
      json::error_code ec;
      auto value = json::parse(text, ec);
      return !ec && value.is_number() ? value : json::value(nullptr);
    }
    // Any non-empty text other than "true" counts as false.
    case ParamKind::flag:
      return text == "true";
    // A list or object default is never advertised, whatever its text.
    case ParamKind::jsonList:
    case ParamKind::jsonObject:
      return nullptr;
    case ParamKind::choice:
    case ParamKind::text:
      break;
  }
  return json::string(text);
}

// Builds one entry of a tool's "properties". The description is put together from the shortened
// clause, the unit and the shape, in that order; the length limit covers only the first of these,
// so the result can be longer than kPropertyChars.
json::object propertySchema(const ParamDecl& param) {
  json::object property{{"type", schemaType(param.kind)}};
  // Its first clause: what the value is, without the finer points.
  std::string_view clause = param.description;
  // Without a "; " find gives npos, and substr then keeps the whole description.
  clause = clause.substr(0, clause.find("; "));
  std::string description = shortened(clause, kPropertyChars);
  // The unit is looked for in the shortened text, not the full one, so a unit lost in the cut is
  // put back in parentheses.
  if (auto unit = unitName(param.unit);
      !unit.empty() && description.find(unit) == std::string::npos)
    description += fmt::format("{}({})", description.empty() ? "" : " ", unit);
  // The shape goes on after shortening because it tells the agent how to build the value, and a
  // cut would make it useless.
  if (!param.shape.empty())
    description += fmt::format("{}{}: {}", description.empty() ? "" : "; ",
                               param.kind == ParamKind::jsonList ? "items" : "shape", param.shape);
  if (!description.empty()) property["description"] = description;
  if (param.kind == ParamKind::choice) {
    json::array choices;
    for (const auto& choice : param.choices) choices.emplace_back(choice);
    property["enum"] = std::move(choices);
  }
  // Null stands for "no default", so the key is left out rather than written as null.
  if (auto value = typedDefault(param); !value.is_null()) property["default"] = std::move(value);
  return property;
}

// The received side of a "must be X, not Y" message, with kindNoun giving the expected side. All
// number kinds share one name, so 2.5 for an integer reads "must be an integer, not a number".
std::string_view jsonTypeName(const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
    case json::kind::null:
      break;
  }
  return "null";
}

// A JSON number as the daemon reads one: whole numbers without a fraction.
std::string numberText(const json::value& value) {
  // The caller must have checked that the value is a number. Integers print exactly, without
  // passing through a double, which can't hold every 64-bit value.
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  double number = value.get_double();
  // A whole double loses its fraction, so 3.0 gives "3" and 2.5 stays "2.5". Doubles of 1e15 and
  // above go to the general format below.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
    return fmt::format("{:.0f}", number);
  return fmt::format("{}", number);
}

// The value as the daemon's string for a parameter of `kind`; nullopt when it cannot be one.
std::optional<std::string> paramText(ParamKind kind, const json::value& value) {
  // A string passes for every kind and its content isn't looked at here: "abc" for an integer, or
  // a choice outside the declared ones, goes through to the action.
  if (value.is_string()) return std::string(value.get_string());
  switch (kind) {
    case ParamKind::integer:
      if (value.is_int64() || value.is_uint64()) return numberText(value);
      // Some JSON writers send whole numbers as doubles, so 3.0 is taken as 3, while 3.5 is
      // refused.
      if (value.is_double() && value.get_double() == std::trunc(value.get_double()))
        return numberText(value);
      return std::nullopt;
    case ParamKind::decimal:
      if (value.is_number()) return numberText(value);
      return std::nullopt;
    case ParamKind::flag:
      if (value.is_bool()) return value.get_bool() ? "true" : "false";
      return std::nullopt;
    // Strings have already returned above, so whatever arrives here can't be one of the choices.
    case ParamKind::choice:
      return std::nullopt;
    // Lists and objects travel as JSON text, since an action's parameters are strings.
    case ParamKind::jsonList:
      if (value.is_array()) return writeJson(value);
      return std::nullopt;
    case ParamKind::jsonObject:
      if (value.is_object()) return writeJson(value);
      return std::nullopt;
    // Numbers and booleans are written out, so 42 for a text parameter becomes "42"; arrays and
    // objects are refused.
    case ParamKind::text:
      if (value.is_number()) return numberText(value);
      if (value.is_bool()) return value.get_bool() ? "true" : "false";
      return std::nullopt;
  }
  return std::nullopt;
}

// The expected type for error messages, with its article. Choice and text share "a string", just
// as they share a schema type.
std::string_view kindNoun(ParamKind kind) {
  switch (kind) {
    case ParamKind::integer:
      return "an integer";
    case ParamKind::decimal:
      return "a number";
    case ParamKind::flag:
      return "a boolean";
    case ParamKind::jsonList:
      return "an array";
    case ParamKind::jsonObject:
      return "an object";
    case ParamKind::choice:
    case ParamKind::text:
      break;
  }
  return "a string";
}

// Null when the key is absent. The pointer leads into the record, so it must not outlive it.
const json::value* field(const json::object& record, std::string_view key) {
  return record.if_contains(key);
}

// A missing key and a value of another type both give an empty string, so the renderers can treat
// them alike.
std::string stringField(const json::object& record, std::string_view key) {
  const auto* value = field(record, key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The "?" keeps a header readable when the record lacks the number or holds another type there.
std::string numberField(const json::object& record, std::string_view key) {
  const auto* value = field(record, key);
  return value && value->is_number() ? numberText(*value) : std::string("?");
}

// True only for a JSON true; a missing key or a string "true" counts as false.
bool flagField(const json::object& record, std::string_view key) {
  const auto* value = field(record, key);
  return value && value->is_bool() && value->get_bool();
}

}  // namespace

// Newest first. negotiateVersion offers the front entry to a client it can't match, so a new
// version belongs at the start.
const std::vector<std::string_view>& supportedVersions() {
  static const std::vector<std::string_view> versions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05", "2024-10-07"};
  return versions;
}

// A known version is echoed back and an unknown one gets the newest: "2024-11-05" stays as it is,
// "1999-01-01" becomes "2025-11-25". An echoed view still points at the caller's text, so that
// text must outlive the result.
std::string_view negotiateVersion(std::string_view requested) {
  return supportsVersion(requested) ? requested : supportedVersions().front();
}

// An exact text match against the list; versions aren't compared by age.
bool supportsVersion(std::string_view version) {
  const auto& all = supportedVersions();
  return std::find(all.begin(), all.end(), version) != all.end();
}

// JSON-RPC batches belong to this one protocol revision and were dropped in the next, so the test
// is for equality and not "this version or later".
bool allowsBatches(std::string_view version) { return version == "2025-03-26"; }

// The table's names with "all" added at the end, because "all" is worked out from the action table
// and has no row of its own.
const std::vector<std::string_view>& profileNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, tools] : profiles()) out.push_back(name);
    out.push_back("all");
    return out;
  }();
  return names;
}

// Reads a comma-separated list and returns the union of the named profiles; the set merges tools
// that occur twice. One unknown name fails the whole call, with no partial result.
Result<std::set<std::string>> profileTools(const ActionTable& table, std::string_view list) {
  std::set<std::string> tools;
  size_t start = 0;
  // In "core, files" the first comma is at 4, so the next item starts at 5 and is trimmed to
  // "files". At the last item start becomes size + 1, which ends the loop before substr could get
  // a position past the end.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    start = comma + 1;
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Empty items are skipped, so a trailing or doubled comma does no harm.
    if (name.empty()) continue;
    if (name == "all") {
      for (const Action* action : table.inOrder())
        if (action->decl.area != "reserved") tools.insert(action->decl.name);
      continue;
    }
    auto it = std::find_if(profiles().begin(), profiles().end(),
                           [&](const auto& profile) { return profile.first == name; });
    if (it == profiles().end())
      return failf(ErrorKind::invalidArgument, "unknown profile \"{}\" (known: {})", name,
                   fmt::join(profileNames(), ", "));
    // A profile may name an action that this table doesn't hold; it is left out so that no session
    // is offered a tool it can't call.
    for (std::string_view tool : it->second)
      if (table.find(tool)) tools.insert(std::string(tool));
  }
  // Reached by an empty list, one of only commas and blanks, or profiles none of whose tools are
  // registered.
  if (tools.empty()) return fail(ErrorKind::invalidArgument, "the profile list names no tools");
  return tools;
}

// Decides which tools offer the kSnapshotAfter argument. inputSchema advertises it and
// convertArguments accepts it by this same set, so adding a name here changes both.
bool isActing(std::string_view tool) {
  static const std::set<std::string_view, std::less<>> acting = {"load-url",
                                                                 "wait-navigation",
                                                                 "click-element",
                                                                 "eval-js",
                                                                 "fill-form",
                                                                 "select-element",
                                                                 "upload-file",
                                                                 "submit-form",
                                                                 "hover",
                                                                 "right-click",
                                                                 "double-click",
                                                                 "middle-click",
                                                                 "mouse-move",
                                                                 "scroll-wheel",
                                                                 "drag-and-drop",
                                                                 "drag-and-drop-coordinates",
                                                                 "drag-and-drop-offset",
                                                                 "key-combination",
                                                                 "special-key",
                                                                 "modifier-click",
                                                                 "handle-dialog",
                                                                 "interact-multiple",
                                                                 "fill-form-bulk",
                                                                 "open-tab",
                                                                 "close-tab",
                                                                 "switch-iframe",
                                                                 "switch-main"};
  return acting.count(tool) > 0;
}

// Matches exact names, so another screenshot action counts only once it is added here.
bool isScreenshot(std::string_view tool) {
  return tool == "screenshot" || tool == "screenshot-element" || tool == "screenshot-enhanced";
}

// The summary, plus the first sentence of the description when that is short and says something
// new. With the summary "Click an element." and the description "Click an element. Waits for it
// first. More.", the result is "Click an element. Waits for it first."
std::string toolDescription(const ActionDecl& action) {
  std::string text = action.summary;
  std::string_view rest = action.description;
  // Many descriptions may open with the summary itself; removing it makes the search below start
  // at the text that follows.
  if (rest.starts_with(action.summary)) rest.remove_prefix(action.summary.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
  // Its first sentence, when it is short and does not say the summary again in other words
  // (most descriptions open with the summary's verb).
  auto end = std::min(rest.find(". "), rest.find(".\n"));
  // A lone last sentence has no blank or newline after its full stop, so its end is taken from the
  // end of the text. When neither search matched, min has left npos, the largest value.
  if (end == std::string_view::npos && rest.ends_with(".")) end = rest.size() - 1;
  if (end == std::string_view::npos || end + 1 > kDescriptionChars) return text;
  std::string_view sentence = rest.substr(0, end + 1);
  auto firstWord = [](std::string_view s) { return s.substr(0, s.find(' ')); };
  // A link into the reference means nothing to an agent.
  if (firstWord(sentence) == firstWord(action.summary) ||
      sentence.find('\n') != std::string_view::npos ||
      sentence.find("](") != std::string_view::npos)
    return text;
  return text + " " + std::string(sentence);
}

// Parameters are added first and kSnapshotAfter last, so that the extra property would replace a
// declared parameter of the same name.
json::object inputSchema(const ActionDecl& action) {
  json::object properties;
  json::array required;
  for (const auto& param : action.params) {
    properties[param.name] = propertySchema(param);
    // A required parameter with an alternative isn't listed: a call may give the other one
    // instead, and listing this one would make a client reject that call.
    if (param.required && param.alternative.empty()) required.emplace_back(param.name);
  }
  if (isActing(action.name))
    properties[kSnapshotAfter] = {{"type", "boolean"},
                                  {"description", "true: add the tab's snapshot changes"}};
  json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  // The key is left out when nothing is required, instead of writing an empty list.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// One tool as MCP's tools/list describes it; the key names are fixed by the protocol.
json::object toolRecord(const ActionDecl& action) {
  return {{"name", action.name},
          {"description", toolDescription(action)},
          {"inputSchema", inputSchema(action)}};
}

// Turns a call's arguments into the action's string parameters. It collects every problem before
// failing, so an agent can correct them all in one go. Missing required parameters aren't reported
// here, and a null pointer gives empty arguments.
Result<ToolArguments> convertArguments(const ActionDecl& action, const json::object* arguments) {
  ToolArguments out;
  if (!arguments) return out;
  std::vector<std::string> unknown, wrong;
  for (const auto& [key, value] : *arguments) {
    // This comes before the name check, so even an unknown key passes when its value is null.
    if (value.is_null()) continue;  // as if not given
    // Handled apart because it isn't one of the action's parameters. For a tool that isn't acting,
    // the key goes on to the lookup below like any other name.
    if (key == kSnapshotAfter && isActing(action.name)) {
      auto text = paramText(ParamKind::flag, value);
      // paramText lets any string through, so the text is checked again: "true" is accepted, "yes"
      // is refused.
      if (!text || (*text != "true" && *text != "false"))
        wrong.push_back(fmt::format("{} must be a boolean, not {}", std::string_view(key),
                                    jsonTypeName(value)));
      else
        out.snapshotAfter = *text == "true";
      continue;
    }
    auto param = std::find_if(action.params.begin(), action.params.end(),
                              [&](const ParamDecl& p) { return p.name == key; });
    if (param == action.params.end()) {
      unknown.emplace_back(key);
      continue;
    }
    auto text = paramText(param->kind, value);
    if (!text) {
      wrong.push_back(fmt::format("{} must be {}, not {}", param->name, kindNoun(param->kind),
                                  jsonTypeName(value)));
      continue;
    }
    out.params[param->name] = std::move(*text);
  }
  // Unknown names come first, then wrong types, all in one message, such as "hover: unknown
  // argument foo (known: ...); x must be a number, not an array".
  std::vector<std::string> problems;
  if (!unknown.empty()) {
    std::vector<std::string_view> known;
    for (const auto& param : action.params) known.push_back(param.name);
    // Added by hand, as it isn't in action.params and the agent would otherwise not learn that it
    // may use it.
    if (isActing(action.name)) known.push_back(kSnapshotAfter);
    problems.push_back(fmt::format("unknown argument{} {} (known: {})",
                                   unknown.size() > 1 ? "s" : "", fmt::join(unknown, ", "),
                                   fmt::join(known, ", ")));
  }
  problems.insert(problems.end(), wrong.begin(), wrong.end());
  if (!problems.empty())
    return fail(ErrorKind::invalidArgument,
                fmt::format("{}: {}", action.name, fmt::join(problems, "; ")));
  return out;
}

json::object textContent(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// A header line, then the snapshot text. A since of 0 means a full snapshot; with 4 the header
// begins "changes since revision 4 in revision 5:". Fields missing from the record show as "?" or
// empty, never as a failure.
std::string renderSnapshot(const json::object& record, uint64_t since) {
  std::string label = since ? fmt::format("changes since revision {} in ", since) : "snapshot ";
  std::string header = fmt::format("{}revision {}: \"{}\" {} ({} chars, {} refs", label,
                                   numberField(record, "revision"), stringField(record, "title"),
                                   stringField(record, "url"), numberField(record, "chars"),
                                   numberField(record, "refs"));
  // The cursor is shown only for a truncated snapshot, where it lets the agent ask for the rest.
  if (flagField(record, "truncated")) {
    header += "; truncated";
    if (auto cursor = stringField(record, "cursor"); !cursor.empty())
      header += ", more with cursor " + cursor;
  }
  // Lists the refs that are gone, so the agent stops using them. Entries that aren't strings are
  // skipped.
  if (const auto* removed = field(record, "removed_refs");
      removed && removed->is_array() && !removed->get_array().empty()) {
    std::vector<std::string_view> refs;
    for (const auto& ref : removed->get_array())
      if (ref.is_string()) refs.push_back(ref.get_string());
    header += fmt::format("; removed {}", fmt::join(refs, " "));
  }
  header += ")";
  std::string text = stringField(record, "text");
  if (text.empty()) return header;
  return header + "\n" + text;
}

// A count line, then one line per match with its ancestors in front, as in "form > fieldset >
// button". The count comes from the record and the shown number from the array, so a truncated
// reply can read "40 matches, 20 shown".
std::string renderFind(const json::object& record) {
  const auto* matches = field(record, "matches");
  size_t shown = matches && matches->is_array() ? matches->get_array().size() : 0;
  std::string out = fmt::format("find in revision {}: {} matches", numberField(record, "revision"),
                                numberField(record, "count"));
  if (flagField(record, "truncated")) out += fmt::format(", {} shown", shown);
  // Also covers a missing or mistyped "matches": shown is above 0 only when it is an array, which
  // the loop below relies on.
  if (!shown) return out;
  for (const auto& match : matches->get_array()) {
    if (!match.is_object()) continue;
    const auto& item = match.get_object();
    out += '\n';
    if (const auto* above = field(item, "ancestors"); above && above->is_array())
      for (const auto& line : above->get_array())
        if (line.is_string()) out += fmt::format("{} > ", std::string_view(line.get_string()));
    out += stringField(item, "line");
  }
  return out;
}

// Gives the content array of a successful call, with one text item. Only snapshot and find get a
// layout of their own; other structured data is sent as JSON text.
json::array renderReply(const ActionDecl& action, const Data& data) {
  if (!data) return {textContent("ok")};
  json::value value;
  if (const auto* raw = std::get_if<RawJson>(&*data)) {
    // Ready-made JSON text is passed on as it is; only the two actions with their own layout need
    // it parsed.
    if (action.name != "snapshot" && action.name != "find") return {textContent(raw->text)};
    json::error_code ec;
    value = json::parse(raw->text, ec);
    // If the text can't be parsed, the agent still gets it unformatted instead of an error.
    if (ec) return {textContent(raw->text)};
  } else {
    value = std::get<json::value>(*data);
  }
  // A plain string is sent without the quotes and escapes that writeJson would add.
  if (value.is_string()) return {textContent(std::string(value.get_string()))};
  if (value.is_object() && action.name == "snapshot")
    return {textContent(renderSnapshot(value.get_object()))};
  if (value.is_object() && action.name == "find")
    return {textContent(renderFind(value.get_object()))};
  return {textContent(writeJson(value))};
}

// The kind stands on a line of its own, so an agent can tell kinds of failure apart without
// reading the message.
std::string errorText(std::string_view error, ErrorKind kind) {
  return fmt::format("{}\nkind: {}", error, errorKindName(kind));
}

// The failure is sent as a tool result marked isError, not as a JSON-RPC error, so the model sees
// the text and can react to it.
json::object toolError(std::string_view error, ErrorKind kind) {
  return {{"content", json::array{textContent(errorText(error, kind))}}, {"isError", true}};
}

}  // namespace brovik::mcp

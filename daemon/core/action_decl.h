#pragma once

// What an action is, declared once beside its body: its name, its parameters with their kinds
// and defaults, the reply it gives and the errors users meet. The handler reads its parameters
// through this declaration (Params), and the reference documents (docs/actions.md,
// docs/actions.json, /openapi.json) are written from it, so the three cannot disagree.
//
// Values on the wire are JSON strings whatever the kind; the kind says how the action reads
// the text.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

enum class ParamKind {
  text,        // used as sent, never trimmed
  integer,     // base 10 with an optional sign
  decimal,     // a floating-point number
  flag,        // "true" / "false"; the default decides which text flips it
  choice,      // one of `choices`, matched exactly
  jsonList,    // a JSON list sent as a string; `shape` names its items
  jsonObject,  // a JSON object sent as a string; `shape` names it
};

enum class Unit { none, seconds, milliseconds, pixels };
// The unit as the reference and the MCP tools name it ("" for none).
std::string_view unitName(Unit unit);

struct ParamDecl {
  std::string name;
  ParamKind kind = ParamKind::text;
  // What a missing or empty value reads as; "" when nothing is substituted. For a defaulted
  // integer also an unparsable or below-1 value.
  std::string defaultValue;
  // The action cannot do without it. With `missing` it is checked before any other work and
  // fails with that text when empty; without, the action's own steps fail on an empty value.
  bool required = false;
  Unit unit = Unit::none;
  std::string description;
  std::vector<std::string> choices;  // ParamKind::choice
  std::string shape;                 // JSON kinds: the item's or the object's type
  std::string missing;               // the text when a required value is empty
  std::string invalid;               // the text when a required number does not parse
  // A parameter that may stand in for this one (a `ref` for a `selector`): at most one of the
  // two is given, and a required one is satisfied by either.
  std::string alternative;
};

// How an action resolves its `tab` parameter (Daemon::resolveTab).
enum class TabUse {
  makesCurrent,    // the tab, registered if the browser has it, becomes the current tab
  registeredOnly,  // only registered tabs; the current tab does not change
  registers,       // registers the tab without making it current
  idOnly,          // the ID, or the current tab, without looking the tab up
  none,            // no tab is involved
};

struct ErrorDecl {
  std::string text;  // as it appears in "error"; <name> marks a part filled in
  ErrorKind kind = ErrorKind::other;
  std::string note;      // markdown after the text in the reference, "" for none
  bool perItem = false;  // recorded in an item of the reply, not as the command's error
};

// A key of a record the daemon writes (or reads, for a JSON parameter's items).
struct FieldDecl {
  std::string key;
  std::string type;  // string, integer, number, boolean, any, list<T>, map<string,T>, a record
  bool omittedWhenEmpty = false;
  std::string description;
};

struct RecordDecl {
  std::string name;
  std::string description;
  std::vector<FieldDecl> fields;
};

struct ReplyDecl {
  // "none" (no `data` key), string, integer, number, boolean, any, list<T>, map<string,T> or
  // a record's name.
  std::string type = "none";
  std::string note;                  // markdown for the reference, "" to derive it from `type`
  std::vector<std::string> records;  // every record the reply or the JSON parameters use
};

struct ActionDecl {
  std::string name;
  std::string area;         // an AreaDecl's key
  std::string summary;      // one line
  std::string description;  // markdown; the summary is not repeated in it
  TabUse tab = TabUse::none;
  std::vector<ParamDecl> params;
  ReplyDecl reply;
  std::vector<ErrorDecl> errors;  // beyond the parameters' own `missing` and `invalid` texts
  std::string example;            // shell lines: a curl call and "# reply"
};

// A group of actions in the reference.
struct AreaDecl {
  std::string key;
  std::string title;
  std::string description;  // markdown, "" for none
};

// One answer of an HTTP route.
struct ResponseDecl {
  int status = 200;
  // What the answer is; for a text reply its text, alternatives separated by " | ".
  std::string description;
  // "application/json" for a Response record, "text/plain" for a bare text, or the file's type.
  std::string contentType = "application/json";
  std::string data;  // the type of the Response's `data` ("" for none or any)
  // For "application/json": false when the body is a JSON document of its own rather than a
  // Response; `data` is then the whole body's type.
  bool envelope = true;
  std::string when;        // markdown: when this answer comes, "" when the description says it
  bool namesKind = false;  // a refusal that names its kind in X-Brovik-Error-Kind
};

// A request header a route reads.
struct HeaderDecl {
  std::string name;
  std::string description;  // markdown
};

// An HTTP route of the daemon beside /command. A path may have a route for each of several
// methods; a method none of them has is answered 405.
struct RouteDecl {
  // Exact, or a template whose "{name}" segments each take one segment of the request's path
  // (http/routes.h); the handler reads them with HttpRequest::pathValue.
  std::string path;
  std::string method;  // GET, POST or DELETE
  std::string summary;
  std::string description;            // markdown
  std::vector<ParamDecl> pathParams;  // one for each "{name}" of the path, in its order
  std::vector<ParamDecl> query;       // query parameters
  std::vector<HeaderDecl> headers;
  std::string body;      // markdown: what the request body holds, "" for none
  std::string bodyType;  // its content type
  std::vector<ResponseDecl> responses;
};

// Every error the action declares: first those of its parameters' checks (each `missing` text
// once, then each `invalid` text, kind invalidArgument), then for a parameter with an
// alternative (a ref) its not-both text, the invalid ref and the stale ref, then `errors`.
std::vector<ErrorDecl> declaredErrors(const ActionDecl& action);

// The failure of a command that gives both `param` and its alternative: "give selector or ref,
// not both".
std::string notBothText(const ParamDecl& param);

// The parameters nearly every action shares.
ParamDecl tabParam(std::string description = "tab ID; empty means the current tab");
// `timeout`: integer seconds, default 5.
ParamDecl timeoutParam(std::string description);

}  // namespace brovik
